// The JSON forms of the hardware records, as commands answer them.
#include <gtest/gtest.h>

#include "json/json.h"
#include "system/drives.h"
#include "system/hardware_assessment.h"
#include "system/render_budget.h"
#include "system/telemetry.h"

namespace zorvane {
namespace {

// Compares the entire text, so a renamed key, a changed key order or an omitted null breaks it.
// Unset optional values such as cudaDriverVersion and actionUrl are written as null rather than
// left out.
TEST(HardwareJson, ReportOfAMachineWithoutGpu) {
  system::GpuInfo gpu;
  gpu.name = "No NVIDIA GPU detected";
  gpu.driver_version = "N/A";
  gpu.arch_tag = "unsupported";
  // The memory figures agree with each other: 16384 - 12000 = 4384 used, and 18432 - 4384 = 14048
  // left to commit. The total of 16384 also brings the RAM warning, while the disk's true flag
  // keeps a disk issue out, so the array holds two issues.
  const system::HardwareReport report =
      system::assess_readings(gpu, system::MemoryInfo{16384, 4384, 12000, 18432, 14048},
                              system::DiskInfo{"/m", "/", 100, 50, true});
  EXPECT_EQ(
      json::to_compact(report),
      R"({"grade":"unsupported","gpu":{"detected":false,"name":"No NVIDIA GPU detected",)"
      R"("driverVersion":"N/A","cudaDriverVersion":null,"computeMajor":0,"computeMinor":0,)"
      R"("archTag":"unsupported","vramTotalMb":0,"vramUsedMb":0,"vramFreeMb":0,)"
      R"("temperatureC":null,"supportsPellumArch":false,"supportsCuda128":false},)"
      R"("memory":{"ramTotalMb":16384,"ramUsedMb":4384,"ramAvailableMb":12000,)"
      R"("commitLimitMb":18432,"commitAvailableMb":14048},)"
      R"("disk":{"targetPath":"/m","mountPoint":"/","totalGb":100,"availableGb":50,)"
      R"("meetsRecommended":true},)"
      R"("safetyProfile":{"tier":"unsupported","recommendedQuant":"int4","maxSafeWidth":0,)"
      R"("maxSafeHeight":0,"maxSafeSeconds":0,"minFreeRamMbToStart":16000,)"
      R"("criticalRamFloorMb":8000,"recommendAutoUnloadSecs":60,"forceVaeInt8":true,)"
      R"("dynamicVramBudgetMb":5120,"disablePreloadCodecs":true,"enableQkvChunkAuto":true},)"
      R"("issues":[{"code":"NO_NVIDIA_GPU","severity":"error",)"
      R"("titleKey":"preflight.issue.noNvidiaGpu","detail":"ostrelle-ai/pellum requires an )"
      R"(NVIDIA RTX 30/40/50 GPU (CUDA 12.8+).","actionUrl":null},)"
      R"({"code":"TIGHT_SYSTEM_RAM","severity":"warning","titleKey":"preflight.issue.tightRam",)"
      R"("detail":"System RAM is 16.0 GB. 32 GB is recommended for smooth hugepage streaming. )"
      R"(Quick Mode will apply safe caps.","actionUrl":null}]})");
}

// These records are filled by hand in member order, so what is tested is the writing and not how
// the values come about.
TEST(HardwareJson, TelemetryDrivesAndVerdict) {
  // The numbers all differ, so two swapped members would show. The empty temperature becomes null.
  EXPECT_EQ(json::to_compact(
                system::LiveTelemetry{692, 8192, std::nullopt, 8768, 32768, 24000, 25024, true}),
            R"({"vramUsedMb":692,"vramTotalMb":8192,"gpuTempC":null,"ramUsedMb":8768,)"
            R"("ramTotalMb":32768,"ramAvailableMb":24000,"commitAvailableMb":25024,)"
            R"("activeEngineRunning":true})");

  // An empty label is written as an empty string, not as null, and the drives keep their order.
  const system::StorageChoices choices{{system::DriveInfo{"/", "", 500, 20, true},
                                        system::DriveInfo{"/mnt/data", "Data", 9, 8, false}},
                                       "/home/u/.pellum/models",
                                       "/home/u/Videos/Zorvane AI Studio"};
  EXPECT_EQ(
      json::to_compact(choices),
      R"({"drives":[{"mount":"/","label":"","totalBytes":500,"freeBytes":20,"isSystem":true},)"
      R"({"mount":"/mnt/data","label":"Data","totalBytes":9,"freeBytes":8,"isSystem":false}],)"
      R"("defaultModelsDir":"/home/u/.pellum/models",)"
      R"("defaultOutputsDir":"/home/u/Videos/Zorvane AI Studio"})");

  // Positions matter in this initialiser: 12650 is the RAM needed, 3000 the RAM available, 9000
  // the commit available, 7000 the VRAM available and 85 the temperature, as the keys below show.
  const system::RenderBudgetVerdict verdict{system::RenderBudgetDecision::WarnWithTips,
                                            12650,
                                            3000,
                                            9000,
                                            7000,
                                            85,
                                            {"GPU temperature is elevated (85°C)."},
                                            {"Let your GPU cool down between renders."},
                                            true};
  // The enum value becomes the snake case word warn_with_tips, and the degree sign is written as
  // it is, not as an escape.
  EXPECT_EQ(json::to_compact(verdict),
            R"({"decision":"warn_with_tips","estimatedRamNeedMb":12650,"availableRamMb":3000,)"
            R"("availableCommitMb":9000,"availableVramMb":7000,"gpuTempC":85,)"
            R"("reasons":["GPU temperature is elevated (85°C)."],)"
            R"("suggestions":["Let your GPU cool down between renders."],)"
            R"("canOverrideInProMode":true})");
}

TEST(HardwareJson, ReadingABudgetRequest) {
  // Each text given to this lambda has to be well-formed JSON, because the result of parse is
  // dereferenced at once. What is tested is the step from a parsed value to a request.
  const auto read = [](const char* text) {
    return json::from_value<system::RenderBudgetRequest>(*json::parse(text));
  };
  // The unknown key extra is ignored and does not make the reading fail.
  const auto request = read(
      R"({"width":832,"height":480,"durationSecs":5,"isVideo":true,"proModeOverride":false,"extra":1})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->width, 832u);
  // This member is absent from the text and falls back to false, whereas an absent width is an
  // error in the first case below.
  EXPECT_FALSE(request->allow_long_windowed);

  struct Case {
    const char* text;
    const char* error;
  };
  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit integer can hold, and is
  // refused rather than wrapped to 0. Likewise 8.5 is refused rather than cut to 8. A bare string
  // fails as a whole, so its message names the struct instead of a field.
  for (
      const Case& c : {
          Case{R"({"height":480,"durationSecs":5,"isVideo":true,"proModeOverride":false})",
               "missing field `width`"},
          Case{
              R"({"width":4294967296,"height":480,"durationSecs":5,"isVideo":true,"proModeOverride":false})",
              "invalid value: integer `4294967296`, expected u32"},
          Case{
              R"({"width":8.5,"height":480,"durationSecs":5,"isVideo":true,"proModeOverride":false})",
              "invalid type: floating point `8.5`, expected u32"},
          Case{R"("wide")", R"(invalid type: string "wide", expected struct RenderBudgetRequest)"},
      }) {
    const auto result = read(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error);
  }
  // Goes through from_text, which is handed the raw text with both width keys, unlike the lambda
  // above that starts from a parsed value. The second key is an error, not an override of the
  // first.
  const auto duplicate = json::from_text<system::RenderBudgetRequest>(
      R"({"width":1,"width":2,"height":480,"durationSecs":5,"isVideo":true,"proModeOverride":false})");
  ASSERT_FALSE(duplicate);
  // Compares just the start of the message, leaving open what the reader adds after it.
  EXPECT_TRUE(duplicate.error().starts_with("duplicate field `width`")) << duplicate.error();
}

}  // namespace
}  // namespace zorvane
