// A private home for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
// point into a fresh temp folder (no user-dirs.dirs, so no Videos folder),
// restored when the object goes away.
#pragma once

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::testing {

class TempHome {
 public:
  TempHome() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(data_home());
    env_.set("HOME", home().string())
        .set("XDG_DATA_HOME", data_home().string())
        .set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
  }

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path data_home() const { return dir_.path() / "data"; }
  // The program's data folder under this home.
  std::filesystem::path data_folder() const { return data_home() / "zorvane-ai-studio"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace zorvane::testing
