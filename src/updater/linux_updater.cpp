#include "updater/linux_updater.h"

#include <fmt/format.h>

#include "catalog/semver.h"
#include "net/http_client.h"
#include "updater/release_feed.h"

namespace zorvane::updater {
namespace {

// Packages are held in memory between download and install.
constexpr std::uint64_t kMaxPackageBytes = 2ull << 30;
constexpr std::uint64_t kMaxDescriptionBytes = 1u << 20;

class LinuxUpdater final : public UpdaterComponent {
 public:
  LinuxUpdater(UpdaterComponentSettings settings, ProgramLocation program, Relauncher relaunch)
      : settings_(std::move(settings)),
        program_(std::move(program)),
        relaunch_(std::move(relaunch)),
        client_({.user_agent = "Zorvane-AI-Studio/" + settings_.current_version,
                 .connect_timeout = settings_.connect_timeout,
                 .read_timeout = settings_.request_timeout,
                 .total_timeout = settings_.overall_timeout}) {}

  Result<std::optional<ReleaseHandle>> check() override {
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
    if (!catalog::is_version_below(settings_.current_version, release.version)) {
      return std::optional<ReleaseHandle>();
    }
    return std::optional(std::move(release));
  }

  Result<UpdatePackage> download(const ReleaseHandle& release, const Progress& progress) override {
    auto bytes = std::make_shared<std::string>();
    std::optional<std::uint64_t> total;
    std::optional<std::string> refused;
    net::Request request{.url = release.url};
    request.headers.push_back({"Accept", "application/octet-stream"});
    request.max_body_bytes = kMaxPackageBytes;
    request.on_head = [&](const net::Response& head) {
      if (head.status < 200 || head.status > 299) {
        refused =
            fmt::format("Download request failed with status: {}", net::status_text(head.status));
        return false;
      }
      total = head.content_length;
      return true;
    };
    request.on_body = [&](std::span<const char> piece) {
      bytes->append(piece.data(), piece.size());
      if (progress) progress(piece.size(), total);
      return true;
    };
    auto reply = client_.send(request);
    if (refused) return fail(*refused);
    if (!reply)
      return fail(
          fmt::format("GET {}: {}", net::without_query(release.url), reply.error().message));
    ZTRY_VOID(
        verify_update_package(*bytes, release, settings_.public_key, settings_.current_version));
    return UpdatePackage(std::move(bytes));
  }

  Status install(const ReleaseHandle& release, const std::string& package) override {
    // The bytes were verified when they arrived; checked again so that
    // nothing unverified is ever unpacked, whoever calls this.
    ZTRY_VOID(
        verify_update_package(package, release, settings_.public_key, settings_.current_version));
    return install_update_package(package, program_, settings_.before_exit, relaunch_);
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
        return std::make_unique<LinuxUpdater>(settings, program, relaunch);
      };
}

}  // namespace zorvane::updater
