import { useTranslation } from "react-i18next";
import { Card } from "../../../components/creation";
import { PromptCopilotButton } from "../../../components/PromptCopilotButton";
import { cx, LinkButton, TextArea } from "../../../components/ui";
import { avatarPromptForPreset, avatarRefs, PRESETS, type AvatarForm, type AvatarPreset } from "../avatarModel";

type Update = (fn: (f: AvatarForm) => AvatarForm) => void;

const withPreset = (f: AvatarForm, preset: AvatarPreset): AvatarForm => ({
  ...f,
  preset,
  prompt: avatarPromptForPreset(preset),
  promptEdited: false,
});

export function AvatarPromptCard({ form, update }: { form: AvatarForm; update: Update }) {
  const { t } = useTranslation();
  const refs = avatarRefs(form);
  return (
    <Card
      title={t("avatar.promptLabel")}
      action={
        <span className="flex items-center gap-2">
          <PromptCopilotButton
            value={form.prompt}
            buildRequest={() => ({
              taskKind: "ref2va",
              userPrompt: form.prompt,
              imagePaths: form.portrait ? refs : [],
              imageLabels: (form.portrait ? refs : []).map((_, i) => `<Picture ${i + 1}>`),
              videoPath: null,
              durationSecs: form.seconds,
              audioMode: "file",
              swapPreset: null,
              useBlurredGuide: false,
            })}
            onEnhanced={(prompt) => update((f) => ({ ...f, prompt, promptEdited: true }))}
          />
          <LinkButton onClick={() => update((f) => withPreset(f, f.preset))}>{t("avatar.resetPrompt")}</LinkButton>
        </span>
      }
    >
      <div className="grid grid-cols-3 gap-1.5">
        {PRESETS.map((p) => (
          <button
            key={p.id}
            type="button"
            aria-pressed={!form.promptEdited && form.preset === p.id}
            onClick={() => update((f) => withPreset(f, p.id))}
            className={cx(
              "rounded-lg border px-2 py-1.5 text-[11px]",
              !form.promptEdited && form.preset === p.id
                ? "border-[var(--accent)] text-[var(--text-primary)]"
                : "border-[var(--border-subtle)] text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]",
            )}
          >
            {t(p.label)}
          </button>
        ))}
      </div>
      <TextArea
        rows={4}
        aria-label={t("avatar.promptLabel")}
        data-testid="avatar-prompt"
        value={form.prompt}
        onChange={(e) => {
          const prompt = e.target.value;
          update((f) => ({ ...f, prompt, promptEdited: true }));
        }}
        className="text-xs"
      />
    </Card>
  );
}
