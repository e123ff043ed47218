// Where this process writes the engine's prompt files: a folder of its own
// inside the user's private "zorvane-prompts" (see private_runtime_folder),
// so no other user can read the prompts or own the folder, and two
// instances of the program never clear each other's files.
#pragma once

#include <filesystem>

#include "base/try.h"

namespace zorvane::engine {

// The folder; made on the first call (and again if it was removed), which
// first clears what ended processes left behind. Each process holds a lock on its folder for as
// long as it lives; a folder whose lock nobody holds is a leftover. Fails
// with "Failed creating prompt folder: {}". Thread-safe.
Result<std::filesystem::path> prompt_folder();

// Removes from `root` the folders of processes that have ended and any
// loose file; the folders of live processes stay.
void clear_prompt_leftovers(const std::filesystem::path& root);

}  // namespace zorvane::engine
