#include "installer/archive_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "engine/manager.h"
#include "installer/errno_text.h"

namespace zorvane::installer {
namespace {

bool means_busy(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

// Entries named `base` or `base` followed by "-", sorted by path.
std::vector<fs::path> entries_named(const fs::path& engines_dir, const std::string& base) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(engines_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::path_text(it->path().filename());
    if (name == base || name.starts_with(base + "-")) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string missing_binary(const catalog::EngineArtifact& artifact) {
  return fmt::format("Extracted archive did not contain expected binary {}",
                     artifact.binary_rel_path);
}

// Steps 5 to 8: unpack, check, swap. The work folder is gone afterwards
// unless it became the build folder.
Status unpack_and_swap(const catalog::EngineArtifact& artifact, const fs::path& archive,
                       const fs::path& work, const fs::path& build, const fs::path& old,
                       const ArchiveInstallOptions& options) {
  const auto files = ZTRY(extract_zip(archive, work, options.extract));
  const auto program = engine::find_file_recursive(work, artifact.binary_rel_path);
  if (!program) return fail(missing_binary(artifact));
  ZTRY_VOID(make_program_executable(work, *program, files));

  const std::string build_text = base::path_text(build);
  if (!exists_no_follow(build)) {
    auto moved = rename_with_retry(work, build, options.rename);
    if (!moved) {
      return fail(fmt::format("Cannot move the new engine into {}: {}", build_text, moved.error()));
    }
    return {};
  }
  auto aside = rename_with_retry(build, old, options.rename);
  if (!aside) {
    return fail(
        fmt::format("Cannot replace {} (is a file in it in use?): {}", build_text, aside.error()));
  }
  auto moved = rename_with_retry(work, build, options.rename);
  if (!moved) {
    (void)rename_with_retry(old, build, options.rename);
    return fail(fmt::format("Cannot move the new engine into {}: {}", build_text, moved.error()));
  }
  remove_tree(old);
  return {};
}

}  // namespace

std::string invalid_version_text(std::string_view engine, std::string_view version) {
  return fmt::format(
      "Invalid {} version {}: only letters, digits, \".\", \"+\" and \"-\" may name an install "
      "folder",
      engine, version);
}

RenameSteps system_rename_steps() {
  return {
      [](const fs::path& from, const fs::path& to) {
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      },
      [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
  };
}

Status rename_with_retry(const fs::path& from, const fs::path& to, const RenameSteps& steps) {
  std::chrono::milliseconds delay(100), slept(0);
  while (true) {
    const int error = steps.rename(from, to);
    if (error == 0) return {};
    if (!means_busy(error) || slept.count() / 1000 > 24) return fail(errno_text(error));
    steps.sleep(delay);
    slept += delay;
    delay = std::min(delay * 2, std::chrono::milliseconds(2000));
  }
}

void clear_install_leftovers(const fs::path& engines_dir, std::string_view engine) {
  const std::string prefix = std::string(engine) + "-";
  constexpr std::string_view kWork = ".tmp-install";
  auto is_work_folder = [&](std::string_view name) {
    const std::size_t at = name.rfind(kWork);
    if (at == std::string_view::npos) return false;
    const std::string_view rest = name.substr(at + kWork.size());
    return rest.empty() || (rest.size() > 1 && rest[0] == '-' &&
                            rest.find_first_not_of("0123456789", 1) == std::string_view::npos);
  };
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(engines_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::path_text(it->path().filename());
    if (name.starts_with(prefix) && (name.ends_with(".zip.part") || is_work_folder(name))) {
      leftovers.push_back(it->path());
    }
  }
  for (const auto& path : leftovers) remove_tree(path);
}

fs::path claim_work_folder(const fs::path& engines_dir, const std::string& base) {
  for (const auto& leftover : entries_named(engines_dir, base)) remove_tree(leftover);
  fs::path candidate = engines_dir / base;
  for (int n = 1; exists_no_follow(candidate); ++n) {
    candidate = engines_dir / fmt::format("{}-{}", base, n);
  }
  return candidate;
}

Result<fs::path> install_engine_archive(std::string_view engine,
                                        const catalog::EngineArtifact& artifact,
                                        const fs::path& archive, const fs::path& engines_dir,
                                        const ArchiveInstallOptions& options) {
  const auto build_dir = engine::engine_build_dir(engines_dir, engine, artifact.version);
  if (!build_dir) return fail(invalid_version_text(engine, artifact.version));
  const fs::path& build = *build_dir;
  const std::string build_name = base::path_text(build.filename());
  const std::string old_name = build_name + ".tmp-old";

  if (!exists_no_follow(build)) {
    const auto interrupted = entries_named(engines_dir, old_name);
    if (!interrupted.empty()) (void)options.rename.rename(interrupted.front(), build);
  }
  const fs::path work = claim_work_folder(engines_dir, build_name + ".tmp-install");
  const fs::path old = claim_work_folder(engines_dir, old_name);

  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return fail(ec.message());
  if (auto swapped = unpack_and_swap(artifact, archive, work, build, old, options); !swapped) {
    remove_tree(work);
    return fail(swapped.error());
  }

  const auto program = engine::find_file_recursive(build, artifact.binary_rel_path);
  if (!program) return fail(missing_binary(artifact));
  ZTRY_VOID(engine::update_active_engines(engines_dir, [&](engine::EngineRegistryState& registry) {
    if (engine == "ffmpeg") {
      registry.active_ffmpeg_version = artifact.version;
    } else {
      if (registry.active_pellum_version != artifact.version) {
        registry.previous_pellum_version = registry.active_pellum_version;
      }
      registry.active_pellum_version = artifact.version;
    }
    return Status{};
  }));
  return *program;
}

}  // namespace zorvane::installer
