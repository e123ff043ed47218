import { Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Card, RemoveButton } from "../../../components/creation";
import { DROP_RING, useFileDrop } from "../../../components/drop/useFileDrop";
import { Button, cx, LinkButton } from "../../../components/ui";
import * as backend from "../../../lib/backend";
import type { AvatarForm } from "../avatarModel";

type Update = (fn: (f: AvatarForm) => AvatarForm) => void;

/** The portrait (<Picture 1>) and any further reference pictures. */
export function PortraitCard({ form, update, onAdd }: { form: AvatarForm; update: Update; onAdd: (paths: string[]) => void }) {
  const { t } = useTranslation();
  const { dropProps, isOver } = useFileDrop({ accept: ["image"], onFiles: onAdd });
  const pick = async (take: (path: string) => void) => {
    const path = await backend.pickMediaFile(false).catch(() => null);
    if (path) take(path);
  };

  return (
    <div {...dropProps} className={cx("rounded-xl", isOver && DROP_RING)} data-testid="avatar-portrait-card">
      <Card
        title={t("avatar.imageLabel")}
        action={
          form.portrait ? (
            <LinkButton onClick={() => void pick((portrait) => update((f) => ({ ...f, portrait })))}>{t("avatar.replaceImage")}</LinkButton>
          ) : undefined
        }
      >
        {form.portrait ? (
          <>
            <div className="group relative flex h-32 items-center justify-center overflow-hidden rounded-lg bg-[var(--bg-stage)]">
              <img src={backend.toAssetUrl(form.portrait)} alt="" className="h-full object-contain" />
              <span className="absolute top-1 left-1 rounded bg-black/70 px-1.5 font-mono text-[10px]">{"<Picture 1>"}</span>
              <div className="absolute top-1 right-1 hidden group-hover:block">
                <RemoveButton label={t("studio.remove")} onClick={() => update((f) => ({ ...f, portrait: null }))} />
              </div>
            </div>
            <div className="flex items-center justify-between text-xs text-[var(--text-secondary)]">
              <span>{t("avatar.extraRefs")}</span>
              <Button size="xs" onClick={() => void pick((path) => onAdd([path]))}>
                <Plus size={12} />
                {t("avatar.addExtra")}
              </Button>
            </div>
          </>
        ) : (
          <Button className="w-full" onClick={() => void pick((path) => onAdd([path]))}>
            {t("avatar.pickImage")}
          </Button>
        )}
        {form.extraRefs.length > 0 ? (
          <div className="grid grid-cols-3 gap-1.5">
            {form.extraRefs.map((path, i) => (
              <div key={`${path}-${i}`} className="group relative aspect-square overflow-hidden rounded-md bg-[var(--bg-stage)]">
                <img src={backend.toAssetUrl(path)} alt="" className="h-full w-full object-cover" />
                <span className="absolute top-0.5 left-0.5 rounded bg-black/70 px-1 font-mono text-[10px]">{`P${i + 2}`}</span>
                <div className="absolute top-0.5 right-0.5 hidden group-hover:block">
                  <RemoveButton
                    label={t("studio.remove")}
                    onClick={() => update((f) => ({ ...f, extraRefs: f.extraRefs.filter((_, j) => j !== i) }))}
                  />
                </div>
              </div>
            ))}
          </div>
        ) : null}
      </Card>
    </div>
  );
}
