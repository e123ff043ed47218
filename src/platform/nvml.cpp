/*
 * Loads the management library at run time and wraps its C functions in queries that return
 * optionals. Opening a session resolves the symbols into a table of function pointers and
 * initialises the library; the queries then go through that table. A missing symbol stays null and
 * is tested before the call, so an absent function and a failed one both give nullopt. Destroying
 * the session ends the library's use and unloads it.
 */
#include "platform/nvml.h"

#include <dlfcn.h>

#include <cstring>

namespace zorvane::platform::nvml {
namespace {

// The library's status type is a C enum; 0 means success.
using Status = int;
constexpr Status kSuccess = 0;

// The library's memory record (first version): three 64-bit byte counts.
struct RawMemory {
  // The library writes straight into this record, so field order and widths must match its own
  // declaration.
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

constexpr unsigned kDriverVersionBuffer = 80;
constexpr unsigned kDeviceNameBuffer = 96;
constexpr int kTemperatureSensorGpu = 0;

// Text from a fixed buffer the library filled: up to the first NUL, never
// past the end even when the library left no terminator.
std::string text_from_buffer(const char* buffer, std::size_t size) {
  // memchr is bounded by size, unlike strlen. For a buffer "ab\0x" of size 4 the result is "ab";
  // with no NUL it is the full 4 characters.
  const void* nul = std::memchr(buffer, '\0', size);
  return std::string(buffer, nul ? static_cast<const char*>(nul) - buffer : size);
}

}  // namespace

// The signatures must agree with the library's C functions: dlsym yields an untyped address, and
// neither compiler nor loader checks the cast.
struct Session::EntryPoints {
  Status (*init)() = nullptr;
  Status (*shutdown)() = nullptr;
  Status (*driver_version)(char*, unsigned) = nullptr;
  Status (*cuda_driver_version)(int*) = nullptr;
  Status (*device_count)(unsigned*) = nullptr;
  Status (*device_by_index)(unsigned, Device*) = nullptr;
  Status (*device_name)(Device, char*, unsigned) = nullptr;
  Status (*device_memory)(Device, RawMemory*) = nullptr;
  Status (*compute_capability)(Device, int*, int*) = nullptr;
  Status (*temperature)(Device, int, unsigned*) = nullptr;
};

namespace {

template <class Fn>
void resolve(void* handle, const char* symbol, Fn& slot) {
  // dlsym returns null for a symbol that is not exported, which leaves the slot null.
  slot = reinterpret_cast<Fn>(dlsym(handle, symbol));
}

}  // namespace

std::unique_ptr<Session> Session::open(const char* library_name) {
  // RTLD_NOW resolves undefined functions at load time, so an unusable library fails here rather
  // than in a later query. RTLD_LOCAL keeps its symbols out of the lookup for other libraries.
  void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto entry = std::make_unique<EntryPoints>();
  resolve(handle, "nvmlInit_v2", entry->init);
  resolve(handle, "nvmlShutdown", entry->shutdown);
  resolve(handle, "nvmlSystemGetDriverVersion", entry->driver_version);
  resolve(handle, "nvmlSystemGetCudaDriverVersion_v2", entry->cuda_driver_version);
  resolve(handle, "nvmlDeviceGetCount_v2", entry->device_count);
  resolve(handle, "nvmlDeviceGetHandleByIndex_v2", entry->device_by_index);
  resolve(handle, "nvmlDeviceGetName", entry->device_name);
  resolve(handle, "nvmlDeviceGetMemoryInfo", entry->device_memory);
  resolve(handle, "nvmlDeviceGetCudaComputeCapability", entry->compute_capability);
  resolve(handle, "nvmlDeviceGetTemperature", entry->temperature);
  // Initialisation is the one entry point that is mandatory. When it fails, the library is
  // unloaded without calling shutdown, as no session was established.
  if (!entry->init || entry->init() != kSuccess) {
    dlclose(handle);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<Session>(new Session(handle, std::move(entry)));
}

Session::Session(void* handle, std::unique_ptr<EntryPoints> entry)
    : handle_(handle), entry_(std::move(entry)) {}

Session::~Session() {
  // Shutdown must precede dlclose, because the pointer refers to code inside the library that is
  // about to be unloaded.
  if (entry_->shutdown) entry_->shutdown();
  dlclose(handle_);
}

std::optional<std::string> Session::driver_version() const {
  if (!entry_->driver_version) return std::nullopt;
  char buffer[kDriverVersionBuffer] = {};
  if (entry_->driver_version(buffer, sizeof buffer) != kSuccess) return std::nullopt;
  return text_from_buffer(buffer, sizeof buffer);
}

std::optional<int> Session::cuda_driver_version() const {
  int version = 0;
  // The null test comes first and short-circuits, so a missing entry point is never called. A
  // negative version is treated as a failed query; 12020 would mean 12.2.
  if (!entry_->cuda_driver_version || entry_->cuda_driver_version(&version) != kSuccess ||
      version < 0) {
    return std::nullopt;
  }
  return version;
}

std::optional<unsigned> Session::device_count() const {
  unsigned count = 0;
  if (!entry_->device_count || entry_->device_count(&count) != kSuccess) return std::nullopt;
  return count;
}

// The handle comes from the loaded library, so use it only while this session lives.
std::optional<Device> Session::device_by_index(unsigned index) const {
  Device device = nullptr;
  if (!entry_->device_by_index || entry_->device_by_index(index, &device) != kSuccess) {
    return std::nullopt;
  }
  return device;
}

std::optional<std::string> Session::device_name(Device device) const {
  if (!entry_->device_name) return std::nullopt;
  char buffer[kDeviceNameBuffer] = {};
  if (entry_->device_name(device, buffer, sizeof buffer) != kSuccess) return std::nullopt;
  return text_from_buffer(buffer, sizeof buffer);
}

std::optional<DeviceMemory> Session::device_memory(Device device) const {
  RawMemory raw{};
  if (!entry_->device_memory || entry_->device_memory(device, &raw) != kSuccess) {
    return std::nullopt;
  }
  return DeviceMemory{raw.total, raw.free, raw.used};
}

std::optional<ComputeCapability> Session::compute_capability(Device device) const {
  int major = 0;
  int minor = 0;
  // Negative parts are rejected before the unsigned casts, where -1 would turn into 4294967295. A
  // device reporting 8 and 6 yields {8, 6}.
  if (!entry_->compute_capability ||
      entry_->compute_capability(device, &major, &minor) != kSuccess || major < 0 || minor < 0) {
    return std::nullopt;
  }
  return ComputeCapability{static_cast<std::uint32_t>(major), static_cast<std::uint32_t>(minor)};
}

std::optional<unsigned> Session::temperature_c(Device device) const {
  unsigned celsius = 0;
  if (!entry_->temperature ||
      entry_->temperature(device, kTemperatureSensorGpu, &celsius) != kSuccess) {
    return std::nullopt;
  }
  return celsius;
}

}  // namespace zorvane::platform::nvml
