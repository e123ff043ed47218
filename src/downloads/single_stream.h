// The plain path of a download: one GET whose body streams into the part
// file, resuming an earlier part file with an open-ended range when it can.
#pragma once

#include "base/try.h"
#include "downloads/run_context.h"

namespace zorvane::downloads {

// Success also when the user paused or cancelled. "Network error: {}",
// "HTTP {} from Hugging Face", "Stream error: {}", "Download ended early ({}
// of {} bytes); retry to resume.", "The server sent more than the {} bytes
// it announced for {}; ...", "The partial download of {} did not match the
// file on the server and was deleted; retry to download it again.", the
// system's text, or the verification's. A resume answered with another
// version of the file ends with `file_changed`.
PathEnd download_single_stream(const RunContext& run);

}  // namespace zorvane::downloads
