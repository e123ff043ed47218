/*
 * Compares compact JSON with exact text, so a change to a key's name, the key order or the spacing
 * fails here.
 */
#include <gtest/gtest.h>

#include "engine/engine_result_records.h"
#include "engine/pellum_doctor.h"
#include "engine/preview_frame.h"

namespace zorvane::engine {
namespace {

TEST(EngineJson, CompactFormsInKeyOrder) {
  EXPECT_EQ(json::to_compact(PreviewFrame{"AAAA", 1, 1}),
            R"({"width":1,"height":1,"rgbBase64":"AAAA"})");
  // An absent exit code has to appear as null, not be left out, and the newline in the raw output
  // comes out escaped.
  DoctorReport report{false, std::nullopt, "x\n", {{"x", "ok", "x"}}};
  EXPECT_EQ(json::to_compact(report), R"({"success":false,"exitCode":null,"rawOutput":"x\n",)"
                                      R"("checks":[{"label":"x","status":"ok","detail":"x"}]})");
  report.exit_code = 3;
  EXPECT_NE(json::to_compact(report).find(R"("exitCode":3,)"), std::string::npos);
  EXPECT_EQ(json::to_compact(PostUpdateEnginePlan{true, false, "0.5.25", "7.1"}),
            R"({"pellum":true,"ffmpeg":false,"pellumVersion":"0.5.25","ffmpegVersion":"7.1"})");
  // An empty path list is still written, as [].
  EXPECT_EQ(json::to_compact(PreblurFrames{"/w", {}, 12}),
            R"({"workDir":"/w","framePaths":[],"fps":12})");
}

}  // namespace
}  // namespace zorvane::engine
