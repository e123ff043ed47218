import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { Card } from "../../../components/creation";
import { PromptCopilotButton } from "../../../components/PromptCopilotButton";
import { InlineNote } from "../../../components/ui";
import * as M from "../studioModel";
import type { StudioCardProps } from "./formProps";

type Caret = { start: number; end: number };

/**
 * The prompt box and the caret it last had: a tag button inserts at that
 * caret even though pressing the button took the focus away.
 */
export function usePromptBox() {
  const box = useRef<HTMLTextAreaElement>(null);
  const caret = useRef<Caret | null>(null);
  const focus = (at?: number) =>
    requestAnimationFrame(() => {
      const el = box.current;
      if (!el) return;
      el.focus();
      if (at !== undefined) el.setSelectionRange(at, at);
    });
  /** After the prompt was replaced as a whole, a tag goes at its end. */
  const forgetCaret = () => {
    caret.current = null;
  };
  return { box, caret, focus, forgetCaret };
}

export type PromptBox = ReturnType<typeof usePromptBox>;

function placeholderKey(mode: StudioCardProps["mode"], ideogram: boolean, image: boolean): string {
  if (ideogram) return "ideogram.promptPlaceholder";
  if (image) return "studio.promptPlaceholderImage";
  return mode === "fl2va" ? "studio.promptPlaceholderFl2va" : "studio.promptPlaceholder";
}

/** The prompt with its enhance control and reference tags; Ctrl + Enter generates. */
export function PromptCard({ mode, form, update, prompt, onGenerate }: StudioCardProps & { prompt: PromptBox; onGenerate: () => void }) {
  const { t } = useTranslation();
  const tags = M.refPromptTags(mode, form);

  const insertTag = (tag: string) => {
    const { text, caret: at } = M.insertTagAtCaret(form.prompt, prompt.caret.current, tag);
    update((f) => ({ ...f, prompt: text }));
    prompt.caret.current = { start: at, end: at };
    prompt.focus(at);
  };

  const rememberCaret = () => {
    const el = prompt.box.current;
    if (el) prompt.caret.current = { start: el.selectionStart, end: el.selectionEnd };
  };

  return (
    <Card>
      <div className="flex min-h-6 items-center justify-between gap-2">
        <span className="text-[11px] font-semibold tracking-wide text-[var(--text-muted)] uppercase">{t("studio.promptLabel")}</span>
        <PromptCopilotButton
          value={form.prompt}
          buildRequest={() => M.buildEnhanceRequest(mode, form)}
          onEnhanced={(text) => {
            update((f) => ({ ...f, prompt: text }));
            prompt.forgetCaret();
          }}
        />
      </div>
      {tags.length > 0 ? (
        <div className="flex flex-wrap gap-1">
          {tags.map((tag) => (
            <button
              key={tag}
              type="button"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => insertTag(tag)}
              className="rounded bg-[var(--bg-elevated)] px-1.5 py-0.5 font-mono text-[10px] whitespace-nowrap text-[var(--text-secondary)] hover:text-[var(--text-primary)]"
            >
              {tag}
            </button>
          ))}
        </div>
      ) : null}
      <textarea
        ref={prompt.box}
        className="text-field w-full resize-y"
        rows={5}
        aria-label={t("studio.promptLabel")}
        placeholder={t(placeholderKey(mode, M.isIdeogram(mode, form), M.isImageMode(mode)))}
        value={form.prompt}
        onChange={(e) => {
          update((f) => ({ ...f, prompt: e.target.value }));
          prompt.caret.current = { start: e.target.selectionStart, end: e.target.selectionEnd };
        }}
        onSelect={rememberCaret}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            onGenerate();
          }
        }}
      />
      {M.showRefTagHint(mode, form) ? <InlineNote tone="muted">{t("studio.refTagHint")}</InlineNote> : null}
    </Card>
  );
}
