#include "downloads/verify.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/sha256.h"
#include "downloads/part_file.h"

namespace zorvane::downloads {

namespace {

// The user's stop wins over the rename; the entry shows it.
bool stopped_by_user(const RunContext& run, std::uint64_t size) {
  if (run.flags.cancelled()) {
    run.progress->mark_download_cancelled(run.spec.filename);
    return true;
  }
  if (run.flags.paused()) {
    run.progress->mark_download_paused(run.spec.filename, size, size);
    return true;
  }
  return false;
}

}  // namespace

Status verify_and_finalize_download(const RunContext& run, std::uint64_t size,
                                    const KnownDigest& known) {
  const auto& expected = run.spec.sha256;
  if (expected && !expected->empty()) {
    run.progress->mark_download_verifying(run.spec.filename);
    std::optional<std::string> digest = known ? known() : std::nullopt;
    if (!digest) {
      auto hashed = base::sha256_file_hex(run.part_path, [&] { return run.flags.stopped(); });
      if (!hashed) {
        if (stopped_by_user(run, size)) return {};
        return fail(hashed.error());
      }
      digest = std::move(*hashed);
    }
    if (!base::ascii_iequals(*digest, *expected)) {
      remove_quietly(run.part_path);
      remove_quietly(run.meta_path);
      remove_quietly(validator_path(run.part_path));
      return fail(fmt::format(
          "SHA256 mismatch for {}: expected {}, got {}. The download was deleted; retry to "
          "download it again.",
          run.spec.filename, *expected, *digest));
    }
  }
  if (stopped_by_user(run, size)) return {};
  if (std::rename(run.part_path.c_str(), run.final_path.c_str()) != 0)
    return fail(fmt::format("Failed finalizing model file: {}", system_error_text(errno)));
  remove_quietly(run.meta_path);
  remove_quietly(validator_path(run.part_path));
  run.progress->mark_download_completed(run.spec.filename, size);
  return {};
}

}  // namespace zorvane::downloads
