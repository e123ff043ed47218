// The render jobs and what their events bring: records, log lines, previews.
import { errorText } from "../../lib/backend";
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

export function createJobsSlice({ api, get, set, inShell, setToast }: SliceContext) {
  function upsertRenderJob(job: T.RenderJobRecord): void {
    set((s) => {
      const index = s.renderJobs.findIndex((j) => j.id === job.id);
      if (index < 0) return { renderJobs: [job, ...s.renderJobs] };
      const renderJobs = s.renderJobs.slice();
      renderJobs[index] = job;
      return { renderJobs };
    });
  }

  function appendJobLog(message: T.JobLogLine): void {
    set((s) => {
      if (message.preview) return { jobPreviews: { ...s.jobPreviews, [message.jobId]: message.preview } };
      const lines = [...(s.jobLogs[message.jobId] ?? []), message.line].slice(-JOB_LOG_LIMIT);
      return { jobLogs: { ...s.jobLogs, [message.jobId]: lines } };
    });
  }

  async function refreshStudioData(): Promise<void> {
    if (!inShell()) return;
    set({ renderJobs: await api.listRenderJobs() });
  }

  async function submitRender(input: T.SubmitRenderInput): Promise<T.RenderJobRecord | null> {
    if (!inShell()) return null;
    try {
      const job = await api.submitRenderJob(input);
      upsertRenderJob(job);
      return job;
    } catch (err) {
      setToast(errorText(err));
      return null;
    }
  }

  async function deleteRenderJob(id: string): Promise<void> {
    if (!inShell()) return;
    const before = get().renderJobs;
    set({ renderJobs: before.filter((j) => j.id !== id) });
    await sleep(80);
    try {
      set({ renderJobs: await api.deleteRenderJob(id) });
    } catch (err) {
      set({ renderJobs: before });
      setToast(errorText(err));
    }
  }

  return { upsertRenderJob, appendJobLog, refreshStudioData, submitRender, deleteRenderJob };
}
