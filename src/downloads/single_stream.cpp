#include "downloads/single_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <vector>

#include "base/sha256.h"
#include "downloads/part_file.h"
#include "downloads/remote_probe.h"
#include "downloads/verify.h"

namespace zorvane::downloads {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kWriteBuffer = 1024 * 1024;

// The part file behind a 1 MiB buffer. `error_number` keeps the errno of
// the last failure, so a full disk can be told from other failures.
class BufferedPart {
 public:
  Status open(const fs::path& path, bool append) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = UniqueFd(::open(path.c_str(), flags, 0644));
    if (!fd_) return failed(errno);
    buffer_.reserve(kWriteBuffer);
    return {};
  }
  Status write(std::span<const char> piece) {
    if (buffer_.size() + piece.size() > kWriteBuffer) ZTRY_VOID(flush());
    if (piece.size() >= kWriteBuffer) return write_out(piece);
    buffer_.insert(buffer_.end(), piece.begin(), piece.end());
    return {};
  }
  Status flush() {
    auto written = write_out(buffer_);
    buffer_.clear();
    return written;
  }
  // Writes out what the buffer holds; the file is closed even when that fails.
  Status close() {
    auto flushed = fd_ ? flush() : Status{};
    fd_.reset();
    return flushed;
  }
  int error_number() const { return error_number_; }

 private:
  Status failed(int e) {
    error_number_ = e;
    return fail(system_error_text(e));
  }
  Status write_out(std::span<const char> bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(n < 0 ? errno : EIO);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  UniqueFd fd_;
  std::vector<char> buffer_;
  int error_number_ = 0;
};

std::optional<std::uint64_t> part_length(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string size_text(std::uint64_t bytes) {
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  if (static_cast<double>(bytes) >= kGiB)
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / kGiB);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::optional<std::uint64_t> seconds_left(std::optional<std::uint64_t> total, std::uint64_t done,
                                          double bytes_per_second) {
  if (!total || done >= *total || bytes_per_second <= 1000.0) return std::nullopt;
  const double left = static_cast<double>(*total - done) / bytes_per_second;
  return left >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                        : static_cast<std::uint64_t>(left);
}

// The part file and the validator that speaks for its bytes.
void drop_part_file(const RunContext& run) {
  remove_quietly(run.part_path);
  remove_quietly(validator_path(run.part_path));
}

Status ended_early(std::uint64_t bytes, std::uint64_t expected) {
  return fail(
      fmt::format("Download ended early ({} of {} bytes); retry to resume.", bytes, expected));
}

Status longer_than_announced(const std::string& name, std::uint64_t expected) {
  return fail(fmt::format(
      "The server sent more than the {} bytes it announced for {}; nothing past them was kept. "
      "Retry the download.",
      expected, name));
}

// How one request of the stream ended.
struct Outcome {
  Status status;
  // The server refused to continue a part file of the file's full length
  // and nothing vouches for its bytes, or its bytes failed the digest:
  // fetch the file again from byte 0.
  bool start_over = false;
  // The resume was answered with another version of the file.
  bool file_changed = false;
};

// The refused resume's verification of what the part file holds; a part
// that fails the digest (zeros a chunked start reserved, say) is fetched
// again instead of failing the download.
Outcome verify_or_start_over(const RunContext& run, std::uint64_t size) {
  bool mismatched = false;
  Status verified = verify_and_finalize_download(run, size, {}, &mismatched);
  if (mismatched && !run.flags.stopped()) return {.status = {}, .start_over = true};
  return {std::move(verified)};
}

Outcome stream_once(const RunContext& run, std::uint64_t offset) {
  const std::string& name = run.spec.filename;
  net::Request req{.url = run.hub_url};
  run.add_auth(req);
  const std::string saved_validator = offset > 0 ? read_validator(run.part_path) : std::string();
  if (offset > 0) {
    req.range = net::ByteRange{offset, std::nullopt};
    if (!saved_validator.empty()) req.headers.push_back({"If-Range", saved_validator});
  }

  // What the answer's head decided, and the stream's state.
  std::optional<net::Response> head;
  std::optional<std::string> failure;  // ends the stream with this text
  bool drop_part = false;              // a full disk and a part nothing can resume
  bool refused_resume = false, resumed = false;
  // Another version of the file answered the resume; the body reached the
  // length the file must have and the server sent on.
  bool changed = false, overlong = false;
  std::optional<std::uint64_t> expected;
  std::uint64_t bytes = 0;
  BufferedPart part;
  std::optional<base::Sha256> hash;  // only for a stream that starts at byte 0
  auto started = Clock::now(), last_report = started;

  // A write that failed: on a full disk the text names the file, and a part
  // the server cannot continue goes, so it does not keep the disk full.
  auto write_failed = [&](const std::string& why) {
    const int e = part.error_number();
    if (e != ENOSPC && e != EDQUOT) return why;
    if (!run.accepts_ranges) {
      drop_part = true;
      return fmt::format(
          "The disk is full: {} could not be saved ({}). The partial download was deleted "
          "because the server cannot resume it.",
          name, why);
    }
    return fmt::format(
        "The disk is full: {} could not be saved ({}). Free some space, then retry to resume.",
        name, why);
  };

  req.should_stop = [&] { return run.flags.stopped(); };
  req.on_head = [&](const net::Response& r) {
    head = r;
    const long status = r.status;
    if (offset > 0 && status == 416) {
      refused_resume = true;
      return false;
    }
    if (status < 200 || status > 299) {
      failure = fmt::format("HTTP {} from Hugging Face", net::status_text(status));
      return false;
    }
    resumed = offset > 0 && status == 206;
    if (resumed && validators_of(r).name_another_than(saved_validator)) {
      changed = true;
      return false;
    }
    if (resumed) {
      auto range = r.header("Content-Range");
      if (!range || content_range_start(*range) != offset) {
        failure = fmt::format(
            "The server answered the resume of {} with {} instead of bytes from {}; retry the "
            "download.",
            name, range.value_or("no range"), offset);
        return false;
      }
    }
    // The probe's length is the one the file must reach: the answer's own
    // length only says how much this answer means to send.
    expected = r.content_length;
    if (expected && resumed) *expected += offset;
    if (run.file_length) expected = run.file_length;
    if (expected && run.services) {
      // A fresh start truncates what the part file holds, which frees it.
      const std::uint64_t kept = resumed ? offset : 0;
      const std::uint64_t freed = resumed ? 0 : part_length(run.part_path).value_or(0);
      const std::uint64_t need = *expected > kept ? *expected - kept : 0;
      const auto free = run.services->free_bytes(run.part_path.parent_path());
      if (free && *free + freed < need) {
        failure = fmt::format("Not enough free disk space on {} for {} ({} free, need ~{}).",
                              run.services->disk_info(run.models_dir).mount_point, name,
                              size_text(*free + freed), size_text(need));
        return false;
      }
    }
    if (auto opened = part.open(run.part_path, resumed); !opened) {
      failure = opened.error();
      return false;
    }
    if (!resumed) {
      remove_quietly(run.meta_path);
      save_validator(run.part_path, validator_of(r));
      hash.emplace();
    }
    bytes = resumed ? offset : 0;
    started = last_report = Clock::now();
    run.progress->update_stream_progress(name, bytes, expected);
    return true;
  };
  req.on_body = [&](std::span<const char> piece) {
    if (run.flags.stopped()) return false;
    // Never past the length the file must have: a server that sends on
    // would fill the disk, and the bytes past it are not the file's.
    if (expected && piece.size() > *expected - std::min(bytes, *expected)) {
      piece = piece.first(static_cast<std::size_t>(*expected - std::min(bytes, *expected)));
      overlong = true;
    }
    if (auto written = part.write(piece); !written) {
      failure = write_failed(written.error());
      return false;
    }
    if (hash) hash->update(piece);
    bytes += piece.size();
    const auto now = Clock::now();
    if (now - last_report >= std::chrono::milliseconds(250)) {
      const double seconds = std::max(std::chrono::duration<double>(now - started).count(), 0.05);
      const double speed = static_cast<double>(bytes - (resumed ? offset : 0)) / seconds;
      const double percent = expected && *expected > 0 ? static_cast<double>(bytes) /
                                                             static_cast<double>(*expected) * 100.0
                                                       : 0.0;
      run.progress->update_stream_rate(name, bytes, expected, percent, speed,
                                       seconds_left(expected, bytes, speed));
      last_report = now;
    }
    return !overlong;
  };
  auto sent = run.client->send(req);

  if (changed) return {.status = {}, .file_changed = true};
  if (head && !refused_resume && !failure && !overlong && run.flags.stopped()) {
    if (run.flags.cancelled()) {
      (void)part.close();
      return {};
    }
    (void)part.close();
    run.progress->mark_stream_paused(name, bytes);
    return {};
  }
  if (!head) {
    if (!sent && sent.error().kind == net::Failure::cancelled) {
      if (!run.flags.cancelled()) run.progress->mark_stream_paused(name, offset);
      return {};
    }
    if (!sent && sent.error().kind == net::Failure::refused)
      return {fail(refused_download_text(sent.error()))};
    return {fail(
        fmt::format("Network error: {}", sent ? std::string("no answer") : sent.error().message))};
  }
  if (failure) {
    (void)part.close();
    if (drop_part) drop_part_file(run);
    return {fail(*failure)};
  }
  if (refused_resume) {
    auto range = head->header("Content-Range");
    auto total = range ? content_range_total(*range) : std::nullopt;
    const bool digest_known = !run.expected_sha256().empty();
    if (total == offset) {
      // A part of the full length may be zeros a chunked start reserved and
      // never filled: it is taken as the file only when its digest will be
      // checked, or when the validator saved with its bytes still names the
      // server's file.
      std::string server_validator = validator_of(*head);
      if (server_validator.empty()) server_validator = run.validator;
      if (digest_known) return verify_or_start_over(run, offset);
      if (!saved_validator.empty() && saved_validator == server_validator)
        return {verify_and_finalize_download(run, offset)};
      return {.status = {}, .start_over = true};
    }
    if (digest_known) return verify_or_start_over(run, offset);
    drop_part_file(run);
    return {fail(fmt::format(
        "The partial download of {} did not match the file on the server and was deleted; "
        "retry to download it again.",
        name))};
  }
  if (!sent && !overlong) {
    (void)part.close();
    // The connection closed before the announced length: what arrived stays
    // for the next attempt to resume from.
    if (expected && bytes < *expected && sent.error().kind == net::Failure::network)
      return {ended_early(bytes, *expected)};
    return {fail(fmt::format("Stream error: {}", sent.error().message))};
  }
  if (auto closed = part.close(); !closed) {
    std::string why = write_failed(closed.error());
    if (drop_part) drop_part_file(run);
    return {fail(std::move(why))};
  }
  if (overlong) return {longer_than_announced(name, *expected)};
  if (expected && bytes != *expected) return {ended_early(bytes, *expected)};
  std::optional<std::string> digest = hash ? std::optional(hash->hex_digest()) : std::nullopt;
  return {verify_and_finalize_download(run, bytes, [&] { return digest; })};
}

}  // namespace

PathEnd download_single_stream(const RunContext& run) {
  std::error_code ec;
  const std::uint64_t offset =
      fs::exists(run.meta_path, ec) ? 0 : part_length(run.part_path).value_or(0);
  Outcome outcome = stream_once(run, offset);
  if (outcome.start_over) {
    drop_part_file(run);
    outcome = stream_once(run, 0);
  }
  return {.status = std::move(outcome.status), .file_changed = outcome.file_changed};
}

}  // namespace zorvane::downloads
