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
  explicit StudioWindowTest(std::string language) : language_(std::move(language)) {}

  void prepare(const std::filesystem::path& home) override {
    auto folder = home / "data" / "zorvane-ai-studio";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << fmt::format(
        R"({{"enginesDir": "{}", "modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true, "language": "{}"}})",
        studio.engines().string(), studio.models().string(), studio.outputs().string(), language_);
  }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_s(), scratch.path()))
      env.emplace_back(k, v);
    return env;
  }

  Studio studio;
  TempDir scratch;

 private:
  std::string language_;
};

}  // namespace zorvane::testing
