// Placeholder until the pre-blur pipeline is in place: every run is refused.
export function runSubjectPreblur(
  _videoPath: string,
  _choice: "face" | "person",
  _maxSecs: number,
  _onProgress?: (stage: string, pct: number) => void,
): Promise<string> {
  return Promise.reject(new Error("Pre-blur is not available"));
}
