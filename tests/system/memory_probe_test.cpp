/*
 * Checks how /proc/meminfo text becomes a MemoryInfo record in two steps: parse_meminfo() picks
 * out the kilobyte fields, and memory_info_from() turns them into megabytes under one of two
 * overcommit rules. Fixed text keeps the first tests independent of the machine, and the last one
 * calls memory_info() on the real machine and then under a fake one.
 */
#include "system/memory_probe.h"

#include <gtest/gtest.h>

#include "support/fake_gpu.h"

namespace zorvane {
namespace {

// Buffers and HugePages_Total, the latter without a kB unit, are lines the parser has to pass
// over.
constexpr const char* kMeminfo =
    "MemTotal:       32768000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:   20480000 kB\n"
    "Buffers:           12072 kB\n"
    "SwapTotal:       8388608 kB\n"
    "SwapFree:        4194304 kB\n"
    "CommitLimit:    24772608 kB\n"
    "Committed_AS:   30000000 kB\n"
    "HugePages_Total:       0\n";

TEST(MemoryProbe, ParsesTheLinesItNeeds) {
  const system::MeminfoFields fields = system::parse_meminfo(kMeminfo);
  EXPECT_EQ(fields.mem_total_kb, 32768000u);
  EXPECT_EQ(fields.mem_free_kb, 1000000u);
  EXPECT_EQ(fields.mem_available_kb, 20480000u);
  EXPECT_EQ(fields.swap_total_kb, 8388608u);
  EXPECT_EQ(fields.swap_free_kb, 4194304u);
  EXPECT_EQ(fields.commit_limit_kb, 24772608u);
  EXPECT_EQ(fields.committed_as_kb, 30000000u);
}

TEST(MemoryProbe, CommitFiguresFollowTheOvercommitMode) {
  // With kB / 1024, 32000 total less 20000 available is 12000 used, and swap brings the commit
  // figures to 32000 + 8192 = 40192 and 20000 + 4096 = 24096. In strict mode the limit is 24772608
  // / 1024 = 24192, and the 30000000 kB committed exceed it, so 0 is left.
  const system::MeminfoFields fields = system::parse_meminfo(kMeminfo);
  // Heuristic overcommit: RAM + swap bound what can still be allocated.
  EXPECT_EQ(system::memory_info_from(fields, false),
            (system::MemoryInfo{32000, 12000, 20000, 40192, 24096}));
  // Strict accounting: the kernel's own limit, here already overdrawn.
  EXPECT_EQ(system::memory_info_from(fields, true),
            (system::MemoryInfo{32000, 12000, 20000, 24192, 0}));

  system::MeminfoFields within = fields;
  // Leaves 24772608 - 14532608 = 10240000 kB, which is 10000 MB.
  within.committed_as_kb = 14532608;
  EXPECT_EQ(system::memory_info_from(within, true).commit_available_mb, 10000u);
}

TEST(MemoryProbe, OddReadingsStayInRange) {
  // Available above total: used is 0, not a wrapped number.
  EXPECT_EQ(system::memory_info_from(
                system::parse_meminfo("MemTotal: 1024 kB\nMemAvailable: 4096 kB\n"), false),
            (system::MemoryInfo{1, 0, 4, 1, 4}));
  // No MemAvailable line (old kernels): free memory stands in.
  EXPECT_EQ(system::memory_info_from(system::parse_meminfo("MemTotal: 8192 kB\nMemFree: 2048 kB\n"),
                                     false)
                .ram_available_mb,
            2u);
  // Unreadable file: all zero, never an error.
  EXPECT_EQ(system::memory_info_from(system::parse_meminfo(""), true), system::MemoryInfo{});
}

TEST(MemoryProbe, ReadsTheMachineOrAStandIn) {
  // Taken before the fake machine is installed, so the checks are bounds and not exact figures.
  const system::MemoryInfo real = system::memory_info();
  EXPECT_GT(real.ram_total_mb, 0u);
  EXPECT_LE(real.ram_used_mb, real.ram_total_mb);

  testing::ScopedFakeMachine machine(testing::FakeMachine::no_gpu().with_ram(16384, 9000));
  const system::MemoryInfo fake = system::memory_info();
  EXPECT_EQ(fake.ram_total_mb, 16384u);
  EXPECT_EQ(fake.ram_available_mb, 9000u);
  // Equal to the available RAM, as this fake machine contributes no free swap.
  EXPECT_EQ(fake.commit_available_mb, 9000u);
}

}  // namespace
}  // namespace zorvane
