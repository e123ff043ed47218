import { Mic, Square, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Card, RemoveButton } from "../../../components/creation";
import { DROP_RING, useFileDrop } from "../../../components/drop/useFileDrop";
import { Button, cx, InlineNote, LinkButton, StatusDot } from "../../../components/ui";
import * as backend from "../../../lib/backend";
import { MAX_CLIP_SECONDS, RECORDING_LIMIT_SECONDS, secondsText, type AvatarForm } from "../avatarModel";
import type { useVoiceRecorder } from "../useVoiceRecorder";

type Recorder = ReturnType<typeof useVoiceRecorder>;

/** The speech: a file from the dialog or a drop, or a recording of the microphone. */
export function SpeechCard({
  form,
  probing,
  recorder,
  onAudio,
  onClear,
  onMatch,
}: {
  form: AvatarForm;
  probing: boolean;
  recorder: Recorder;
  onAudio: (path: string) => void;
  onClear: () => void;
  onMatch: () => void;
}) {
  const { t } = useTranslation();
  const { dropProps, isOver } = useFileDrop({ accept: ["audio"], max: 1, onFiles: (paths) => paths[0] && onAudio(paths[0]) });
  const pick = async () => {
    const path = await backend.pickAudioFile().catch(() => null);
    if (path) onAudio(path);
  };
  const recordAgain = () => {
    onClear();
    void recorder.start();
  };

  let body;
  if (recorder.recording) {
    body = (
      <div
        className="space-y-2 rounded-lg border border-[color-mix(in_srgb,var(--status-err)_45%,transparent)] bg-[color-mix(in_srgb,var(--status-err)_10%,transparent)] p-3"
        data-testid="avatar-recording"
      >
        <div className="flex items-center gap-2 text-xs">
          <StatusDot tone="err" pulse />
          <span className="font-medium">{t("avatar.recording")}</span>
          <span className="ml-auto font-mono tabular-nums">{`${secondsText(recorder.seconds)} / ${secondsText(RECORDING_LIMIT_SECONDS)}`}</span>
        </div>
        <div className="flex gap-2">
          <Button variant="primary" size="xs" onClick={() => void recorder.stopAndUse()}>
            <Square size={12} />
            {t("avatar.recordStop")}
          </Button>
          <Button size="xs" onClick={recorder.cancel}>
            <X size={12} />
            {t("avatar.recordCancel")}
          </Button>
        </div>
      </div>
    );
  } else if (form.audio) {
    body = (
      <div className="space-y-2" data-testid="avatar-audio">
        <div className="flex items-center justify-between text-xs">
          <span className="text-[var(--status-ok)]">{t("avatar.audioReady")}</span>
          <RemoveButton label={t("avatar.removeAudio")} onClick={onClear} />
        </div>
        <audio controls src={backend.toAssetUrl(form.audio)} className="h-8 w-full" />
        <div className="flex items-center justify-between text-xs text-[var(--text-secondary)]" data-testid="avatar-audio-status">
          <span>
            {probing
              ? t("avatar.probingAudio")
              : form.audioLength !== null
                ? `${t("avatar.audioDuration")}: ${secondsText(form.audioLength)}`
                : t("avatar.audioLengthUnknown")}
          </span>
          {!probing && form.audioLength !== null ? <LinkButton onClick={onMatch}>{t("avatar.matchAudioBtn")}</LinkButton> : null}
        </div>
        {form.audioLength !== null && form.audioLength > MAX_CLIP_SECONDS ? <InlineNote>{t("avatar.audioClippedHint")}</InlineNote> : null}
      </div>
    );
  } else {
    body = (
      <div className="grid grid-cols-2 gap-2">
        <Button onClick={() => void pick()} disabled={recorder.saving}>
          {t("avatar.pickAudioShort")}
        </Button>
        <Button onClick={() => void recorder.start()} disabled={recorder.saving}>
          <Mic size={14} />
          {recorder.saving ? t("avatar.recordSaving") : t("avatar.recordStart")}
        </Button>
      </div>
    );
  }

  return (
    <div {...dropProps} className={cx("rounded-xl", isOver && DROP_RING)}>
      <Card
        title={t("avatar.audioLabel")}
        action={
          form.audio && !recorder.recording ? (
            <span className="flex gap-3">
              <LinkButton onClick={() => void pick()}>{t("avatar.replaceAudio")}</LinkButton>
              <LinkButton onClick={recordAgain} disabled={recorder.saving}>
                {t("avatar.recordAgain")}
              </LinkButton>
            </span>
          ) : undefined
        }
      >
        {body}
      </Card>
    </div>
  );
}
