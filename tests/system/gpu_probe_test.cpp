/*
 * Checks the GPU probe against a fake NVML library whose answers are set by a FakeMachine. The
 * probe() helper puts a machine in place for the span of one detect_gpu() call, while the library
 * session the probe opened lives on between calls and so between tests. Tests that compare the
 * call log therefore call start_without_a_kept_session() first. The other cases compare the
 * returned GpuInfo with the machine's settings and with the fallbacks used when a query fails.
 */
#include "system/gpu_probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/fake_gpu.h"
#include "support/temp_dir.h"

ZORVANE_USE_FAKE_GPU_LIBRARY();

namespace zorvane {
namespace {

using testing::FakeGpuDevice;
using testing::FakeMachine;
using testing::ScopedFakeMachine;

// The result is built before scoped is destroyed, so the whole detection runs with machine in
// place.
system::GpuInfo probe(const FakeMachine& machine) {
  ScopedFakeMachine scoped(machine);
  return system::detect_gpu();
}

// Leaves the other settings at FakeMachine's defaults, which report driver 572.16 and CUDA 12.8.
FakeMachine one_device(FakeGpuDevice device) {
  FakeMachine machine;
  machine.devices = {std::move(device)};
  return machine;
}

// The probe keeps its library session for the process's life, so a test
// that counts the library's calls first lets any session an earlier test
// left stop answering: the probe then drops it, and no fresh one opens.
void start_without_a_kept_session() {
  FakeMachine gone;
  // Two settings cover two steps: the failing count query ends a kept session, and the unloaded
  // driver makes the nvmlInit_v2 that follows fail.
  gone.driver_loaded = false;
  gone.failing = {"nvmlDeviceGetCount_v2"};
  (void)probe(gone);
}

// Expected both when the library cannot be opened and when it does not initialise. Fields not set
// here keep GpuInfo's defaults.
system::GpuInfo no_library_record() {
  system::GpuInfo info;
  info.name = "No NVIDIA GPU detected";
  info.driver_version = "N/A";
  info.arch_tag = "unsupported";
  return info;
}

TEST(GpuProbe, AbsentLibraryGivesTheNoLibraryRecord) {
  EXPECT_EQ(system::detect_gpu_from_library("libzorvane-absent-nvml.so.1"), no_library_record());
}

TEST(GpuProbe, DriverThatDoesNotInitialiseIsQueriedNoFurther) {
  testing::TempDir dir;
  const auto log = dir.path() / "nvml-no-driver.log";
  FakeMachine machine = FakeMachine::tier_s();
  machine.driver_loaded = false;
  machine.call_log = log;
  // Must come before the logged probe, since a kept session would be reused and nvmlInit_v2 not
  // called.
  start_without_a_kept_session();
  EXPECT_EQ(probe(machine), no_library_record());
  std::ifstream in(log);
  // Comparing the entire log shows that neither a device query nor nvmlShutdown follows the failed
  // nvmlInit_v2.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "nvmlInit_v2\n");
}

TEST(GpuProbe, LibraryWithoutDeviceKeepsTheDriverVersions) {
  FakeMachine machine;
  const system::GpuInfo gpu = probe(machine);
  EXPECT_FALSE(gpu.detected);
  EXPECT_EQ(gpu.name, "No NVIDIA GPU detected");
  EXPECT_EQ(gpu.arch_tag, "unsupported");
  EXPECT_EQ(gpu.driver_version, "572.16");
  EXPECT_EQ(gpu.cuda_driver_version, "12.8");
  // False in spite of CUDA 12.8: without a device the flag is not derived from the version.
  EXPECT_FALSE(gpu.supports_cuda128);
  EXPECT_EQ(gpu.vram_total_mb, 0u);

  machine = FakeMachine::tier_s();
  // A failing count query ends in "not detected" although tier_s has a device.
  machine.failing = {"nvmlDeviceGetCount_v2"};
  EXPECT_FALSE(probe(machine).detected);
}

TEST(GpuProbe, ReadsEveryFieldOfADevice) {
  const system::GpuInfo gpu = probe(FakeMachine::tier_s());
  system::GpuInfo expected;
  expected.detected = true;
  expected.name = "NVIDIA GeForce RTX 4090";
  expected.driver_version = "572.16";
  expected.cuda_driver_version = "12.8";
  expected.compute_major = 8;
  expected.compute_minor = 9;
  expected.arch_tag = "sm_89";
  expected.vram_total_mb = 24564;
  // The total less the free memory: 24564 - 23000 = 1564.
  expected.vram_used_mb = 1564;
  expected.vram_free_mb = 23000;
  expected.temperature_c = 45;
  expected.supports_pellum_arch = true;
  expected.supports_cuda128 = true;
  EXPECT_EQ(gpu, expected);
}

TEST(GpuProbe, KeepsOneLibrarySessionAndReopensOneThatStopsAnswering) {
  testing::TempDir dir;
  const auto log = dir.path() / "nvml-calls.log";
  auto calls = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto count = [](const std::string& text, std::string_view call) {
    size_t n = 0;
    for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) ++n;
    return n;
  };
  FakeMachine machine = FakeMachine::tier_s();
  machine.call_log = log;
  start_without_a_kept_session();
  EXPECT_TRUE(probe(machine).detected);
  EXPECT_TRUE(probe(machine).detected);
  // The log grows across probes, so these counts are running totals: two probes so far, one
  // nvmlInit_v2.
  EXPECT_EQ(count(calls(), "nvmlInit_v2"), 1u) << calls();
  EXPECT_EQ(count(calls(), "nvmlShutdown"), 0u) << calls();

  // The driver goes away under a kept session: the probe closes it and
  // tries a fresh one, which does not initialise.
  machine.driver_loaded = false;
  machine.failing = {"nvmlDeviceGetCount_v2"};
  EXPECT_FALSE(probe(machine).detected);
  // The second nvmlInit_v2 is the failed reopening. It left no session to close, hence a single
  // nvmlShutdown here and a third nvmlInit_v2 in the next step.
  EXPECT_EQ(count(calls(), "nvmlInit_v2"), 2u) << calls();
  EXPECT_EQ(count(calls(), "nvmlShutdown"), 1u) << calls();

  // Back again: the next probe opens a session and reads the GPU.
  machine.driver_loaded = true;
  machine.failing = {};
  EXPECT_TRUE(probe(machine).detected);
  EXPECT_EQ(count(calls(), "nvmlInit_v2"), 3u) << calls();
}

TEST(GpuProbe, ChoosesTheDeviceWithTheMostMemory) {
  FakeMachine machine;
  machine.devices = {FakeGpuDevice{"small", 8192, 8000, "8.6", 40, {}},
                     FakeGpuDevice{"large", 24576, 20000, "8.9", 40, {}}};
  EXPECT_EQ(probe(machine).name, "large");

  // On equal memory the earlier index wins, so a later device needs strictly more memory to be
  // chosen.
  machine.devices = {FakeGpuDevice{"first", 8192, 8000, "8.6", 40, {}},
                     FakeGpuDevice{"second", 8192, 8000, "8.6", 40, {}}};
  EXPECT_EQ(probe(machine).name, "first");

  // A device whose handle cannot be had is passed over, and the search goes on with the next one.
  machine.devices[0].failing = {"nvmlDeviceGetHandleByIndex_v2"};
  EXPECT_EQ(probe(machine).name, "second");
}

TEST(GpuProbe, CudaVersionAndItsSupportFlag) {
  struct Case {
    int version;
    const char* text;
    bool supported;
  };
  // NVML encodes the version as major * 1000 + minor * 10: 12080 / 1000 gives 12 and 12080 % 1000
  // / 10 gives 8, hence "12.8". The flag holds from 12.8 up, so 12060 fails and 13000 passes.
  for (const Case& c : {Case{12080, "12.8", true}, Case{12060, "12.6", false},
                        Case{13000, "13.0", true}, Case{12090, "12.9", true}}) {
    FakeMachine machine = FakeMachine::tier_b();
    machine.driver_version = "500.01";  // the integer alone decides
    machine.cuda_version = c.version;
    const system::GpuInfo gpu = probe(machine);
    EXPECT_EQ(gpu.cuda_driver_version, c.text) << c.version;
    EXPECT_EQ(gpu.supports_cuda128, c.supported) << c.version;
  }
}

TEST(GpuProbe, WithoutTheCudaQueryTheDriverMajorDecides) {
  struct Case {
    std::optional<std::string> driver;
    const char* reported;
    bool supported;
  };
  // The number before the dot has to reach 570. A leading space and plus sign are accepted, giving
  // 575, while the v in "v572.16" leaves no number to read, so the flag is false though the text
  // is still reported. Bytes that are not UTF-8 are replaced by "unknown".
  for (const Case& c :
       {Case{"570.00", "570.00", true}, Case{"569.99", "569.99", false}, Case{"572", "572", true},
        Case{" +575.1", " +575.1", true}, Case{"v572.16", "v572.16", false},
        Case{"\xff\xfe", "unknown", false}, Case{std::nullopt, "unknown", false}}) {
    FakeMachine machine = FakeMachine::tier_b();
    machine.driver_version = c.driver;
    // An empty cuda_version makes the version query fail, which brings in the driver rule.
    machine.cuda_version.reset();
    const system::GpuInfo gpu = probe(machine);
    EXPECT_EQ(gpu.driver_version, c.reported);
    EXPECT_EQ(gpu.cuda_driver_version, std::nullopt);
    EXPECT_EQ(gpu.supports_cuda128, c.supported) << c.reported;
  }
}

TEST(GpuProbe, ComputeCapabilityGivesArchTagAndSupport) {
  struct Case {
    std::optional<std::string> compute;
    const char* tag;
    bool supported;
  };
  // The tag joins major and minor without a separator, so 12.0 gives sm_120. Support starts at
  // 8.6, so 8.0 is too old although its major is also 8. A missing capability is tagged as 0.0
  // would be.
  for (const Case& c : {Case{"8.6", "sm_86", true}, Case{"8.0", "sm_80", false},
                        Case{"7.5", "sm_75", false}, Case{"9.0", "sm_90", true},
                        Case{"12.0", "sm_120", true}, Case{std::nullopt, "sm_00", false}}) {
    FakeGpuDevice device;
    device.compute = c.compute;
    const system::GpuInfo gpu = probe(one_device(device));
    EXPECT_EQ(gpu.arch_tag, c.tag);
    EXPECT_EQ(gpu.supports_pellum_arch, c.supported) << c.tag;
  }
}

TEST(GpuProbe, FailingDeviceQueriesFallBack) {
  FakeGpuDevice device;
  device.failing = {"nvmlDeviceGetName", "nvmlDeviceGetMemoryInfo", "nvmlDeviceGetTemperature"};
  const system::GpuInfo gpu = probe(one_device(device));
  EXPECT_TRUE(gpu.detected);
  EXPECT_EQ(gpu.name, "NVIDIA GPU");
  EXPECT_EQ(gpu.vram_total_mb, 0u);
  EXPECT_EQ(gpu.vram_used_mb, 0u);
  EXPECT_EQ(gpu.vram_free_mb, 0u);
  EXPECT_EQ(gpu.temperature_c, std::nullopt);

  // A fresh device drops the failing list; otherwise the failed name query would give the same
  // fallback and hide the length check.
  device = FakeGpuDevice{};
  device.name = std::string(96, 'x');  // does not fit the buffer with its terminator
  EXPECT_EQ(probe(one_device(device)).name, "NVIDIA GPU");
  device.name = "RTX \xc3";  // cut in the middle of a character
  EXPECT_EQ(probe(one_device(device)).name, "NVIDIA GPU");
}

TEST(GpuProbe, MissingEntryPointsBehaveAsFailingQueries) {
  // The machine itself could answer with the full tier_s record, so the fallbacks below come from
  // functions the partial library does not provide.
  ScopedFakeMachine scoped(FakeMachine::tier_s());
  const system::GpuInfo gpu = system::detect_gpu_from_library(ZORVANE_FAKE_NVML_PARTIAL_LIBRARY);
  EXPECT_TRUE(gpu.detected);
  EXPECT_EQ(gpu.name, "NVIDIA GPU");
  EXPECT_EQ(gpu.driver_version, "572.16");
  EXPECT_EQ(gpu.cuda_driver_version, std::nullopt);
  EXPECT_TRUE(gpu.supports_cuda128);  // from the driver's major version
  EXPECT_EQ(gpu.arch_tag, "sm_00");
  EXPECT_EQ(gpu.vram_total_mb, 0u);
  EXPECT_EQ(gpu.temperature_c, std::nullopt);
}

}  // namespace
}  // namespace zorvane
