#include "downloads/verify.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/sha256.h"
#include "downloads/part_file.h"

namespace zorvane::downloads {

namespace {

// A pause or cancel from the user that came before verification, or a
// cancel (or the program's end) during it: the part file stays as it is
// and the entry shows the user's state.
void keep_part_for_user(const RunContext& run, std::uint64_t size) {
  if (run.flags.cancelled())
    run.progress->mark_download_cancelled(run.spec.filename);
  else
    run.progress->mark_download_paused(run.spec.filename, size, size);
}

}  // namespace

Status verify_and_finalize_download(const RunContext& run, std::uint64_t size,
                                    const KnownDigest& known, bool* mismatched) {
  const std::string expected = run.expected_sha256();
  if (!expected.empty()) {
    // Once the entry is verifying, a pause leaves it so and the check runs
    // to its end; only a cancel stops it.
    if (run.flags.stopped() || !run.progress->mark_download_verifying(run.spec.filename, size)) {
      keep_part_for_user(run, size);
      return {};
    }
    std::optional<std::string> digest = known ? known() : std::nullopt;
    if (!digest) {
      auto hashed =
          base::sha256_file_hex(run.part_path, [&] { return run.flags.verification_stopped(); });
      if (!hashed) {
        if (run.flags.verification_stopped()) {
          keep_part_for_user(run, size);
          return {};
        }
        return fail(hashed.error());
      }
      digest = std::move(*hashed);
    }
    if (!base::ascii_iequals(*digest, expected)) {
      if (mismatched) *mismatched = true;
      run.forget_part();
      return fail(fmt::format(
          "SHA256 mismatch for {}: expected {}, got {}. The download was deleted; retry to "
          "download it again.",
          run.spec.filename, expected, *digest));
    }
    if (run.flags.cancelled()) {
      keep_part_for_user(run, size);
      return {};
    }
  } else if (run.flags.stopped()) {
    keep_part_for_user(run, size);
    return {};
  }
  if (std::rename(run.part_path.c_str(), run.final_path.c_str()) != 0)
    return fail(fmt::format("Failed finalizing model file: {}", system_error_text(errno)));
  remove_quietly(run.meta_path);
  remove_quietly(validator_path(run.part_path));
  run.progress->mark_download_completed(run.spec.filename, size);
  return {};
}

}  // namespace zorvane::downloads
