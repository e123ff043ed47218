// The NVIDIA management library, loaded at run time.
//
// The library is opened by its soname through the dynamic loader's standard
// search (LD_LIBRARY_PATH, the loader cache, the system folders), so a test
// can put a stand-in first on LD_LIBRARY_PATH. Only the handful of entry
// points below are used; they are declared here by us. An entry point the
// library does not export behaves as a failing query.
//
// Not thread-safe per object; open one session per probe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zorvane::platform::nvml {

inline constexpr const char* kLibraryName = "libnvidia-ml.so.1";

// Opaque device handle handed out by the library.
using Device = struct DeviceOpaque*;

struct DeviceMemory {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t used_bytes = 0;
};

struct ComputeCapability {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

// One loaded and initialised library. Destruction shuts the library down and
// unloads it.
class Session {
 public:
  // Loads `library_name` and initialises it; nullptr when the library cannot
  // be loaded or its initialisation fails (then it is unloaded again).
  static std::unique_ptr<Session> open(const char* library_name = kLibraryName);

  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Raw bytes up to the first NUL; no encoding check.
  std::optional<std::string> driver_version() const;
  // 1000 x major + 10 x minor, as the library reports it.
  std::optional<int> cuda_driver_version() const;
  std::optional<unsigned> device_count() const;
  std::optional<Device> device_by_index(unsigned index) const;
  // Raw bytes up to the first NUL; no encoding check.
  std::optional<std::string> device_name(Device device) const;
  std::optional<DeviceMemory> device_memory(Device device) const;
  std::optional<ComputeCapability> compute_capability(Device device) const;
  // Core (GPU die) sensor, whole degrees Celsius.
  std::optional<unsigned> temperature_c(Device device) const;

  struct EntryPoints;

 private:
  Session(void* handle, std::unique_ptr<EntryPoints> entry);
  void* handle_;
  std::unique_ptr<EntryPoints> entry_;
};

}  // namespace zorvane::platform::nvml
