import { ArrowLeftRight, Loader2, Wand2 } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as backend from "../lib/backend";
import type { EnhancePromptRequest, EnhancePromptResult } from "../lib/types";
import { useAppActions } from "../store/useAppStore";
import { cx } from "./ui";

/** The note after "Enhanced H3 prompt ready": the media analysed and the model, in brackets. */
export function enhanceNote(result: EnhancePromptResult): string {
  const model = result.modelUsed.split("/").pop() ?? result.modelUsed;
  const parts: string[] = [];
  if (result.analyzedImages > 0) parts.push(`${result.analyzedImages} img`);
  if (result.analyzedVideoFrames > 0) parts.push(`${result.analyzedVideoFrames} vid frames`);
  return parts.length > 0 ? ` (${parts.join(" + ")} • ${model})` : ` (${model})`;
}

const needsKey = (text: string) => /api key|not configured/.test(text.toLowerCase());

type Pair = { original: string; enhanced: string; shown: "original" | "enhanced" };

const buttonClass =
  "inline-flex h-6 items-center gap-1 whitespace-nowrap rounded-md px-1.5 text-[11px] text-[var(--text-secondary)] hover:bg-[var(--bg-hover)] hover:text-[var(--text-primary)] disabled:opacity-40 disabled:pointer-events-none";

/** Sends the prompt and media to the copilot and lets the user flip between their text and its answer. */
export function PromptCopilotButton({
  value,
  buildRequest,
  onEnhanced,
  disabled = false,
  enhance = backend.enhancePrompt,
}: {
  value: string;
  buildRequest: () => EnhancePromptRequest;
  onEnhanced: (text: string) => void;
  disabled?: boolean;
  enhance?: (input: EnhancePromptRequest) => Promise<EnhancePromptResult>;
}) {
  const { t } = useTranslation();
  const { setToast, showFailure, openSettingsSection } = useAppActions();
  const [busy, setBusy] = useState(false);
  const [pair, setPair] = useState<Pair | null>(null);
  const running = useRef(false);

  const run = async () => {
    if (running.current || disabled) return;
    running.current = true;
    setBusy(true);
    try {
      const request = buildRequest();
      const original = pair && pair.shown === "enhanced" ? pair.original : value;
      const result = await enhance(request);
      setPair({ original, enhanced: result.enhancedPrompt, shown: "enhanced" });
      onEnhanced(result.enhancedPrompt);
      setToast(t("settings.enhanceDone") + enhanceNote(result));
    } catch (err) {
      const text = backend.errorText(err);
      if (needsKey(text)) {
        setToast(t("settings.enhanceNeedKey"));
        openSettingsSection("ai");
      } else showFailure(err);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const flip = () => {
    if (!pair || busy) return;
    const kept = pair.shown === "enhanced" ? { ...pair, enhanced: value } : { ...pair, original: value };
    const shown = pair.shown === "enhanced" ? "original" : "enhanced";
    setPair({ ...kept, shown });
    onEnhanced(shown === "enhanced" ? kept.enhanced : kept.original);
  };

  const label = t(busy ? "settings.enhancingPrompt" : "settings.enhancePromptBtn");
  const flipLabel = pair ? t(pair.shown === "enhanced" ? "settings.enhanceShowOriginal" : "settings.enhanceShowEnhanced") : "";
  return (
    <span className="inline-flex items-center gap-0.5">
      <button type="button" className={buttonClass} title={t("settings.enhancePromptBtn")} disabled={disabled} onClick={() => void run()}>
        {busy ? <Loader2 size={12} className="animate-spin" /> : <Wand2 size={12} />}
        {label}
      </button>
      {pair ? (
        <button type="button" className={cx(buttonClass)} title={flipLabel} disabled={busy} onClick={flip}>
          <ArrowLeftRight size={12} />
          {flipLabel}
        </button>
      ) : null}
    </span>
  );
}
