#include "support/pellum_standin.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "engine/manager.h"

namespace zorvane::testing {
namespace {

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    // Any other escaped character stands for itself, so a doubled backslash gives one.
    out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
  }
  return out;
}

}  // namespace

std::filesystem::path standin_engine_path() {
  return std::filesystem::path(ZORVANE_BINARY_DIR) / "tools" / "pellum-standin" / "pellum";
}

std::filesystem::path install_standin_engine(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto target = folder / "pellum";
  std::filesystem::copy_file(standin_engine_path(), target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::filesystem::path install_standin_as_active_engine(const std::filesystem::path& engines_dir,
                                                       const std::string& version) {
  const auto build = engine::engine_build_dir(engines_dir, "pellum", version);
  if (!build) throw std::invalid_argument("unusable engine version: " + version);
  // The program is copied before the registry names its version, so a failed copy throws with the
  // registry untouched.
  const auto program = install_standin_engine(*build);
  const auto saved =
      engine::update_active_engines(engines_dir, [&](engine::EngineRegistryState& s) {
        s.active_pellum_version = version;
        return Status{};
      });
  if (!saved) throw std::runtime_error(saved.error());
  return program;
}

bool StandinRun::has_arg(const std::string& item) const {
  return std::find(argv.begin(), argv.end(), item) != argv.end();
}

std::optional<std::string> StandinRun::value_of(const std::string& flag) const {
  const auto it = std::find(argv.begin(), argv.end(), flag);
  // A flag that is the last argument has no value and gives nullopt, like an absent one.
  if (it == argv.end() || it + 1 == argv.end()) return std::nullopt;
  return *(it + 1);
}

std::vector<StandinRun> read_standin_runs(const std::filesystem::path& file) {
  std::vector<StandinRun> runs;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string kind = line.substr(0, tab);
    // The split comes before unescaping, so an escaped tab or newline inside a value cannot be
    // taken for a separator.
    const std::string value = unescape(std::string_view(line).substr(tab + 1));
    if (kind == "run") {
      runs.emplace_back();
    } else if (runs.empty()) {
      // Lines before the first "run" belong to no run and are dropped.
      continue;
    } else if (kind == "argv") {
      runs.back().argv.push_back(value);
    } else if (kind == "env") {
      const auto eq = value.find('=');
      // Only the first "=" splits: "A=b=c" gives A the value "b=c". Without one, the whole text is
      // the name and the value is empty; a repeated name keeps its last value.
      runs.back().env[value.substr(0, eq)] = eq == std::string::npos ? "" : value.substr(eq + 1);
    } else if (kind == "prompt") {
      runs.back().prompt = value;
    } else if (kind == "negprompt") {
      runs.back().neg_prompt = value;
    }
  }
  return runs;
}

}  // namespace zorvane::testing
