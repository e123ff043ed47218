/*
 * Implements the updater component over HTTP: check fetches and parses the release description,
 * download streams the package into a file and verifies it, and install verifies it again before
 * unpacking. The factory at the end refuses to build a component without a public key. The HTTP
 * callbacks in download cannot return an error text themselves, so they leave it in a shared local
 * and stop the transfer.
 */
#include "updater/linux_updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "catalog/semver.h"
#include "net/http_client.h"
#include "updater/release_feed.h"

namespace zorvane::updater {
namespace {

constexpr std::uint64_t kMaxDescriptionBytes = 1u << 20;

// An announced size can only lower the limit: a larger or absent one gives kMaxPackageBytes.
std::uint64_t package_bound(const ReleaseHandle& release) {
  return std::min(release.size.value_or(kMaxPackageBytes), kMaxPackageBytes);
}

std::string too_large_text(const ReleaseHandle& release) {
  // A bound below the maximum can only come from release.size, so reading it here is valid.
  if (package_bound(release) < kMaxPackageBytes) {
    return fmt::format(
        "The update package is larger than the {} bytes its release description announces, so "
        "its download was stopped",
        *release.size);
  }
  return fmt::format("The update package is larger than {} MiB, so its download was stopped",
                     kMaxPackageBytes >> 20);
}

Status write_all(int fd, std::span<const char> piece) {
  const char* data = piece.data();
  std::size_t left = piece.size();
  // write may take only part of the piece or be interrupted by a signal, so the loop goes on from
  // where it stopped.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::generic_category().message(errno));
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

class LinuxUpdater final : public UpdaterComponent {
 public:
  // client_ is declared after settings_ and so is built from the stored member, not from the
  // parameter that has been moved away.
  LinuxUpdater(UpdaterComponentSettings settings, ProgramLocation program, Relauncher relaunch)
      : settings_(std::move(settings)),
        program_(std::move(program)),
        relaunch_(std::move(relaunch)),
        client_({.user_agent = "Zorvane-AI-Studio/" + settings_.current_version,
                 .connect_timeout = settings_.connect_timeout,
                 .read_timeout = settings_.request_timeout,
                 .total_timeout = settings_.overall_timeout}) {}

  Result<std::optional<ReleaseHandle>> check() override {
    // Checked before any request is sent.
    ZTRY_VOID(check_secure_endpoint(settings_.endpoint));
    net::Request request{.url = settings_.endpoint};
    request.max_body_bytes = kMaxDescriptionBytes;
    auto reply = client_.send(request);
    if (!reply) return fail(fmt::format("GET {}: {}", settings_.endpoint, reply.error().message));
    if (reply->status < 200 || reply->status > 299) {
      return fail(
          fmt::format("GET {}: HTTP {}", settings_.endpoint, net::status_text(reply->status)));
    }
    ReleaseHandle release = ZTRY(parse_release_description(reply->body));
    // An equal or older release is a success with no value: running 1.4.0 and being offered 1.4.0
    // or 1.3.0 means no update.
    if (!catalog::is_version_below(settings_.current_version, release.version)) {
      return std::optional<ReleaseHandle>();
    }
    return std::optional(std::move(release));
  }

  // Streams the package to a file beside the program folder (never whole
  // in memory), bounded by the announced size or kMaxPackageBytes, and
  // checks its signature there. Nothing is left behind on failure.
  Result<UpdatePackage> download(const ReleaseHandle& release, const Progress& progress) override {
    auto package = std::make_shared<const PackageFile>(ZTRY(create_package_file(program_.folder)));
    const int fd = ::open(package->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      return fail(
          fmt::format("{}: {}", package->path().string(), std::generic_category().message(errno)));
    }
    // Closes the file on every early return; -1 marks it as already closed.
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } file{fd};
    const std::uint64_t bound = package_bound(release);
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    // Set by a callback that stops the transfer.
    std::optional<std::string> refused;
    net::Request request{.url = release.url};
    request.headers.push_back({"Accept", "application/octet-stream"});
    request.on_head = [&](const net::Response& head) {
      // Refusing here keeps the body of an error reply out of the package file.
      if (head.status < 200 || head.status > 299) {
        refused =
            fmt::format("Download request failed with status: {}", net::status_text(head.status));
        return false;
      }
      total = head.content_length;
      // An early refusal when the length is known; the count in on_body covers a missing or wrong
      // length.
      if (total && *total > bound) {
        refused = too_large_text(release);
        return false;
      }
      return true;
    };
    request.on_body = [&](std::span<const char> piece) {
      // received never exceeds bound, so the subtraction cannot wrap, while adding the sizes
      // could. With a bound of 1000 and 900 received, a piece of 100 passes and one of 101 is
      // refused before it is written.
      if (piece.size() > bound - received) {
        refused = too_large_text(release);
        return false;
      }
      if (auto written = write_all(fd, piece); !written) {
        refused = fmt::format("{}: {}", package->path().string(), written.error());
        return false;
      }
      received += piece.size();
      if (progress) progress(piece.size(), total);
      return true;
    };
    auto reply = client_.send(request);
    // Looked at before the reply, so that the specific reason wins over whatever send reports for
    // a stopped transfer.
    if (refused) return fail(*refused);
    if (!reply)
      return fail(
          fmt::format("GET {}: {}", net::without_query(release.url), reply.error().message));
    // Taken out of the guard first, so the descriptor is not closed twice. It is closed by hand
    // because a delayed write error may show up only in close, and the guard would ignore it.
    const int closing = std::exchange(file.fd, -1);
    if (::close(closing) != 0) {
      return fail(
          fmt::format("{}: {}", package->path().string(), std::generic_category().message(errno)));
    }
    // Runs on the complete, closed file; only a package that passes is returned to the caller.
    ZTRY_VOID(verify_update_package(package->path(), release, settings_.public_key,
                                    settings_.current_version));
    return package;
  }

  Status install(const ReleaseHandle& release, const PackageFile& package) override {
    // The file was verified when it arrived; checked again so that nothing
    // unverified is ever unpacked, whoever calls this or changed the file.
    ZTRY_VOID(verify_update_package(package.path(), release, settings_.public_key,
                                    settings_.current_version));
    // The before-exit callback is handed on rather than run here, so a package that fails the
    // check above stops nothing.
    return install_update_package(package.path(), program_, settings_.before_exit, relaunch_);
  }

 private:
  UpdaterComponentSettings settings_;
  ProgramLocation program_;
  Relauncher relaunch_;
  net::Client client_;
};

}  // namespace

UpdaterComponentFactory linux_updater_factory(ProgramLocation program, Relauncher relaunch) {
  return
      [program = std::move(program), relaunch = std::move(relaunch)](
          const UpdaterComponentSettings& settings) -> Result<std::unique_ptr<UpdaterComponent>> {
        if (settings.public_key.empty()) {
          return fail("plugins.updater.pubkey is missing; updates cannot be verified");
        }
        // The factory can be called repeatedly, so program and relaunch are copied into each
        // component, not moved.
        return std::make_unique<LinuxUpdater>(settings, program, relaunch);
      };
}

}  // namespace zorvane::updater
