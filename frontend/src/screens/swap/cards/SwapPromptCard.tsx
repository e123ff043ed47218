import { useTranslation } from "react-i18next";
import { Card } from "../../../components/creation";
import { PromptCopilotButton } from "../../../components/PromptCopilotButton";
import { cx, LinkButton, TextArea } from "../../../components/ui";
import { buildSwapCopilotRequest, hasInputsForCopilot, isModeSelected, SWAP_MODES, withSwapMode, type SwapForm } from "../swapModel";

type Update = (fn: (f: SwapForm) => SwapForm) => void;

/** The swap prompt: the three mode templates, Reset, the copilot and the text itself. */
export function SwapPromptCard({ form, update }: { form: SwapForm; update: Update }) {
  const { t } = useTranslation();
  return (
    <Card
      title={t("swap.promptLabel")}
      action={
        <span className="flex items-center gap-2">
          <PromptCopilotButton
            value={form.prompt}
            disabled={!hasInputsForCopilot(form)}
            buildRequest={() => buildSwapCopilotRequest(form)}
            onEnhanced={(prompt) => update((f) => ({ ...f, prompt, promptEdited: true }))}
          />
          <LinkButton onClick={() => update((f) => withSwapMode(f, f.swapMode))}>{t("avatar.resetPrompt")}</LinkButton>
        </span>
      }
    >
      <div className="grid grid-cols-3 gap-1.5">
        {SWAP_MODES.map((m) => (
          <button
            key={m.id}
            type="button"
            aria-pressed={isModeSelected(form, m.id)}
            onClick={() => update((f) => withSwapMode(f, m.id))}
            className={cx(
              "rounded-lg border px-2 py-1.5 text-[11px]",
              isModeSelected(form, m.id)
                ? "border-[var(--accent)] text-[var(--text-primary)]"
                : "border-[var(--border-subtle)] text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]",
            )}
          >
            {t(m.label)}
          </button>
        ))}
      </div>
      <TextArea
        rows={7}
        aria-label={t("swap.promptLabel")}
        data-testid="swap-prompt"
        value={form.prompt}
        onChange={(e) => {
          const prompt = e.target.value;
          update((f) => ({ ...f, prompt, promptEdited: true }));
        }}
        // The page's form rule gives fields the interface font; the schema reads better monospaced.
        style={{ fontFamily: "var(--font-mono)", fontSize: "11px" }}
      />
    </Card>
  );
}
