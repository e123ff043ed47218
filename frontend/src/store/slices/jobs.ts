// The render jobs and what their events bring: records, log lines, previews.
import type * as T from "../../lib/types";
import { sleep, type SliceContext } from "../sliceContext";

export interface JobsState {
  renderJobs: T.RenderJobRecord[];
  jobLogs: Record<string, string[]>;
  jobPreviews: Record<string, T.PreviewFrame>;
}

export const initialJobsState: JobsState = {
  renderJobs: [],
  jobLogs: {},
  jobPreviews: {},
};

const JOB_LOG_LIMIT = 300;

// A job's record only moves forward: queued, running, then one of the ends;
// a finished result's upscale goes from none to queued, running and its
// outcome. The page hears of one job from two roads, its events and the
// answers of the commands that changed it, and an answer taken before an
// event can arrive after it, so each record is placed on that path and an
// older one never replaces a newer one.
function statusRank(job: T.RenderJobRecord): number {
  return job.status === "queued" ? 0 : job.status === "running" ? 1 : 2;
}

function upscalePhase(job: T.RenderJobRecord): number {
  if (job.upscaleState === "queued") return 1;
  if (job.upscaleState === "running") return 2;
  return job.upscaleSourcePath || job.upscaleError ? 3 : 0;
}

/** Negative when `a` is earlier on the path than `b`; the ends are not ordered among themselves. */
function comparePhase(a: T.RenderJobRecord, b: T.RenderJobRecord): number {
  const byStatus = statusRank(a) - statusRank(b);
  if (byStatus || a.status !== "completed" || b.status !== "completed") return byStatus;
  return upscalePhase(a) - upscalePhase(b);
}

/**
 * Whether a record heard as an event replaces the one the page holds. Events
 * come in the order of the changes, so only a step back is refused, except
 * that a failed upscale may be asked again (its new request clears the error).
 */
export function eventSupersedes(held: T.RenderJobRecord, incoming: T.RenderJobRecord): boolean {
  if (comparePhase(incoming, held) >= 0) return true;
  return incoming.upscaleState === "queued" && !!held.upscaleError && !incoming.upscaleError;
}

/**
 * Whether a record from a command's answer or a listing replaces the one the
 * page holds. Every change is also announced as an event, so an answer only
 * wins when it is further along than what the events brought.
 */
export function answerSupersedes(held: T.RenderJobRecord, incoming: T.RenderJobRecord): boolean {
  return comparePhase(incoming, held) > 0;
}

/** An answered list of records, keeping the held record where it is newer. */
export function mergeJobList(held: T.RenderJobRecord[], answered: T.RenderJobRecord[]): T.RenderJobRecord[] {
  const byId = new Map(held.map((j) => [j.id, j]));
  return answered.map((job) => {
    const mine = byId.get(job.id);
    return mine && comparePhase(mine, job) > 0 ? mine : job;
  });
}

// Long enough to read a file's path and the system's words.
const SAVE_FAILED_TOAST_MS = 12_000;

export function createJobsSlice({ api, get, set, inShell, setToast, showFailure, t }: SliceContext) {
  function placeRenderJob(job: T.RenderJobRecord, supersedes: typeof eventSupersedes): void {
    set((s) => {
      const index = s.renderJobs.findIndex((j) => j.id === job.id);
      if (index < 0) return { renderJobs: [job, ...s.renderJobs] };
      if (!supersedes(s.renderJobs[index], job)) return {};
      const renderJobs = s.renderJobs.slice();
      renderJobs[index] = job;
      return { renderJobs };
    });
  }

  /** A record the "job-updated" event brought. */
  function upsertRenderJob(job: T.RenderJobRecord): void {
    placeRenderJob(job, eventSupersedes);
  }

  /** A record a command answered (a submit, an upscale request). */
  function upsertAnsweredJob(job: T.RenderJobRecord): void {
    placeRenderJob(job, answerSupersedes);
  }

  function appendJobLog(message: T.JobLogLine): void {
    set((s) => {
      if (message.preview) return { jobPreviews: { ...s.jobPreviews, [message.jobId]: message.preview } };
      const lines = [...(s.jobLogs[message.jobId] ?? []), message.line].slice(-JOB_LOG_LIMIT);
      return { jobLogs: { ...s.jobLogs, [message.jobId]: lines } };
    });
  }

  /** The back end could not save the job history (told once until a save works again). */
  function jobHistorySaveFailed(failure: T.JobHistorySaveFailure): void {
    setToast(t("studio.historySaveFailed", { file: failure.file, error: failure.error }), SAVE_FAILED_TOAST_MS);
  }

  async function refreshStudioData(): Promise<void> {
    if (!inShell()) return;
    const listed = await api.listRenderJobs();
    set((s) => ({ renderJobs: mergeJobList(s.renderJobs, listed) }));
  }

  async function submitRender(input: T.SubmitRenderInput): Promise<T.RenderJobRecord | null> {
    if (!inShell()) return null;
    try {
      const job = await api.submitRenderJob(input);
      upsertAnsweredJob(job);
      return job;
    } catch (err) {
      showFailure(err);
      return null;
    }
  }

  async function deleteRenderJob(id: string): Promise<void> {
    if (!inShell()) return;
    const before = get().renderJobs;
    set({ renderJobs: before.filter((j) => j.id !== id) });
    await sleep(80);
    try {
      const listed = await api.deleteRenderJob(id);
      set((s) => ({ renderJobs: mergeJobList(s.renderJobs, listed) }));
    } catch (err) {
      set({ renderJobs: before });
      showFailure(err);
    }
  }

  return {
    upsertRenderJob,
    upsertAnsweredJob,
    appendJobLog,
    jobHistorySaveFailed,
    refreshStudioData,
    submitRender,
    deleteRenderJob,
  };
}
