// The stand-in engine (tools/pellum-standin) for tests: where it is built,
// and what it recorded about each of its runs.
//
// Tests steer it with PELLUM_STANDIN_* environment variables (listed at the
// top of tools/pellum-standin/main.cpp); children inherit the environment.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::testing {

// The built stand-in program ("pellum").
std::filesystem::path standin_engine_path();

// Copies the stand-in to `folder`/"pellum" (creating the folder) and returns
// the copy's path, for tests that install it as an engine build.
std::filesystem::path install_standin_engine(const std::filesystem::path& folder);

// Installs the stand-in as the active engine build of `engines_dir`: the
// program "pellum" in the build folder of `version`, and the registry naming
// that version active (the previous and ffmpeg entries are kept). Returns
// the installed program's path.
std::filesystem::path install_standin_as_active_engine(const std::filesystem::path& engines_dir,
                                                       const std::string& version = "0.5.25");

// One run as recorded through PELLUM_STANDIN_RECORD.
struct StandinRun {
  std::vector<std::string> argv;  // without the program name
  std::map<std::string, std::string> env;
  std::optional<std::string> prompt;
  std::optional<std::string> neg_prompt;

  bool has_arg(const std::string& item) const;
  // The item after the first `flag`, or nothing.
  std::optional<std::string> value_of(const std::string& flag) const;
};

// Every run recorded in `file`, in order; empty when there is no file.
std::vector<StandinRun> read_standin_runs(const std::filesystem::path& file);

}  // namespace zorvane::testing
