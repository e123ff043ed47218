#include "downloads/single_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "base/sha256.h"
#include "downloads/part_file.h"
#include "downloads/remote_probe.h"
#include "downloads/verify.h"

namespace zorvane::downloads {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kWriteBuffer = 1024 * 1024;

// The part file behind a 1 MiB buffer.
class BufferedPart {
 public:
  Status open(const fs::path& path, bool append) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = UniqueFd(::open(path.c_str(), flags, 0644));
    if (!fd_) return fail(system_error_text(errno));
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

 private:
  Status write_out(std::span<const char> bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(system_error_text(n < 0 ? errno : EIO));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
  UniqueFd fd_;
  std::vector<char> buffer_;
};

std::uint64_t file_length(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

Status download_single_stream(const RunContext& run) {
  const std::string& name = run.spec.filename;
  std::error_code ec;
  const std::uint64_t offset = fs::exists(run.meta_path, ec) ? 0 : file_length(run.part_path);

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
  bool refused_resume = false, resumed = false;
  std::optional<std::uint64_t> expected;
  std::uint64_t bytes = 0;
  BufferedPart part;
  std::optional<base::Sha256> hash;  // only for a stream that starts at byte 0
  auto started = Clock::now(), last_report = started;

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
    expected = r.content_length;
    if (expected && resumed) *expected += offset;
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
    if (auto written = part.write(piece); !written) {
      failure = written.error();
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
      run.progress->update_stream_rate(name, bytes, expected, percent, speed);
      last_report = now;
    }
    return true;
  };
  auto sent = run.client->send(req);

  if (head && !refused_resume && !failure && run.flags.stopped()) {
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
    return fail(
        fmt::format("Network error: {}", sent ? std::string("no answer") : sent.error().message));
  }
  if (failure) {
    (void)part.close();
    return fail(*failure);
  }
  if (refused_resume) {
    auto range = head->header("Content-Range");
    auto total = range ? content_range_total(*range) : std::nullopt;
    if (total == offset) return verify_and_finalize_download(run, offset);
    if (run.spec.sha256 && !run.spec.sha256->empty())
      return verify_and_finalize_download(run, offset);
    remove_quietly(run.part_path);
    remove_quietly(validator_path(run.part_path));
    return fail(fmt::format(
        "The partial download of {} did not match the file on the server and was deleted; "
        "retry to download it again.",
        name));
  }
  if (!sent) {
    (void)part.close();
    // The connection closed before the announced length: what arrived stays
    // for the next attempt to resume from.
    if (expected && bytes < *expected && sent.error().kind == net::Failure::network)
      return fail(
          fmt::format("Download ended early ({} of {} bytes); retry to resume.", bytes, *expected));
    return fail(fmt::format("Stream error: {}", sent.error().message));
  }
  ZTRY_VOID(part.close());
  if (expected && bytes != *expected)
    return fail(
        fmt::format("Download ended early ({} of {} bytes); retry to resume.", bytes, *expected));
  std::optional<std::string> digest = hash ? std::optional(hash->hex_digest()) : std::nullopt;
  return verify_and_finalize_download(run, bytes, [&] { return digest; });
}

}  // namespace zorvane::downloads
