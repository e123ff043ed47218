// A stand-in for the NVIDIA management library, built as libnvidia-ml.so.1.
//
// Every reading comes from the environment at the moment of the call, so a
// test can change the machine between two probes:
//   ZORVANE_FAKE_NVML=1                 the library initialises (else it fails
//                                       as it does without a driver)
//   ZORVANE_FAKE_NVML_DRIVER            driver version text
//   ZORVANE_FAKE_NVML_CUDA              CUDA driver version integer (12080)
//   ZORVANE_FAKE_NVML_DEVICES           number of devices
//   ZORVANE_FAKE_NVML_GPU<i>_NAME       device name
//   ZORVANE_FAKE_NVML_GPU<i>_VRAM_TOTAL_MB, ..._VRAM_FREE_MB
//   ZORVANE_FAKE_NVML_GPU<i>_COMPUTE    compute capability "major.minor"
//   ZORVANE_FAKE_NVML_GPU<i>_TEMP_C     core temperature
//   ZORVANE_FAKE_NVML_FAIL              comma-separated entry points that fail
//   ZORVANE_FAKE_NVML_GPU<i>_FAIL       the same for one device
//   ZORVANE_FAKE_NVML_LOG               file that gets one line per call
// A reading that is not set makes its query fail.
//
// Built a second time with ZORVANE_FAKE_NVML_PARTIAL as a library that
// exports only initialisation, shutdown, the driver text, the device count
// and the device handles, as an older or broken library might.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kSuccess = 0;
constexpr int kInvalidArgument = 2;
constexpr int kNotSupported = 3;
constexpr int kInsufficientSize = 7;
constexpr int kDriverNotLoaded = 9;
constexpr int kUnknown = 999;

struct Memory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string device_key(std::uintptr_t index, const char* field) {
  return "ZORVANE_FAKE_NVML_GPU" + std::to_string(index) + "_" + field;
}

bool listed(const std::optional<std::string>& list, std::string_view name) {
  if (!list) return false;
  std::string_view rest = *list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

void log_call(const char* name) {
  const auto path = env("ZORVANE_FAKE_NVML_LOG");
  if (!path) return;
  if (std::FILE* file = std::fopen(path->c_str(), "a")) {
    std::fprintf(file, "%s\n", name);
    std::fclose(file);
  }
}

// Logs the call and tells whether the test asked for it to fail.
bool call_fails(const char* name) {
  log_call(name);
  return listed(env("ZORVANE_FAKE_NVML_FAIL"), name);
}

std::optional<unsigned long long> env_number(const std::string& name) {
  const auto text = env(name);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

// Handles are the device index plus one, so that none is null.
[[maybe_unused]] std::uintptr_t index_of(void* device) {
  return reinterpret_cast<std::uintptr_t>(device) - 1;
}

[[maybe_unused]] bool device_call_fails(void* device, const char* name) {
  if (call_fails(name)) return true;
  return listed(env(device_key(index_of(device), "FAIL")), name);
}

int copy_text(const std::string& text, char* out, unsigned length) {
  if (!out) return kInvalidArgument;
  if (text.size() + 1 > length) return kInsufficientSize;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return kSuccess;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int nvmlInit_v2() {
  if (call_fails("nvmlInit_v2")) return kUnknown;
  return env("ZORVANE_FAKE_NVML") == "1" ? kSuccess : kDriverNotLoaded;
}

__attribute__((visibility("default"))) int nvmlShutdown() {
  log_call("nvmlShutdown");
  return kSuccess;
}

__attribute__((visibility("default"))) int nvmlSystemGetDriverVersion(char* version,
                                                                      unsigned length) {
  if (call_fails("nvmlSystemGetDriverVersion")) return kUnknown;
  const auto text = env("ZORVANE_FAKE_NVML_DRIVER");
  if (!text) return kNotSupported;
  return copy_text(*text, version, length);
}

#ifndef ZORVANE_FAKE_NVML_PARTIAL
__attribute__((visibility("default"))) int nvmlSystemGetCudaDriverVersion_v2(int* version) {
  if (call_fails("nvmlSystemGetCudaDriverVersion_v2")) return kUnknown;
  const auto value = env_number("ZORVANE_FAKE_NVML_CUDA");
  if (!value || !version) return kNotSupported;
  *version = static_cast<int>(*value);
  return kSuccess;
}
#endif

__attribute__((visibility("default"))) int nvmlDeviceGetCount_v2(unsigned* count) {
  if (call_fails("nvmlDeviceGetCount_v2")) return kUnknown;
  if (!count) return kInvalidArgument;
  *count = static_cast<unsigned>(env_number("ZORVANE_FAKE_NVML_DEVICES").value_or(0));
  return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned index,
                                                                         void** device) {
  if (call_fails("nvmlDeviceGetHandleByIndex_v2")) return kUnknown;
  if (!device || index >= env_number("ZORVANE_FAKE_NVML_DEVICES").value_or(0)) {
    return kInvalidArgument;
  }
  if (listed(env(device_key(index, "FAIL")), "nvmlDeviceGetHandleByIndex_v2")) return kUnknown;
  *device = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index) + 1);
  return kSuccess;
}

#ifndef ZORVANE_FAKE_NVML_PARTIAL
__attribute__((visibility("default"))) int nvmlDeviceGetName(void* device, char* name,
                                                             unsigned length) {
  if (device_call_fails(device, "nvmlDeviceGetName")) return kUnknown;
  const auto text = env(device_key(index_of(device), "NAME"));
  if (!text) return kNotSupported;
  return copy_text(*text, name, length);
}
#endif

#ifndef ZORVANE_FAKE_NVML_PARTIAL
__attribute__((visibility("default"))) int nvmlDeviceGetMemoryInfo(void* device, Memory* memory) {
  if (device_call_fails(device, "nvmlDeviceGetMemoryInfo")) return kUnknown;
  const auto total = env_number(device_key(index_of(device), "VRAM_TOTAL_MB"));
  const auto free = env_number(device_key(index_of(device), "VRAM_FREE_MB"));
  if (!total || !free || !memory) return kNotSupported;
  memory->total = *total << 20;
  memory->free = *free << 20;
  memory->used = *free > *total ? 0 : (*total - *free) << 20;
  return kSuccess;
}
#endif

#ifndef ZORVANE_FAKE_NVML_PARTIAL
__attribute__((visibility("default"))) int nvmlDeviceGetCudaComputeCapability(void* device,
                                                                              int* major,
                                                                              int* minor) {
  if (device_call_fails(device, "nvmlDeviceGetCudaComputeCapability")) return kUnknown;
  const auto text = env(device_key(index_of(device), "COMPUTE"));
  if (!text || !major || !minor) return kNotSupported;
  if (std::sscanf(text->c_str(), "%d.%d", major, minor) != 2) return kNotSupported;
  return kSuccess;
}
#endif

#ifndef ZORVANE_FAKE_NVML_PARTIAL
__attribute__((visibility("default"))) int nvmlDeviceGetTemperature(void* device, int sensor,
                                                                    unsigned* celsius) {
  if (device_call_fails(device, "nvmlDeviceGetTemperature")) return kUnknown;
  const auto value = env_number(device_key(index_of(device), "TEMP_C"));
  if (sensor != 0 || !value || !celsius) return kNotSupported;
  *celsius = static_cast<unsigned>(*value);
  return kSuccess;
}
#endif

}  // extern "C"
