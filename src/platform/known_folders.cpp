/*
 * Resolves per-user folders from environment variables, with the password database and a
 * user-dirs.dirs file as further sources. The home folder is the base: the data folder falls back
 * to a path beneath it, and the videos lookup uses it to find the config file, to expand $HOME and
 * to compare the outcome. Nothing is cached or created here, and a source that yields no absolute
 * path gives nullopt.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zorvane::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails the second test, since its first character is the terminating NUL, so it
  // counts as unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the fixed size as a fallback.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into the local buffer, so the path must copy it before returning.
  return fs::path(found->pw_dir);
}

// Reads the value of `key` from a user-dirs.dirs file: lines of the form
// KEY="$HOME/Some Folder" or KEY="/absolute/path"; "#" starts a comment.
std::optional<fs::path> read_user_dir(const fs::path& file, std::string_view key,
                                      const fs::path& home) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<fs::path> result;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    // Requiring "=" right after the key rejects longer names that merely begin with it.
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    if (rest.size() < 2 || rest.front() != '"') continue;
    rest.remove_prefix(1);
    std::string value;
    for (std::size_t i = 0; i < rest.size() && rest[i] != '"'; ++i) {
      // A backslash makes the next character literal, so \" does not end the value.
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value.push_back(rest[i]);
    }
    fs::path dir;
    if (value.starts_with("$HOME")) {
      std::string_view tail = std::string_view(value).substr(5);
      // "$HOMEX/a" names another variable and is skipped; "$HOME/Videos" leaves "/Videos". The
      // slashes are then stripped because joining an absolute path would replace home.
      if (!tail.empty() && tail.front() != '/') continue;
      while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
      dir = tail.empty() ? home : home / fs::path(tail);
    } else if (value.starts_with('/')) {
      dir = value;
    } else {
      continue;
    }
    result = dir;  // the last assignment wins, as in a shell
  }
  return result;
}

}  // namespace

std::optional<fs::path> local_app_data_folder() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return data;
  if (auto home = profile_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> profile_folder() {
  if (auto home = absolute_env("HOME")) return home;
  return home_from_passwd();
}

std::optional<fs::path> videos_folder() {
  auto home = profile_folder();
  if (!home) return std::nullopt;
  fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  auto videos = read_user_dir(config / "user-dirs.dirs", "XDG_VIDEOS_DIR", *home);
  if (!videos) return std::nullopt;
  // xdg-user-dirs disables a folder by pointing it at the home folder.
  if (videos->lexically_normal() == home->lexically_normal() ||
      videos->lexically_normal() == (*home / "").lexically_normal()) {
    return std::nullopt;
  }
  return videos;
}

fs::path data_folder() {
  return local_app_data_folder().value_or(fs::path(".")) / "zorvane-ai-studio";
}

}  // namespace zorvane::platform
