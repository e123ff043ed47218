// Running as if on a chosen machine.
//
// The GPU probe loads libnvidia-ml.so.1 through the dynamic loader; a test
// program that puts ZORVANE_USE_FAKE_GPU_LIBRARY() at namespace scope in one
// of its files is re-executed at start-up with the stand-in library
// (tests/support/fake_nvml) first on LD_LIBRARY_PATH, so the probe's real
// code path meets a GPU the test describes. Without a ScopedFakeMachine the
// stand-in behaves like a machine whose NVIDIA driver is not loaded.
//
// Child processes (the command runner) get the same machine through
// fake_machine_environment().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::testing {

struct FakeGpuDevice {
  std::string name = "NVIDIA GeForce RTX 4090";
  std::optional<std::uint64_t> vram_total_mb = 24564;
  std::optional<std::uint64_t> vram_free_mb = 23000;
  std::optional<std::string> compute = "8.9";  // "major.minor"
  std::optional<unsigned> temperature_c = 45;
  std::vector<std::string> failing;  // entry points that fail for this device
};

struct FakeMachine {
  bool driver_loaded = true;  // false: the library does not initialise
  std::optional<std::string> driver_version = "572.16";
  std::optional<int> cuda_version = 12080;
  std::vector<FakeGpuDevice> devices;
  std::vector<std::string> failing;  // entry points that fail for every device
  std::filesystem::path call_log;    // when set, the library appends each call's name

  // RAM as /proc/meminfo would report it; none: the real machine's figures.
  std::optional<std::uint64_t> ram_total_mb;
  std::uint64_t ram_available_mb = 0;
  std::uint64_t swap_total_mb = 0;
  std::uint64_t swap_free_mb = 0;

  FakeMachine& with_ram(std::uint64_t total_mb, std::uint64_t available_mb);

  // One machine per hardware tier, each with a current driver.
  static FakeMachine tier_s();     // 24 GB Ada card, 64 GB RAM
  static FakeMachine tier_a();     // 12 GB Ada card, 32 GB RAM
  static FakeMachine tier_b();     // 8 GB Ampere card, 32 GB RAM
  static FakeMachine tier_c();     // 6 GB Ampere laptop card, 16 GB RAM
  static FakeMachine blackwell();  // 32 GB compute 12.0 card, 64 GB RAM
  static FakeMachine no_gpu();     // no NVIDIA driver
};

// The folder holding the stand-in libnvidia-ml.so.1.
std::filesystem::path fake_gpu_library_dir();

// Environment entries that make a child process see `machine`: the stand-in
// first on LD_LIBRARY_PATH, its readings and, when the machine sets RAM, a
// meminfo file written into `scratch_dir`.
std::vector<std::pair<std::string, std::string>> fake_machine_environment(
    const FakeMachine& machine, const std::filesystem::path& scratch_dir);

// Makes this process look like `machine` until destroyed, then restores the
// previous environment. REQUIRES: the program uses
// ZORVANE_USE_FAKE_GPU_LIBRARY(); no other thread probes meanwhile.
class ScopedFakeMachine {
 public:
  explicit ScopedFakeMachine(const FakeMachine& machine);

 private:
  TempDir scratch_;
  ScopedEnv env_;
};

// Re-executes the program with the stand-in first on LD_LIBRARY_PATH unless
// it is there already. Always returns true (for the macro below).
bool use_fake_gpu_library();

}  // namespace zorvane::testing

#define ZORVANE_USE_FAKE_GPU_LIBRARY()                                  \
  [[maybe_unused]] static const bool zorvane_fake_gpu_library_in_use_ = \
      ::zorvane::testing::use_fake_gpu_library()
