#include "config/folder_settings.h"

#include <array>

#include <fmt/format.h>

namespace zorvane::config {
namespace {

namespace fs = std::filesystem;

bool names_system_folder(const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  auto part = normal.begin();
  if (part == normal.end() || ++part == normal.end() || part->empty()) return true;  // the root
  const std::string top = part->string();
  if (top == "run") {
    // Removable drives are mounted below /run/media on some systems.
    return ++part == normal.end() || *part != "media" || ++part == normal.end() || part->empty();
  }
  constexpr std::array<std::string_view, 3> kPseudo = {"proc", "sys", "dev"};
  for (std::string_view name : kPseudo) {
    if (top == name) return true;
  }
  return false;
}

// Both the path as given and where its links lead ("/var/run" is /run).
bool either_form(const fs::path& folder, bool (*names)(const fs::path&)) {
  if (names(folder)) return true;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  return !ec && real.is_absolute() && names(real);
}

// The system's own programs and configuration: the file server would lend
// their media to the page and renders would be written among them.
bool names_program_folder(const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  auto part = normal.begin();
  if (part == normal.end() || ++part == normal.end()) return false;
  constexpr std::array<std::string_view, 6> kSystem = {"etc", "usr", "bin", "sbin", "lib", "boot"};
  for (std::string_view name : kSystem) {
    if (*part == name) return true;
  }
  return false;
}

}  // namespace

Status check_studio_folder(std::string_view name, const fs::path& folder) {
  if (!folder.is_absolute())
    return fail(fmt::format("The {} folder must be a full path starting with \"/\": {}", name,
                            folder.string()));
  if (either_form(folder, names_system_folder))
    return fail(fmt::format(
        "The {} folder cannot be the root folder or lie in /proc, /sys, /dev or /run: {}", name,
        folder.string()));
  if (name == "outputs" && either_form(folder, names_program_folder))
    return fail(
        fmt::format("The outputs folder cannot lie in /etc, /usr, /bin, /sbin, /lib or /boot: {}",
                    folder.string()));
  return {};
}

Status check_folder_settings(const fs::path& models_dir, const fs::path& engines_dir,
                             const fs::path& outputs_dir) {
  ZTRY_VOID(check_studio_folder("models", models_dir));
  ZTRY_VOID(check_studio_folder("engines", engines_dir));
  return check_studio_folder("outputs", outputs_dir);
}

}  // namespace zorvane::config
