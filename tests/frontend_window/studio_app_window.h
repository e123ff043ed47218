// The real program's window on a test studio: the stand-in engine, every
// model file in place and a 24 GB card.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frontend_window/app_window.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"

namespace zorvane::testing {

class StudioAppWindowTest : public AppWindowTest {
 protected:
  // Writes the settings file under `home`: the studio's folders, the
  // first-run set-up done, and `more`, further members as in R"("language": "th")".
  void write_settings(const std::filesystem::path& home, const std::string& more) {
    auto folder = home / "data" / "zorvane-ai-studio";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << fmt::format(
        R"({{"enginesDir": "{}", "modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true, {}}})",
        studio.engines().string(), studio.models().string(), studio.outputs().string(), more);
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
};

}  // namespace zorvane::testing
