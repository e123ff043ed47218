// State files read at start-up ("settings.json", "jobs.json"), and the
// name a damaged one is kept aside under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zorvane::base {

// A state file ("settings.json", "jobs.json") as read at start-up. Only a
// regular file (a link to one is followed) of at most the given size is
// read; opening never waits, so a FIFO in its place cannot hang the start
// and a link to a device cannot fill memory.
struct StateFileRead {
  enum class Outcome {
    read,        // bytes holds the whole file
    missing,     // nothing at the path (a dangling link included)
    not_a_file,  // a folder, FIFO, socket or device: keep it aside
    too_large,   // a regular file above the limit: keep it aside (bytes: its first `limit`)
    unreadable,  // it could not be opened or read (problem says why)
  };
  Outcome outcome = Outcome::read;
  std::string bytes;
  std::string problem;  // for the log: the system's text, or what was found
};

inline constexpr std::uintmax_t kStateFileLimit = 64u << 20;

StateFileRead read_state_file(const std::filesystem::path& path,
                              std::uintmax_t limit = kStateFileLimit);

// "{name}.bad-{seconds}" beside the file; when that is taken (an earlier
// damaged start within the same second), "-1", "-2", ... is appended so no
// earlier backup is replaced.
std::filesystem::path damaged_backup_path(const std::filesystem::path& path, long long seconds);

}  // namespace zorvane::base
