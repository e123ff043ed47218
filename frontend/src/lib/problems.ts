// What the page says about a failure in its own words. The back end's error
// texts are English and written for a developer; a screen shows the user
// what happened and what to do next in the page's language, and keeps the
// raw text behind a details control (ErrorDetails).

/** The kinds of failure a screen words for itself. */
export type ProblemKind = "network" | "render" | "still" | "preblur";

// Texts of curl, the resolver and the socket layer when there is no way to the server.
const OFFLINE =
  /could not resolve|couldn't resolve|resolve host|name resolution|failed to connect|couldn't connect|could not connect|connection refused|network is unreachable|no route to host|timed out|timeout was reached|connection reset|ssl connect error|operation too slow/i;
// The settings' refusal of a folder that cannot hold the studio's files.
const FOLDER_REFUSED = /folder must be a full path|folder cannot (be|lie)/i;
const OUT_OF_MEMORY = /out of memory|\boom\b|cudaErrorMemoryAllocation|CUBLAS_STATUS_ALLOC_FAILED/i;

/**
 * The translation key of the sentence that says what went wrong and what
 * to do next, for a failure of the given kind with the back end's text.
 */
export function problemKey(kind: ProblemKind, raw: string): string {
  if (OFFLINE.test(raw)) return "errors.offline";
  if (kind === "render") return OUT_OF_MEMORY.test(raw) ? "errors.outOfMemory" : "errors.render";
  // A picture has no clip to shorten.
  if (kind === "still") return OUT_OF_MEMORY.test(raw) ? "errors.outOfMemoryStill" : "errors.renderStill";
  if (kind === "preblur") return "errors.preblur";
  if (FOLDER_REFUSED.test(raw)) return "errors.folderRefused";
  return "errors.retry";
}
