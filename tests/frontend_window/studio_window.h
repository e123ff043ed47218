// A window test on a studio that can render: the stand-in engine installed,
// the catalogue's model files in place, the folders in the settings, and a
// fake tier-S graphics card.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frontend_window/app_window.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"

namespace zorvane::testing {

class StudioWindowTest : public AppWindowTest {
 protected:
  // `more_settings`: further members of the settings file, as R"("livePreview": true)".
  explicit StudioWindowTest(std::string language, std::string more_settings = "")
      : language_(std::move(language)), more_settings_(std::move(more_settings)) {}

  void prepare(const std::filesystem::path& home) override {
    auto folder = home / "data" / "zorvane-ai-studio";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << fmt::format(
        R"({{"enginesDir": "{}", "modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true, "language": "{}"{}}})",
        studio.engines().string(), studio.models().string(), studio.outputs().string(), language_,
        more_settings_.empty() ? "" : ", " + more_settings_);
  }

  // Variables for the program besides the fake card's, as the stand-in engine's pace.
  virtual WebDriverSession::Environment more_environment() const { return {}; }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_s(), scratch.path()))
      env.emplace_back(k, v);
    for (auto& e : more_environment()) env.push_back(e);
    return env;
  }

  Studio studio;
  TempDir scratch;

 private:
  std::string language_;
  std::string more_settings_;
};

}  // namespace zorvane::testing
