/*
 * Checks how GPU, memory and disk readings become a tier with its render limits, a list of issues
 * and a readiness grade. Records built by gpu(), ram() and roomy_disk() go straight into
 * safety_profile_for() or assess_readings(), so no hardware is read and limits can be tried one
 * megabyte apart. The last test goes the whole way through assess_hardware() on fake machines.
 * Issue lists are compared in order, so reordering the checks breaks these tests as surely as
 * changing a limit does.
 */
#include "system/hardware_assessment.h"

#include <gtest/gtest.h>

#include "support/fake_gpu.h"

namespace zorvane {
namespace {

// A detected GPU with a recent enough driver. The name stays the same whatever capability is asked
// for, which is why a 7.5 device appears as an RTX 4090 in the issue texts. vram_free defaults to
// 0, so used equals total; it must not exceed vram_total, or the unsigned difference wraps.
system::GpuInfo gpu(std::uint64_t vram_total, std::uint32_t major = 8, std::uint32_t minor = 9,
                    std::uint64_t vram_free = 0) {
  system::GpuInfo g;
  g.detected = true;
  g.name = "NVIDIA GeForce RTX 4090";
  g.driver_version = "572.16";
  g.cuda_driver_version = "12.8";
  g.compute_major = major;
  g.compute_minor = minor;
  g.arch_tag = "sm_" + std::to_string(major) + std::to_string(minor);
  g.vram_total_mb = vram_total;
  g.vram_free_mb = vram_free;
  g.vram_used_mb = vram_total - vram_free;
  // Repeats the probe's rule, 8.6 or newer, because no probe runs here to set the flag.
  g.supports_pellum_arch = major >= 9 || (major == 8 && minor >= 6);
  g.supports_cuda128 = true;
  return g;
}

// The commit limit and commit available copy the RAM figures. With the default of 20000 available,
// a total of 16384 gives used 0 through the guard, as the unsigned subtraction would otherwise
// wrap.
system::MemoryInfo ram(std::uint64_t total, std::uint64_t available = 20000) {
  return system::MemoryInfo{total, total > available ? total - available : 0, available, total,
                            available};
}

// The last member states outright that the disk has enough room; nothing here computes it from the
// 200 GB free.
system::DiskInfo roomy_disk() {
  return system::DiskInfo{"/home/u/.pellum/models", "/", 500, 200, true};
}

// Keeps the report's order, so comparisons also check which issue comes first.
std::vector<std::string> codes(const system::HardwareReport& report) {
  std::vector<std::string> out;
  for (const auto& issue : report.issues) out.push_back(issue.code);
  return out;
}

TEST(SafetyProfile, TierTable) {
  struct Case {
    std::uint64_t vram;
    std::uint64_t ram;
    system::HardwareTier tier;
  };
  // A tier needs enough of both VRAM and RAM. 24576 MB of VRAM with 27000 MB of RAM misses S on
  // RAM alone and drops to A, and 12288 with 21000 falls past B to C. Neighbouring rows pin exact
  // VRAM limits: 22000 against 21999 for S, 7500 against 7499 for B, 5600 against 5599 for C.
  for (const Case& c : {Case{24576, 32768, system::HardwareTier::TierS},
                        Case{24576, 27000, system::HardwareTier::TierA},
                        Case{22000, 28000, system::HardwareTier::TierS},
                        Case{21999, 28000, system::HardwareTier::TierA},
                        Case{11000, 22000, system::HardwareTier::TierA},
                        Case{12288, 21000, system::HardwareTier::TierC},
                        Case{8192, 32768, system::HardwareTier::TierB},
                        Case{7500, 22000, system::HardwareTier::TierB},
                        Case{7499, 65536, system::HardwareTier::TierC},
                        Case{7000, 65536, system::HardwareTier::TierC},
                        Case{5600, 65536, system::HardwareTier::TierC},
                        Case{5599, 65536, system::HardwareTier::Unsupported}}) {
    EXPECT_EQ(system::safety_profile_for(gpu(c.vram), ram(c.ram)).tier, c.tier)
        << c.vram << " MB VRAM, " << c.ram << " MB RAM";
  }
  // Ample memory does not help when the architecture is too old or no GPU was detected.
  EXPECT_EQ(system::safety_profile_for(gpu(24576, 7, 5), ram(65536)).tier,
            system::HardwareTier::Unsupported);
  EXPECT_EQ(system::safety_profile_for(system::GpuInfo{}, ram(65536)).tier,
            system::HardwareTier::Unsupported);
}

TEST(SafetyProfile, LimitsOfEachTier) {
  struct Case {
    system::GpuInfo gpu;
    system::MemoryInfo memory;
    std::uint32_t width, height, seconds;
    std::uint64_t min_free, floor, unload;
    bool vae_int8;
  };
  // The rows run from S through A, B and C to Unsupported. The free RAM needed to start does not
  // follow the tier order: B asks for 12288 MB, more than the 10240 of A and C. In each row the
  // critical floor is half of that start minimum.
  for (const Case& c : {
           Case{gpu(24576), ram(65536), 1280, 736, 15, 8192, 4096, 300, false},
           Case{gpu(12288), ram(32768), 960, 544, 15, 10240, 5120, 180, true},
           Case{gpu(8192), ram(32768), 832, 480, 12, 12288, 6144, 120, true},
           Case{gpu(6144), ram(16384), 640, 352, 10, 10240, 5120, 60, true},
           Case{system::GpuInfo{}, ram(65536), 0, 0, 0, 16000, 8000, 60, true},
       }) {
    const system::HardwareSafetyProfile p = system::safety_profile_for(c.gpu, c.memory);
    EXPECT_EQ(p.max_safe_width, c.width);
    EXPECT_EQ(p.max_safe_height, c.height);
    EXPECT_EQ(p.max_safe_seconds, c.seconds);
    EXPECT_EQ(p.min_free_ram_mb_to_start, c.min_free);
    EXPECT_EQ(p.critical_ram_floor_mb, c.floor);
    EXPECT_EQ(p.recommend_auto_unload_secs, c.unload);
    EXPECT_EQ(p.force_vae_int8, c.vae_int8) << system::tier_message_name(p.tier);
  }
}

TEST(SafetyProfile, DynamicVramBudget) {
  struct Case {
    std::uint64_t total, free, budget;
  };
  // Nonzero budgets in this table are multiples of 256. The budget is not simply the free memory
  // less a margin: 8188 total with 2000 free still gives 4608, more than is free. A total of 0
  // gives 5120, the same as a machine without a GPU, while 900 gives 0 rather than a wrapped
  // number.
  for (const Case& c :
       {Case{24564, 23000, 22016}, Case{8188, 7500, 6656}, Case{8188, 2000, 4608},
        Case{24576, 20000, 19200}, Case{0, 0, 5120}, Case{6000, 6000, 4864}, Case{900, 900, 0}}) {
    EXPECT_EQ(
        system::safety_profile_for(gpu(c.total, 8, 9, c.free), ram(65536)).dynamic_vram_budget_mb,
        c.budget)
        << c.total << "/" << c.free;
  }
}

TEST(SafetyProfile, EngineSwitches) {
  // 13000 MB is the last size with chunking on; one megabyte more turns it off.
  EXPECT_TRUE(system::safety_profile_for(gpu(13000), ram(65536, 40000)).enable_qkv_chunk_auto);
  EXPECT_FALSE(system::safety_profile_for(gpu(13001), ram(65536, 40000)).enable_qkv_chunk_auto);
  // Either reading is enough to turn preloading off: 17999 available is short although the total
  // of 32768 is fine, and 29999 total is short although 25000 is available. At exactly 30000 and
  // 18000 preloading stays on.
  EXPECT_TRUE(system::safety_profile_for(gpu(24576), ram(32768, 17999)).disable_preload_codecs);
  EXPECT_TRUE(system::safety_profile_for(gpu(24576), ram(29999, 25000)).disable_preload_codecs);
  EXPECT_FALSE(system::safety_profile_for(gpu(24576), ram(30000, 18000)).disable_preload_codecs);
  // An unsupported machine gets both whatever its readings.
  const auto unsupported = system::safety_profile_for(gpu(24576, 7, 5), ram(65536, 40000));
  EXPECT_TRUE(unsupported.disable_preload_codecs);
  EXPECT_TRUE(unsupported.enable_qkv_chunk_auto);

  // Compute major 12 gets Nvfp4 whatever the tier: 4096 MB of VRAM is too little for a supported
  // tier, yet the variant is the same as with 32607.
  EXPECT_EQ(system::safety_profile_for(gpu(32607, 12, 0), ram(65536)).recommended_quant,
            catalog::QuantVariant::Nvfp4);
  EXPECT_EQ(system::safety_profile_for(gpu(4096, 12, 0), ram(8192)).recommended_quant,
            catalog::QuantVariant::Nvfp4);
  EXPECT_EQ(system::safety_profile_for(gpu(24576, 8, 9), ram(65536)).recommended_quant,
            catalog::QuantVariant::Int4);
}

TEST(Assessment, IssuesAndGrade) {
  // The helper fills in a working CUDA version, so both the flag and the version are cleared by
  // hand to describe a driver that is too old.
  system::GpuInfo old_driver = gpu(12288);
  old_driver.supports_cuda128 = false;
  old_driver.cuda_driver_version.reset();
  // 34 GB is one below the 35 GB that the issue text recommends.
  const system::DiskInfo low_disk{"/m", "/", 100, 34, false};
  struct Case {
    const char* label;
    system::GpuInfo gpu;
    system::MemoryInfo memory;
    system::DiskInfo disk;
    std::vector<std::string> codes;
    system::ReadinessGrade grade;
  };
  // The gravest issue decides the grade: unsupported hardware first, then the driver, then the
  // warnings. A machine with no GPU gets no architecture, VRAM or driver issue on top of
  // NO_NVIDIA_GPU, though those fields are unset too; RAM and disk are still checked. An old
  // architecture with 6144 MB yields one issue, with 4096 MB two.
  const std::vector<Case> cases = {
      {"ready", gpu(24576), ram(65536), roomy_disk(), {}, system::ReadinessGrade::Ready},
      {"no gpu",
       system::GpuInfo{},
       ram(65536),
       roomy_disk(),
       {"NO_NVIDIA_GPU"},
       system::ReadinessGrade::Unsupported},
      {"no gpu, small machine",
       system::GpuInfo{},
       ram(16384),
       low_disk,
       {"NO_NVIDIA_GPU", "TIGHT_SYSTEM_RAM", "LOW_DISK_SPACE"},
       system::ReadinessGrade::Unsupported},
      {"turing",
       gpu(6144, 7, 5),
       ram(65536),
       roomy_disk(),
       {"UNSUPPORTED_GPU_ARCH"},
       system::ReadinessGrade::Unsupported},
      {"small turing",
       gpu(4096, 7, 5),
       ram(65536),
       roomy_disk(),
       {"UNSUPPORTED_GPU_ARCH", "LOW_VRAM"},
       system::ReadinessGrade::Unsupported},
      {"ampere 5599",
       gpu(5599, 8, 6),
       ram(65536),
       roomy_disk(),
       {"LOW_VRAM"},
       system::ReadinessGrade::Unsupported},
      {"ampere 5600", gpu(5600, 8, 6), ram(65536), roomy_disk(), {}, system::ReadinessGrade::Ready},
      {"old driver beats warnings",
       old_driver,
       ram(16384),
       low_disk,
       {"OLD_NVIDIA_DRIVER", "TIGHT_SYSTEM_RAM", "LOW_DISK_SPACE"},
       system::ReadinessGrade::NeedsDriverUpdate},
      {"tight ram",
       gpu(24576),
       ram(16384),
       roomy_disk(),
       {"TIGHT_SYSTEM_RAM"},
       system::ReadinessGrade::ReadyWithCaution},
      {"ram 20000 is enough",
       gpu(24576),
       ram(20000),
       roomy_disk(),
       {},
       system::ReadinessGrade::Ready},
      {"low disk",
       gpu(24576),
       ram(65536),
       low_disk,
       {"LOW_DISK_SPACE"},
       system::ReadinessGrade::ReadyWithCaution},
  };
  for (const Case& c : cases) {
    const system::HardwareReport report = system::assess_readings(c.gpu, c.memory, c.disk);
    EXPECT_EQ(codes(report), c.codes) << c.label;
    EXPECT_EQ(report.grade, c.grade) << c.label;
  }
}

TEST(Assessment, IssueTexts) {
  system::GpuInfo old_driver = gpu(12288);
  old_driver.driver_version = "566.36";
  old_driver.cuda_driver_version.reset();
  old_driver.supports_cuda128 = false;
  // The indexes below rely on the order driver, RAM, disk. 16384 MB / 1024 is printed as 16.0, and
  // the missing CUDA version as "unknown".
  const auto driver = system::assess_readings(old_driver, ram(16384),
                                              system::DiskInfo{"/m", "/mnt/data", 100, 3, false});
  ASSERT_EQ(driver.issues.size(), 3u);
  EXPECT_EQ(
      driver.issues[0],
      (system::PreflightIssue{"OLD_NVIDIA_DRIVER", "error", "preflight.issue.oldDriver",
                              "Driver 566.36 (CUDA unknown). Please update to NVIDIA Driver 570+ "
                              "(CUDA 12.8+).",
                              "https://www.nvidia.com/en-us/drivers/"}));
  EXPECT_EQ(driver.issues[1], (system::PreflightIssue{
                                  "TIGHT_SYSTEM_RAM", "warning", "preflight.issue.tightRam",
                                  "System RAM is 16.0 GB. 32 GB is recommended for smooth hugepage "
                                  "streaming. Quick Mode will apply safe caps.",
                                  std::nullopt}));
  // The text names the mount point /mnt/data, not the target folder /m.
  EXPECT_EQ(
      driver.issues[2],
      (system::PreflightIssue{"LOW_DISK_SPACE", "warning", "preflight.issue.lowDisk",
                              "Drive /mnt/data has 3 GB free. Recommend at least 35 GB free (or "
                              "move models folder to another drive).",
                              std::nullopt}));

  // A 7.5 device with 4096 MB fails two separate checks, so the VRAM issue is reported even though
  // the architecture alone already rules the device out.
  const auto turing = system::assess_readings(gpu(4096, 7, 5), ram(65536), roomy_disk());
  ASSERT_EQ(turing.issues.size(), 2u);
  EXPECT_EQ(
      turing.issues[0],
      (system::PreflightIssue{"UNSUPPORTED_GPU_ARCH", "error", "preflight.issue.unsupportedArch",
                              "Detected NVIDIA GeForce RTX 4090 (sm_75). pellum requires Ampere "
                              "(RTX 30, sm_86) or newer.",
                              std::nullopt}));
  EXPECT_EQ(turing.issues[1],
            (system::PreflightIssue{"LOW_VRAM", "error", "preflight.issue.lowVram",
                                    "Detected 4096 MB VRAM. Minimum required is 6 GB VRAM.",
                                    std::nullopt}));

  const auto none = system::assess_readings(system::GpuInfo{}, ram(65536), roomy_disk());
  EXPECT_EQ(
      none.issues.at(0),
      (system::PreflightIssue{
          "NO_NVIDIA_GPU", "error", "preflight.issue.noNvidiaGpu",
          "ostrelle-ai/pellum requires an NVIDIA RTX 30/40/50 GPU (CUDA 12.8+).", std::nullopt}));
  EXPECT_EQ(none.safety_profile.dynamic_vram_budget_mb, 5120u);
}

TEST(Assessment, StandInMachinesLookLikeEachTier) {
  using testing::FakeMachine;
  struct Case {
    FakeMachine machine;
    system::HardwareTier tier;
  };
  for (const Case& c :
       {Case{FakeMachine::tier_s(), system::HardwareTier::TierS},
        Case{FakeMachine::tier_a(), system::HardwareTier::TierA},
        Case{FakeMachine::tier_b(), system::HardwareTier::TierB},
        Case{FakeMachine::tier_c(), system::HardwareTier::TierC},
        Case{FakeMachine::blackwell(), system::HardwareTier::TierS},
        Case{FakeMachine::no_gpu().with_ram(65536, 40000), system::HardwareTier::Unsupported}}) {
    // Has to be in place before assess_hardware() takes its readings and to last until the report
    // is complete.
    testing::ScopedFakeMachine scoped(c.machine);
    // The leading :: selects GoogleTest's TempDir() function, because plain testing inside zorvane
    // finds the project's own namespace first.
    const system::HardwareReport report = system::assess_hardware(::testing::TempDir());
    EXPECT_EQ(report.safety_profile.tier, c.tier) << report.gpu.name;
    // The dereference relies on each machine in the table having a RAM total set.
    EXPECT_EQ(report.memory.ram_total_mb, *c.machine.ram_total_mb);
  }
}

}  // namespace
}  // namespace zorvane
