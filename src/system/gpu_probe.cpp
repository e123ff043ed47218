#include "system/gpu_probe.h"

#include "base/trim.h"
#include "base/utf8.h"
#include "platform/nvml.h"

#include <mutex>

namespace zorvane::system {
namespace {

using platform::nvml::Session;

GpuInfo no_gpu_record(std::string driver_version, std::optional<std::string> cuda_version) {
  GpuInfo info;
  info.name = "No NVIDIA GPU detected";
  info.driver_version = std::move(driver_version);
  info.cuda_driver_version = std::move(cuda_version);
  info.arch_tag = "unsupported";
  return info;
}

std::optional<std::string> utf8_text(std::optional<std::string> raw) {
  if (!raw || !base::is_valid_utf8(*raw)) return std::nullopt;
  return raw;
}

// Driver text before its first ".", trimmed, as an unsigned 32-bit decimal
// with one optional leading "+". Drivers 570 and newer carry CUDA 12.8.
bool driver_major_supports_cuda128(std::string_view driver) {
  const auto major = base::parse_u32(base::trim_whitespace(driver.substr(0, driver.find('.'))));
  return major && *major >= 570;
}

std::optional<GpuInfo> device_record(const Session& nvml, unsigned index,
                                     const std::string& driver_version,
                                     const std::optional<std::string>& cuda_version,
                                     bool supports_cuda128) {
  const auto device = nvml.device_by_index(index);
  if (!device) return std::nullopt;
  GpuInfo info;
  info.detected = true;
  info.name = utf8_text(nvml.device_name(*device)).value_or("NVIDIA GPU");
  if (const auto memory = nvml.device_memory(*device)) {
    info.vram_total_mb = memory->total_bytes >> 20;
    info.vram_used_mb = memory->used_bytes >> 20;
    info.vram_free_mb = memory->free_bytes >> 20;
  }
  if (const auto capability = nvml.compute_capability(*device)) {
    info.compute_major = capability->major;
    info.compute_minor = capability->minor;
  }
  info.arch_tag = "sm_" + std::to_string(info.compute_major) + std::to_string(info.compute_minor);
  info.temperature_c = nvml.temperature_c(*device);
  info.supports_pellum_arch =
      info.compute_major >= 9 || (info.compute_major == 8 && info.compute_minor >= 6);
  info.supports_cuda128 = supports_cuda128;
  info.driver_version = driver_version;
  info.cuda_driver_version = cuda_version;
  return info;
}

}  // namespace

namespace {

GpuInfo gpu_record(const Session* nvml);

// The reading of one opened library. nullopt when the session has stopped
// answering (it cannot count its devices), so that the caller may open a
// fresh one.
std::optional<GpuInfo> read_session(const Session& nvml) {
  if (!nvml.device_count()) return std::nullopt;
  return gpu_record(&nvml);
}

}  // namespace

GpuInfo detect_gpu() {
  // One library session for the program's life: with a real driver the
  // library's initialisation can take milliseconds, and telemetry probes
  // every two seconds. A session that stops answering (driver reloaded,
  // GPU lost) is replaced once per probe. The session is never closed: it
  // ends with the process, after which no probe thread can still use it.
  static std::mutex lock;
  static Session* kept = nullptr;
  std::lock_guard guard(lock);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!kept) kept = Session::open(platform::nvml::kLibraryName).release();
    if (!kept) return gpu_record(nullptr);
    if (auto info = read_session(*kept)) return *info;
    if (attempt == 0) {
      delete kept;
      kept = nullptr;
    }
  }
  // A fresh session that cannot count its devices either: what it can
  // still tell (the driver versions) and no GPU.
  return gpu_record(kept);
}

GpuInfo detect_gpu_from_library(const char* library_name) {
  const auto nvml = Session::open(library_name);
  return gpu_record(nvml.get());
}

namespace {

GpuInfo gpu_record(const Session* session) {
  if (!session) return no_gpu_record("N/A", std::nullopt);
  const Session* nvml = session;

  const std::string driver_version = utf8_text(nvml->driver_version()).value_or("unknown");

  std::optional<std::string> cuda_version;
  bool supports_cuda128 = false;
  if (const auto v = nvml->cuda_driver_version()) {
    const int major = *v / 1000;
    const int minor = (*v % 1000) / 10;
    cuda_version = std::to_string(major) + "." + std::to_string(minor);
    supports_cuda128 = *v >= 12080;
  } else {
    supports_cuda128 = driver_major_supports_cuda128(driver_version);
  }

  std::optional<GpuInfo> chosen;
  const unsigned count = nvml->device_count().value_or(0);
  for (unsigned index = 0; index < count; ++index) {
    auto record = device_record(*nvml, index, driver_version, cuda_version, supports_cuda128);
    if (record && (!chosen || record->vram_total_mb > chosen->vram_total_mb)) {
      chosen = std::move(record);
    }
  }
  if (chosen) return *chosen;
  return no_gpu_record(driver_version, cuda_version);
}

}  // namespace

}  // namespace zorvane::system
