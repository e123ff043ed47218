import { Loader2 } from "lucide-react";
import { StrandedCard } from "../../components/models/StrandedCard";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, cx, ErrorDetails, InlineNote, LinkButton } from "../../components/ui";
import * as backend from "../../lib/backend";
import { formatBytes } from "../../lib/format";
import { problemKey } from "../../lib/problems";
import type { ModelsOverview, StorageChoices } from "../../lib/types";
import { moveRunning } from "../../store/appStore";
import { useAppActions, useAppStore, useStore } from "../../store/useAppStore";
import {
  defaultDirsForDrive,
  driveOf,
  holdsModelFiles,
  missingFeatureBytes,
  mountLabel,
  sameDir,
  SETUP_MODES,
  suggestStorage,
  type StorageChoice,
} from "./setupModel";
import { Notice, StepFrame } from "./StepFrame";

export type StorageBackend = Pick<typeof backend, "getStorageChoices" | "pickFolder">;

const STALE_MOVE_MS = 4_000;

const NO_OVERVIEW: ModelsOverview = {
  activeQuant: "int4",
  features: [],
  allModels: [],
  storage: { modelsDir: "", diskAvailableGb: 0, pellumCachePath: null, pellumCachePaths: [], pellumCacheBytes: 0, totalManagedBytes: 0 },
  hasHfToken: false,
};

// A move's advance remembers the relocation record from before the request;
// once the plan has answered ("planned"), a closed confirm dialog ends it.
type Advance = null | { kind: "save" } | { kind: "move"; before: unknown; planned: boolean };

export function SetupStorageStep({
  choice,
  setChoice,
  onBack,
  onNext,
  api = backend,
}: {
  choice: StorageChoice | null;
  /** null asks for a fresh suggestion. */
  setChoice: (choice: StorageChoice | null) => void;
  onBack: () => void;
  onNext: () => void;
  api?: StorageBackend;
}) {
  const { t } = useTranslation();
  const actions = useAppActions();
  const store = useStore();
  const settings = useAppStore((s) => s.settings);
  const storedOverview = useAppStore((s) => s.modelsOverview);
  const loadingModels = useAppStore((s) => s.loadingModels);
  // A models read that ended without an answer must not hold the step up: it goes on without sizes.
  const overview = storedOverview ?? (loadingModels ? null : NO_OVERVIEW);
  const relocation = useAppStore((s) => s.relocation);
  const pendingMove = useAppStore((s) => s.pendingMove);
  const moving = useAppStore(moveRunning);
  const stranded = useAppStore((s) => s.stranded);
  const [choices, setChoices] = useState<StorageChoices | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [advance, setAdvance] = useState<Advance>(null);

  const load = useCallback(() => {
    setLoadError(null);
    api.getStorageChoices().then(setChoices, (err) => setLoadError(backend.errorText(err)));
  }, [api]);
  useEffect(load, [load]);

  // The first time everything is known, the suggestion becomes the choice.
  useEffect(() => {
    if (!choice && choices && settings && overview) setChoice(suggestStorage(choices, overview, settings, stranded));
  }, [choice, choices, settings, overview, stranded, setChoice]);

  // A merge of left-over files changes what the folders hold and the drives' free space:
  // once it is done, the drives are read again and the choice is made afresh.
  // (A merge that ended before the step was opened was already there to be read.)
  const mergeDone = relocation?.op === "merge" && relocation.phase === "done" ? relocation : null;
  const readAfter = useRef(mergeDone);
  useEffect(() => {
    if (!mergeDone || mergeDone === readAfter.current) return;
    readAfter.current = mergeDone;
    setAdvance(null);
    setChoices(null);
    setChoice(null);
    load();
  }, [mergeDone, load, setChoice]);

  const change = (next: StorageChoice) => {
    setAdvance(null);
    setChoice(next);
  };

  // With the models folder in place: save a changed outputs folder, then go on.
  const finishWithOutputs = useCallback(async () => {
    const saved = store.getState().settings;
    if (!saved || !choice) return;
    if (sameDir(choice.outputsDir, saved.outputsDir)) {
      setAdvance(null);
      onNext();
      return;
    }
    setAdvance({ kind: "save" });
    try {
      await actions.saveSettings({ ...saved, outputsDir: choice.outputsDir });
      setAdvance(null);
      onNext();
    } catch (err) {
      setAdvance(null);
      actions.showFailure(err);
    }
  }, [actions, choice, onNext, store]);

  const start = async () => {
    if (!choice || !settings) return;
    if (sameDir(choice.modelsDir, settings.modelsDir)) {
      if (!moving) await finishWithOutputs();
      return;
    }
    const before = store.getState().relocation;
    setAdvance({ kind: "move", before, planned: false });
    await actions.requestModelsMove(choice.modelsDir);
    const s = store.getState();
    if (!s.pendingMove && s.relocation === before) setAdvance(null);
    else setAdvance((a) => (a?.kind === "move" ? { ...a, planned: true } : a));
  };

  // Following the move this step started.
  const doneTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (advance?.kind !== "move" || !choice) return;
    if (relocation === advance.before) {
      // The confirm dialog was closed without moving.
      if (advance.planned && !pendingMove) setAdvance(null);
      return;
    }
    if (relocation?.phase === "failed" || relocation?.phase === "cancelled") setAdvance(null);
    else if (relocation?.phase === "done") {
      if (settings && sameDir(settings.modelsDir, choice.modelsDir)) void finishWithOutputs();
      else if (!doneTimer.current) doneTimer.current = setTimeout(() => setAdvance(null), STALE_MOVE_MS);
    }
  }, [advance, relocation, pendingMove, settings, choice, finishWithOutputs]);
  useEffect(() => {
    if (advance?.kind === "move") return;
    if (doneTimer.current) clearTimeout(doneTimer.current);
    doneTimer.current = null;
  }, [advance]);

  const pickInto = async (key: keyof StorageChoice) => {
    if (!choice) return;
    const dir = await api
      .pickFolder(choice[key], t(key === "modelsDir" ? "settings.pickModelsDir" : "settings.pickOutputsDir"))
      .catch(() => null);
    if (dir) change({ ...choice, [key]: dir });
  };

  const needed = overview ? missingFeatureBytes(overview.features, SETUP_MODES, true) : 0;
  const busy = advance !== null || moving;
  const selected = choices && choice ? driveOf(choices.drives, choice.modelsDir) : null;
  const willMove = !!(choice && settings && overview && !sameDir(choice.modelsDir, settings.modelsDir) && holdsModelFiles(overview));

  return (
    <StepFrame
      title={t("setup.storage.title")}
      intro={t("setup.storage.intro")}
      onBack={onBack}
      busy={busy}
      primary={{
        label: willMove ? t("setup.storage.moveNext") : t("setup.next"),
        onClick: () => void start(),
        disabled: !choice || !settings,
      }}
    >
      {loadError ? (
        <Notice tone="err">
          {t("setup.storage.loadFailed", { error: t(problemKey("network", loadError)) })}{" "}
          <LinkButton onClick={load}>{t("setup.storage.retry")}</LinkButton>
          <ErrorDetails raw={loadError} className="mt-1" />
        </Notice>
      ) : !choices || !overview ? (
        <div className="flex items-center gap-2 text-[13px] text-[var(--text-secondary)]">
          <Loader2 size={14} className="animate-spin" />
          {t("setup.storage.loading")}
        </div>
      ) : (
        <>
          <p className="text-xs text-[var(--text-secondary)]">{t("setup.storage.needed", { size: formatBytes(needed) })}</p>
          <div role="radiogroup" aria-label={t("setup.storage.title")} className="space-y-1.5">
            {choices.drives.map((drive) => {
              const checked = selected?.mount === drive.mount;
              return (
                <button
                  key={drive.mount}
                  type="button"
                  role="radio"
                  aria-checked={checked}
                  disabled={busy}
                  onClick={() => change(defaultDirsForDrive(drive, choices))}
                  data-mount={drive.mount}
                  className={cx(
                    "flex w-full items-center gap-3 rounded-xl border p-3 text-left transition-colors disabled:opacity-40",
                    checked
                      ? "border-[var(--accent)] bg-[var(--bg-active)]"
                      : "border-[var(--border-subtle)] hover:border-[var(--border-strong)]",
                  )}
                >
                  <span
                    aria-hidden="true"
                    className={cx(
                      "h-3.5 w-3.5 shrink-0 rounded-full border-2",
                      checked ? "border-[var(--accent)] bg-[var(--accent)]" : "border-[var(--border-strong)]",
                    )}
                  />
                  <span className="min-w-0 flex-1">
                    <span className="block text-[13px] font-medium">
                      {mountLabel(drive.mount)}
                      {drive.label ? <span className="font-normal text-[var(--text-secondary)]"> {drive.label}</span> : null}
                      {drive.isSystem ? (
                        <span className="font-normal text-[var(--text-muted)]"> · {t("setup.storage.systemDrive")}</span>
                      ) : null}
                    </span>
                    <span className="block text-xs text-[var(--text-muted)]">
                      {t("setup.storage.free", { free: formatBytes(drive.freeBytes), total: formatBytes(drive.totalBytes) })}
                      {drive.freeBytes < needed ? (
                        <span className="text-[var(--status-warn)]"> · {t("setup.storage.tooSmall")}</span>
                      ) : null}
                    </span>
                  </span>
                </button>
              );
            })}
          </div>
          {choice ? (
            <div className="space-y-2 rounded-lg bg-[var(--bg-canvas)] p-3">
              {(["modelsDir", "outputsDir"] as const).map((key) => (
                <div key={key} className="flex items-center justify-between gap-3">
                  <div className="min-w-0">
                    <div className="text-xs text-[var(--text-muted)]">
                      {t(key === "modelsDir" ? "setup.storage.modelsFolder" : "setup.storage.outputsFolder")}
                    </div>
                    <div className="break-all text-[13px]" data-testid={`choice-${key}`}>
                      {choice[key]}
                    </div>
                  </div>
                  <Button size="xs" onClick={() => void pickInto(key)} disabled={busy} data-testid={`change-${key}`}>
                    {t("setup.storage.change")}
                  </Button>
                </div>
              ))}
            </div>
          ) : null}
          {willMove ? <InlineNote>{t("setup.storage.moveNote")}</InlineNote> : null}
        </>
      )}
      {/* Files an earlier move left behind: the modes step sends the user back here to merge them. */}
      <StrandedCard />
    </StepFrame>
  );
}
