import { Download, Loader2, Trash2, Upload } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { isInFlight, LICENSED_FILE_IDS } from "../../components/models/modelsModel";
import { Button, SegmentedControl, StatusDot } from "../../components/ui";
import { formatBytes } from "../../lib/format";
import type { ModelEntryStatus } from "../../lib/types";
import { useAppActions, useAppStore } from "../../store/useAppStore";
import { fileSize } from "./FeatureCard";
import type { LicenceGate } from "./useLicenceGate";

function DeleteButton({ subfolder, filename }: { subfolder: string; filename: string }) {
  const { t } = useTranslation();
  const { deleteModelFile, setToast } = useAppActions();
  const remove = async () => {
    if (!window.confirm(t("models.confirmDelete", { name: filename }))) return;
    if (await deleteModelFile(subfolder, filename)) setToast(t("models.deleted", { name: filename }));
  };
  return (
    <Button size="xs" variant="danger" aria-label={t("history.delete")} title={t("history.delete")} onClick={() => void remove()}>
      <Trash2 size={12} />
    </Button>
  );
}

function ModelRow({ entry, gate }: { entry: ModelEntryStatus; gate: LicenceGate }) {
  const { t } = useTranslation();
  const { downloadSingleModel } = useAppActions();
  const task = useAppStore((s) => s.downloadTasks[entry.filename]);
  const partial = entry.partialBytes > 0 && !entry.installed;
  let action;
  if (entry.installed) action = <DeleteButton subfolder={entry.subfolder} filename={entry.filename} />;
  else if (isInFlight(task)) {
    action = (
      <Button size="xs" disabled>
        <Loader2 size={12} className="animate-spin" />
        {`${task!.percent.toFixed(0)}%`}
      </Button>
    );
  } else {
    action = (
      <Button size="xs" onClick={() => void gate(LICENSED_FILE_IDS.has(entry.id), () => downloadSingleModel(entry.filename))}>
        <Download size={12} />
        {partial ? t("models.resume") : t("models.download")}
      </Button>
    );
  }
  return (
    <li className="flex items-center gap-3 py-2 text-xs" data-model={entry.filename}>
      <StatusDot tone={entry.installed ? "ok" : "muted"} />
      <div className="min-w-0 flex-1">
        <p className="truncate">
          <span className="font-medium">{entry.displayName}</span>{" "}
          <span className="font-mono text-[var(--text-muted)]">{`${entry.subfolder}/`}</span>
        </p>
        <p className="truncate font-mono text-[11px] text-[var(--text-muted)]">
          {`${entry.hfRepo} • ${entry.filename}`}
          {partial ? ` • ${t("models.pausedSize", { size: formatBytes(entry.partialBytes) })}` : ""}
        </p>
      </div>
      <span className="font-mono text-[var(--text-muted)]">{fileSize(entry)}</span>
      {action}
    </li>
  );
}

/** Every model file of the catalogue, or the local LoRA library. */
export function FileLists({ models, gate }: { models: ModelEntryStatus[]; gate: LicenceGate }) {
  const { t } = useTranslation();
  const { importLora } = useAppActions();
  const loras = useAppStore((s) => s.loras);
  const importing = useAppStore((s) => s.importingLora);
  const [tab, setTab] = useState<"models" | "loras">("models");
  return (
    <section className="panel-card space-y-2 p-3">
      <div className="flex items-center gap-2">
        <SegmentedControl
          value={tab}
          onChange={setTab}
          options={[
            { value: "models", label: `${t("models.tabModels")} (${models.length})` },
            { value: "loras", label: `${t("models.tabLoras")} (${loras.length})` },
          ]}
        />
        <div className="flex-1" />
        {tab === "loras" ? (
          <Button size="xs" disabled={importing} onClick={() => void importLora()}>
            {importing ? <Loader2 size={12} className="animate-spin" /> : <Upload size={12} />}
            {t("models.importLora")}
          </Button>
        ) : null}
      </div>
      {tab === "models" ? (
        <ul className="divide-y divide-[var(--border-subtle)]">
          {models.map((m) => (
            <ModelRow key={`${m.subfolder}/${m.filename}`} entry={m} gate={gate} />
          ))}
        </ul>
      ) : loras.length === 0 ? (
        <p className="py-4 text-center text-xs text-[var(--text-muted)]">{t("models.noLoras")}</p>
      ) : (
        <ul className="divide-y divide-[var(--border-subtle)]">
          {loras.map((l) => (
            <li key={l.filename} className="flex items-center gap-3 py-2 text-xs">
              <div className="min-w-0 flex-1">
                <p className="truncate font-medium">{l.filename}</p>
                <p className="truncate font-mono text-[11px] text-[var(--text-muted)]">{l.path}</p>
              </div>
              <span className="font-mono text-[var(--text-muted)]">{formatBytes(l.sizeBytes)}</span>
              <DeleteButton subfolder="loras" filename={l.filename} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
