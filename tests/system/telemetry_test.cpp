/*
 * Checks that one telemetry sample merges GPU, RAM and swap readings, and that a failed
 * temperature probe merely leaves its field empty.
 */
#include "system/telemetry.h"

#include <gtest/gtest.h>

#include "support/fake_gpu.h"

namespace zorvane {
namespace {

TEST(Telemetry, SampleCombinesTheGpuAndMemoryProbes) {
  testing::FakeMachine machine = testing::FakeMachine::tier_b();
  machine.swap_total_mb = 2048;
  machine.swap_free_mb = 1024;
  {
    testing::ScopedFakeMachine scoped(machine);
    // Used RAM is 32768 - 24000 = 8768, and free commit is 24000 + 1024 of free swap = 25024.
    EXPECT_EQ(system::live_telemetry_sample(true),
              (system::LiveTelemetry{692, 8192, 50, 8768, 32768, 24000, 25024, true}));
  }
  machine.devices[0].failing = {"nvmlDeviceGetTemperature"};
  testing::ScopedFakeMachine scoped(machine);
  const system::LiveTelemetry sample = system::live_telemetry_sample(false);
  EXPECT_EQ(sample.gpu_temp_c, std::nullopt);
  EXPECT_FALSE(sample.active_engine_running);
}

}  // namespace
}  // namespace zorvane
