/*
 * Checks two builders of environment settings. One puts the folder of ffmpeg at the head of a PATH
 * string; the other returns an ordered list of names with optional values, which gains a PATH
 * entry once an ffmpeg path is given.
 */
#include "engine/engine_environment.h"

#include <gtest/gtest.h>

namespace zorvane::engine {
namespace {

TEST(PathWithFfmpegFirst, FolderFirstWithoutEmptyEntries) {
  struct Case {
    const char* ffmpeg;
    std::optional<std::string> path;
    std::optional<std::string> result;
  };
  // A missing and an empty PATH both give the folder alone, with no stray colon. "/ffmpeg" still
  // has the folder "/", but "ffmpeg" and "/" yield no result.
  for (const auto& c : std::vector<Case>{
           {"/opt/ff/bin/ffmpeg", "/usr/bin:/bin", "/opt/ff/bin:/usr/bin:/bin"},
           {"/opt/ff/bin/ffmpeg", std::nullopt, "/opt/ff/bin"},
           {"/opt/ff/bin/ffmpeg", "", "/opt/ff/bin"},
           {"/ffmpeg", "/usr/bin", "/:/usr/bin"},
           {"ffmpeg", "/usr/bin", std::nullopt},
           {"/", "/usr/bin", std::nullopt},
       }) {
    EXPECT_EQ(path_with_ffmpeg_first(c.ffmpeg, c.path), c.result) << c.ffmpeg;
  }
}

TEST(RenderEnvironment, PreviewDecidesNoColor) {
  EXPECT_EQ(render_environment(std::nullopt, "kitty"),
            (EnvironmentChanges{{"PELLUM_OVERWRITE", "1"},
                                {"NO_COLOR", std::nullopt},
                                {"PELLUM_PREVIEW_PROTO", "kitty"}}));
  EXPECT_EQ(render_environment(std::nullopt, std::nullopt),
            (EnvironmentChanges{{"PELLUM_OVERWRITE", "1"}, {"NO_COLOR", "1"}}));
  const auto with_ffmpeg = render_environment("/opt/ff/ffmpeg", std::nullopt);
  // A wrong size must stop the test, because the next lines index entry 2.
  ASSERT_EQ(with_ffmpeg.size(), 3u);
  EXPECT_EQ(with_ffmpeg[2].first, "PATH");
  EXPECT_TRUE(with_ffmpeg[2].second->starts_with("/opt/ff"));
  EXPECT_TRUE(doctor_environment(std::nullopt).empty());
}

}  // namespace
}  // namespace zorvane::engine
