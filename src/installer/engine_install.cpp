#include "installer/engine_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/disk_full_text.h"
#include "base/sha256.h"
#include "installer/errno_text.h"
#include "net/http_client.h"
#include "platform/process.h"

namespace zorvane::installer {
namespace {

using platform::UniqueFd;

bool is_https(std::string_view url) {
  return url.size() > 8 && base::ascii_iequals(url.substr(0, 8), "https://");
}

// Counted in before anything else and out on every way out.
class InstallCount {
 public:
  explicit InstallCount(std::shared_ptr<std::atomic<std::size_t>> count)
      : count_(std::move(count)) {
    count_->fetch_add(1);
  }
  ~InstallCount() { count_->fetch_sub(1); }
  InstallCount(const InstallCount&) = delete;
  InstallCount& operator=(const InstallCount&) = delete;

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

// The downloaded archive, removed (failures ignored) when the install
// ends or earlier by remove().
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() { remove(); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  void remove() {
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
};

struct Download {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
};

double percent_of(std::uint64_t bytes, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return 0.0;
  return static_cast<double>(bytes) / static_cast<double>(*total) * 100.0;
}

std::string too_large_text(std::string_view engine, std::uint64_t bound) {
  return fmt::format(
      "The {} archive is larger than {} MiB, so its download was stopped; the download address "
      "may be wrong",
      engine, bound >> 20);
}

// Streams the archive to `path`, created only once the server has answered
// with success; one "downloading" event follows every block written. The
// caller removes the file whatever this gives.
Result<Download> download_archive(std::string_view engine, const std::string& url,
                                  const fs::path& path, const EngineInstallContext& context) {
  const net::Client client({.user_agent = "Zorvane-AI-Studio/0.1",
                            .connect_timeout = std::chrono::seconds(20),
                            .read_timeout = std::chrono::seconds(60)});
  Download got;
  UniqueFd file;
  std::optional<long> refused_status;
  std::optional<std::string> local_error;
  bool answered = false;

  net::Request request{.url = url};
  request.on_head = [&](const net::Response& head) {
    answered = true;
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return false;
    }
    got.total = head.content_length;
    if (got.total && *got.total > context.max_archive_bytes) {
      local_error = too_large_text(engine, context.max_archive_bytes);
      return false;
    }
    file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid()) {
      local_error = errno_text();
      return false;
    }
    return true;
  };
  request.on_body = [&](std::span<const char> block) {
    if (block.size() > context.max_archive_bytes - got.bytes) {
      local_error = too_large_text(engine, context.max_archive_bytes);
      return false;
    }
    const char* data = block.data();
    std::size_t left = block.size();
    while (left > 0) {
      const ssize_t n = ::write(file.get(), data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        local_error = base::write_failure_text(errno, path, got.total);
        return false;
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    got.bytes += block.size();
    context.on_progress({std::string(engine), "downloading", got.bytes, got.total,
                         percent_of(got.bytes, got.total)});
    return true;
  };

  auto reply = client.send(request);
  if (refused_status) {
    return fail(
        fmt::format("Download failed for {}: HTTP {}", engine, net::status_text(*refused_status)));
  }
  if (local_error) return fail(*local_error);
  if (!reply) {
    if (!answered) {
      return fail(fmt::format("Download request failed for {}: {}", engine, reply.error().message));
    }
    return fail(fmt::format("Download stream error: {}", reply.error().message));
  }
  if (!file.valid()) {
    // An answer without a body still leaves an (empty) archive file.
    file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid()) return fail(errno_text());
  }
  if (::close(file.release()) != 0) return fail(errno_text());
  return got;
}

Result<fs::path> unpack_on_blocking_pool(std::string_view engine,
                                         const catalog::EngineArtifact& artifact,
                                         const fs::path& archive, const fs::path& engines_dir,
                                         const EngineInstallContext& context) {
  auto work = [&] {
    return install_engine_archive(engine, artifact, archive, engines_dir, context.archive);
  };
  if (!context.blocking_pool) return work();
  auto joined = context.blocking_pool->submit(work).wait();
  if (!joined) return fail(fmt::format("Engine install task failed: {}", joined.error()));
  return std::move(*joined);
}

}  // namespace

Result<engine::EngineStatus> run_engine_install(std::string_view engine,
                                                const EngineInstallContext& context) {
  const InstallCount counted(context.gate.engine_installs);
  ZTRY_VOID(handles::check_new_work_allowed(context.gate));
  const engine::InstallLockGuard lock =
      ZTRY(engine::acquire_install_lock(context.installing_engines, engine));
  const fs::path engines_dir = ZTRY(context.engines_dir());
  const catalog::RemoteManifest catalog = ZTRY(context.catalog());

  const catalog::EngineArtifact* artifact = engine == "pellum"   ? &catalog.engines.pellum
                                            : engine == "ffmpeg" ? &catalog.engines.ffmpeg
                                                                 : nullptr;
  if (!artifact) return fail(fmt::format("Unknown engine: {}", engine));
  if (!catalog::offers_download(*artifact)) {
    return fail(fmt::format(
        "No managed {0} build is offered for Linux. Install the system's {0} (sudo apt install "
        "{0}) and check again.",
        engine));
  }
  const std::string& app_version = context.app_version;
  if (engine == "pellum") {
    const bool compatible =
        ZTRY(engine::check_compatible_app_range(app_version, artifact->compatible_app_range));
    if (!compatible) {
      return fail(fmt::format(
          "Pinned pellum {} is incompatible with app version {}. Please update the app first.",
          artifact->version, app_version));
    }
  }
  const auto installed = engine::read_installed_version(engines_dir, catalog.engines, engine);
  if (installed.version && installed.program_found &&
      !engine::compare_versions(*installed.version, artifact->version)) {
    return fail(fmt::format("{} {} is already up to date", engine, *installed.version));
  }
  // The version names files and folders in the engines folder.
  if (!engine::engine_build_dir(engines_dir, engine, artifact->version)) {
    return fail(invalid_version_text(engine, artifact->version));
  }
  {
    std::error_code ec;
    fs::create_directories(engines_dir, ec);
    if (ec) return fail(fmt::format("Cannot create engines dir: {}", ec.message()));
  }
  const fs::path archive = engines_dir / fmt::format("{}-{}.zip.part", engine, artifact->version);
  auto emit = [&](std::string stage, std::uint64_t bytes, std::optional<std::uint64_t> total,
                  double percent) {
    context.on_progress({std::string(engine), std::move(stage), bytes, total, percent});
  };
  emit("downloading", 0, std::nullopt, 0.0);

  std::optional<std::uint32_t> cuda_major;
  if (!artifact->variants.empty()) {
    const system::GpuInfo gpu = context.detect_gpu();
    if (gpu.cuda_driver_version) cuda_major = engine::driver_cuda_major(*gpu.cuda_driver_version);
  }
  const engine::EngineArchive chosen = engine::select_engine_variant(*artifact, cuda_major);
  const auto digest = catalog::expected_digest(chosen.sha256);
  if (!digest && !is_https(chosen.url)) {
    return fail(fmt::format(
        "The {} archive {} has no SHA-256 digest in the catalogue and is not served over HTTPS, "
        "so it was not installed.",
        engine, chosen.url));
  }

  clear_install_leftovers(engines_dir, engine);
  // Whatever happens from here on, the archive does not outlive the install.
  PartFile part(archive);
  const Download got = ZTRY(download_archive(engine, chosen.url, archive, context));
  if (digest) {
    emit("verifying", got.bytes, got.total, 100.0);
    const std::string actual = ZTRY(base::sha256_file_hex(archive));
    if (!base::ascii_iequals(actual, *digest)) {
      return fail(
          fmt::format("SHA256 mismatch for {}: expected {}, got {}", engine, *digest, actual));
    }
  }
  emit("extracting", got.bytes, got.total, 100.0);
  auto unpacked = unpack_on_blocking_pool(engine, *artifact, archive, engines_dir, context);
  part.remove();
  if (!unpacked) return fail(unpacked.error());
  emit("complete", got.bytes, got.total, 100.0);
  return engine::build_engine_status(engines_dir, catalog, app_version);
}

}  // namespace zorvane::installer
