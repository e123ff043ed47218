// What the application updater asks of its updater component: whether a
// newer release exists, its package (downloaded and verified against its
// Minisign signature), and the hand-over to that package. The Linux
// component is in linux_updater.h; tests put stand-ins in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/try.h"
#include "json/json.h"

namespace zorvane::updater {

// A release as the component found it.
struct ReleaseHandle {
  std::string version;
  std::optional<std::string> notes;
  std::optional<json::DateTime> date;
  std::string url;                      // the package
  std::string signature;                // Base64 of the package's Minisign signature file
  std::optional<std::uint64_t> size{};  // the package's size, when announced
};

// A downloaded, verified package: a file that goes when its last handle
// does (failures to remove it ignored).
class PackageFile {
 public:
  explicit PackageFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PackageFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Shared between the service and an install.
using UpdatePackage = std::shared_ptr<const PackageFile>;

class UpdaterComponent {
 public:
  virtual ~UpdaterComponent() = default;

  // No release when the running version is current.
  virtual Result<std::optional<ReleaseHandle>> check() = 0;

  // Called for each chunk with its length and the declared total length.
  using Progress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
  virtual Result<UpdatePackage> download(const ReleaseHandle& release,
                                         const Progress& progress) = 0;

  // Runs the before-exit action and hands over to the package; a return
  // means the hand-over did not happen (success: it finished without
  // starting the new program).
  virtual Status install(const ReleaseHandle& release, const PackageFile& package) = 0;
};

// What building a component is given.
struct UpdaterComponentSettings {
  std::string endpoint;    // the release description's address
  std::string public_key;  // Base64 of the Minisign public-key file
  std::string current_version;
  std::chrono::seconds request_timeout{30};
  std::chrono::seconds connect_timeout{15};  // configure_update_client
  std::chrono::seconds overall_timeout{60};  // configure_update_client
  std::function<void()> before_exit;
};

using UpdaterComponentFactory =
    std::function<Result<std::unique_ptr<UpdaterComponent>>(const UpdaterComponentSettings&)>;

}  // namespace zorvane::updater
