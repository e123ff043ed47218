/*
 * Finds, describes and switches the installed builds of pellum and ffmpeg. A registry file in the
 * engines folder records the active versions and the previous pellum one; lookups read it afresh
 * and update_active_engines changes it under a lock. A recorded version names a build folder,
 * whose tree is searched for the program the catalogue names, and ffmpeg can also come from PATH.
 * build_engine_status joins these lookups with the pinned versions and the app range. Beside them
 * stand the choice of a download variant, a time-limited question for a program's version, and a
 * guard against two installs of one engine at once.
 */
#include "engine/manager.h"

#include <fmt/format.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/path_text.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "catalog/manifest.h"
#include "catalog/semver.h"
#include "config/atomic_save.h"
#include "platform/process.h"

namespace zorvane::engine {
namespace {

// One lock for the whole process, whichever engines folder is meant. As a local static it is built
// on first use, by one thread only.
std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Gives nothing in three cases alike: no version recorded, a version unfit for a folder name, or a
// build folder without the program.
std::optional<fs::path> find_program_in(const fs::path& engines_dir, std::string_view engine,
                                        const std::optional<std::string>& version,
                                        std::string_view program) {
  if (!version) return std::nullopt;
  auto dir = engine_build_dir(engines_dir, engine, *version);
  if (!dir) return std::nullopt;
  return find_file_recursive(*dir, program);
}

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  // The type test is needed because access() also grants X_OK for folders that may be entered.
  // Links are followed, so a link to a program counts.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view program) {
  const char* env = std::getenv("PATH");
  // The name comes from the downloaded catalogue: a name with a folder part
  // ("../x", "/tmp/x") would pick a program outside every PATH folder.
  if (!env || !catalog::is_plain_file_name(program)) return std::nullopt;
  std::string_view rest = env;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the current folder; never run a program
    // from wherever we happen to be.
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// Depth-first search for a regular file; wanted_lower must already be lower case. symlink_status
// does not follow links, so links are neither matched nor entered and a link loop cannot trap the
// recursion. If several files match, the directory order decides.
std::optional<fs::path> search_tree(const fs::path& folder, const std::string& wanted_lower) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const auto& entry = *it;
    std::error_code type_ec;
    const auto status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_regular_file(status)) {
      const std::string name = entry.path().filename().native();
      if (base::is_valid_utf8(name) && base::utf8_lower(name) == wanted_lower) return entry.path();
    } else if (fs::is_directory(status)) {
      if (auto found = search_tree(entry.path(), wanted_lower)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

// A missing or unparsable file reads as a default registry instead of an error.
EngineRegistryState read_active_engines(const fs::path& engines_dir) {
  const auto text = base::read_file_bytes(engines_dir / kRegistryFileName);
  if (!text) return {};
  auto state = json::from_text<EngineRegistryState>(*text);
  return state ? *state : EngineRegistryState{};
}

Status write_active_engines(const fs::path& engines_dir, const EngineRegistryState& state) {
  std::error_code ec;
  fs::create_directories(engines_dir, ec);
  if (ec) return fail(ec.message());
  return config::write_file_atomically(engines_dir / kRegistryFileName, json::to_pretty(state));
}

Status update_active_engines(const fs::path& engines_dir,
                             const std::function<Status(EngineRegistryState&)>& change) {
  // Held from read to write, so two updates cannot overwrite each other's change. The mutex is not
  // recursive: change must not call this function itself. A failed change returns before anything
  // is written.
  std::lock_guard hold(registry_lock());
  EngineRegistryState state = read_active_engines(engines_dir);
  ZTRY_VOID(change(state));
  return write_active_engines(engines_dir, state);
}

std::optional<fs::path> engine_build_dir(const fs::path& engines_dir, std::string_view engine,
                                         std::string_view version) {
  // The version becomes part of a path, so it is checked before joining: pellum with 1.4.0 gives
  // the folder pellum-1.4.0.
  if (!catalog::is_safe_engine_version(version)) return std::nullopt;
  return engines_dir / fmt::format("{}-{}", engine, version);
}

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
  return search_tree(folder, base::utf8_lower(name));
}

std::optional<fs::path> find_active_engine_exe(const fs::path& engines_dir,
                                               const catalog::EngineCatalog& engines) {
  const auto registry = read_active_engines(engines_dir);
  return find_program_in(engines_dir, "pellum", registry.active_pellum_version,
                         engines.pellum.binary_rel_path);
}

std::optional<fs::path> find_ffmpeg_exe(const fs::path& engines_dir,
                                        const catalog::EngineCatalog& engines) {
  const auto registry = read_active_engines(engines_dir);
  const std::string& program = engines.ffmpeg.binary_rel_path;
  // A managed build wins; PATH is searched when none is recorded or its program is gone.
  if (auto managed =
          find_program_in(engines_dir, "ffmpeg", registry.active_ffmpeg_version, program)) {
    return managed;
  }
  return find_on_path(program);
}

InstalledVersion read_installed_version(const fs::path& engines_dir,
                                        const catalog::EngineCatalog& engines,
                                        std::string_view engine) {
  const auto registry = read_active_engines(engines_dir);
  const std::optional<std::string>* version = nullptr;
  const std::string* program = nullptr;
  if (engine == "pellum") {
    version = &registry.active_pellum_version, program = &engines.pellum.binary_rel_path;
  } else if (engine == "ffmpeg") {
    version = &registry.active_ffmpeg_version, program = &engines.ffmpeg.binary_rel_path;
  } else {
    return {};
  }
  if (!*version) return {};
  // The version is reported even when its program is missing, and program_found tells the two
  // cases apart. PATH plays no part here.
  return {*version, find_program_in(engines_dir, engine, *version, *program).has_value()};
}

// Cuts off everything from the first - or + and splits the rest at dots: "1.4.0-beta" gives 1, 4,
// 0. An empty part, as in "1..2" or "1.2.", or a letter makes the whole text unreadable.
std::optional<std::vector<std::uint64_t>> parse_version_parts(std::string_view version) {
  version = trim(version.substr(0, version.find_first_of("-+")));
  if (version.empty()) return std::nullopt;
  std::vector<std::uint64_t> parts;
  while (true) {
    const auto dot = version.find('.');
    std::string_view part = version.substr(0, dot);
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap silently:
      // 18446744073709551616 is refused at its last digit.
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

// True when a is older than b. Parts are compared as numbers with the shorter list padded by
// zeros, so 1.9 is older than 1.10 while 1.2 equals 1.2.0. Suffixes are ignored, and an unreadable
// version on either side gives false.
bool compare_versions(std::string_view a, std::string_view b) {
  auto pa = parse_version_parts(a);
  auto pb = parse_version_parts(b);
  if (!pa || !pb) return false;
  const std::size_t n = std::max(pa->size(), pb->size());
  pa->resize(n, 0);
  pb->resize(n, 0);
  return *pa < *pb;
}

Result<bool> check_compatible_app_range(std::string_view app_version, std::string_view range) {
  auto version = catalog::parse_semver(app_version);
  if (!version) return fail(fmt::format("Invalid app semver {}: {}", app_version, version.error()));
  auto req = catalog::parse_version_req(range);
  if (!req) return fail(fmt::format("Invalid compatible_app_range {}: {}", range, req.error()));
  return req->matches(*version);
}

// With variants needing 11, 12 and 13, a driver at 12 gets the 12 build; a driver at 10, or an
// unknown one, gets the 11 build as the lowest demand. On a tie the first search takes the later
// entry, the fallback the earlier.
EngineArchive select_engine_variant(const catalog::EngineArtifact& artifact,
                                    std::optional<std::uint32_t> driver_cuda_major) {
  const auto& variants = artifact.variants;
  if (variants.empty()) return {artifact.url, artifact.sha256};
  const catalog::EngineVariant* chosen = nullptr;
  if (driver_cuda_major) {
    for (const auto& v : variants) {
      if (v.min_driver_cuda_major <= *driver_cuda_major &&
          (!chosen || v.min_driver_cuda_major >= chosen->min_driver_cuda_major)) {
        chosen = &v;
      }
    }
  }
  if (!chosen) {
    for (const auto& v : variants) {
      if (!chosen || v.min_driver_cuda_major < chosen->min_driver_cuda_major) chosen = &v;
    }
  }
  return {chosen->url, chosen->sha256};
}

std::optional<std::uint32_t> driver_cuda_major(std::string_view cuda_driver_version) {
  return base::parse_u32(trim(cuda_driver_version.substr(0, cuda_driver_version.find('.'))));
}

std::optional<std::string> parse_ffmpeg_version_line(std::string_view line) {
  constexpr std::string_view kLead = "ffmpeg version ";
  if (!line.starts_with(kLead)) return std::nullopt;
  line.remove_prefix(kLead.size());
  if (line.starts_with('n')) line.remove_prefix(1);  // tags of the source tree: "n6.1"
  // Stops at the first other character: "6.1.1-static" gives 6.1.1. A build name starting with
  // some other letter leaves nothing here and so has no version.
  const std::size_t end = line.find_first_not_of("0123456789.");
  std::string_view version = line.substr(0, end);
  while (version.ends_with('.')) version.remove_suffix(1);
  if (version.empty() || !std::isdigit(static_cast<unsigned char>(version.front()))) {
    return std::nullopt;
  }
  return std::string(version);
}

namespace {

// The program's identity: a replaced or updated file is asked again.
struct ProgramStamp {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const ProgramStamp&) const = default;
};

// Blocks until the program's output ends, so ffmpeg_version_of calls it on a separate thread.
std::optional<std::string> ask_ffmpeg_version(const fs::path& program) {
  platform::ProcessOptions options;
  options.program = program;
  options.args = {"-hide_banner", "-version"};
  options.stdin_mode = platform::Stdio::null;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::null;
  platform::ProcessJob job = platform::create_kill_on_close_job();
  auto child = platform::spawn_guarded_process(job, options);
  if (!child) return std::nullopt;
  // A program that never ends must not hold the status: its group is
  // killed after a few seconds, which ends the capture.
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread watchdog([&, pid = child->pid()] {
    std::unique_lock lock(mutex);
    // The predicate covers both a wake-up without cause and an answer that came before the wait
    // began. A negative pid signals the whole process group, not just one process.
    if (!done_changed.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) {
      (void)::kill(-pid, SIGKILL);
    }
  });
  auto captured = platform::capture_output(*child);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_changed.notify_all();
  // The watchdog uses the locals above by reference, so it must end before they do; done, set
  // under the lock, lets it leave at once.
  watchdog.join();
  if (!captured) return std::nullopt;
  const std::string& out = captured->stdout_bytes;
  return parse_ffmpeg_version_line(std::string_view(out).substr(0, out.find('\n')));
}

}  // namespace

std::optional<std::string> ffmpeg_version_of(const fs::path& program,
                                             std::chrono::milliseconds wait) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return std::nullopt;
  const ProgramStamp stamp{program.native(), st.st_dev, st.st_ino, st.st_size,
                           st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  // One question per program file, asked on a thread of its own: a caller
  // waits for the answer only as long as it chose, and a program that
  // never answers holds up nobody after that (the question ends with its
  // watchdog, and the file is not asked again while it is unchanged).
  struct Ask {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::string> version;
  };
  // Never destroyed: a question may outlive the caller, even at exit.
  static auto* memo_lock = new std::mutex;
  // Remembers one program only; a different stamp replaces the entry.
  static auto* memo = new std::optional<std::pair<ProgramStamp, std::shared_ptr<Ask>>>;
  std::shared_ptr<Ask> ask;
  bool asking_now = false;
  {
    std::lock_guard lock(*memo_lock);
    if (*memo && (*memo)->first == stamp) {
      ask = (*memo)->second;
    } else {
      asking_now = true;
      ask = std::make_shared<Ask>();
      memo->emplace(stamp, ask);
      // Captures copies, since the caller may give up and return before the thread ends.
      std::thread([ask, program] {
        auto version = ask_ffmpeg_version(program);
        {
          std::lock_guard lock(ask->mutex);
          ask->version = std::move(version);
          ask->done = true;
        }
        ask->answered.notify_all();
      }).detach();
    }
  }
  // Only the caller that asked waits; one that finds the question still
  // open answers at once.
  std::unique_lock lock(ask->mutex);
  if (asking_now) ask->answered.wait_for(lock, wait, [&] { return ask->done; });
  // No answer yet and no readable version look alike here; a later call can still pick up the
  // answer once the thread has stored it.
  return ask->done ? ask->version : std::nullopt;
}

EngineStatus build_engine_status(const fs::path& engines_dir,
                                 const catalog::RemoteManifest& catalog,
                                 std::string_view app_version) {
  const auto& engines = catalog.engines;
  const auto registry = read_active_engines(engines_dir);
  const auto pellum = find_active_engine_exe(engines_dir, engines);
  const auto ffmpeg = find_ffmpeg_exe(engines_dir, engines);
  const auto range = check_compatible_app_range(app_version, engines.pellum.compatible_app_range);
  const bool compatible = range.has_value() && *range;
  const std::string& pinned = engines.pellum.version;

  EngineStatus s;
  s.pellum_installed = pellum.has_value();
  if (pellum) {
    s.pellum_version = registry.active_pellum_version;
    s.pellum_path = base::path_text(*pellum);
  }
  // A rollback is offered only while the previous build's program can still be found.
  if (find_program_in(engines_dir, "pellum", registry.previous_pellum_version,
                      engines.pellum.binary_rel_path)) {
    s.pellum_can_rollback_to = registry.previous_pellum_version;
  }
  // For a compatible app, any difference from the pinned version counts, even an active version
  // that is newer; pellum_outdated needs an installed one that is strictly older. With 1.5.0
  // active and 1.4.0 pinned, only the first is true.
  s.pellum_update_available =
      compatible && (!registry.active_pellum_version || *registry.active_pellum_version != pinned);
  s.pellum_pinned_version = pinned;
  s.pellum_compatible_with_app = compatible;
  s.pellum_outdated = compatible && registry.active_pellum_version && pellum &&
                      compare_versions(*registry.active_pellum_version, pinned);

  s.ffmpeg_installed = ffmpeg.has_value();
  if (ffmpeg) {
    // Without a recorded version the program came from PATH, so a fixed label fills the field and
    // the program itself is asked for its version.
    s.ffmpeg_version = registry.active_ffmpeg_version.value_or("system-path");
    s.ffmpeg_path = base::path_text(*ffmpeg);
    if (!registry.active_ffmpeg_version) s.ffmpeg_system_version = ffmpeg_version_of(*ffmpeg);
  }
  s.ffmpeg_pinned_version = engines.ffmpeg.version;
  s.ffmpeg_installable = catalog::offers_download(engines.ffmpeg);
  const auto installed_ffmpeg = read_installed_version(engines_dir, engines, "ffmpeg");
  // With no build offered there is nothing newer to go to.
  s.ffmpeg_outdated = s.ffmpeg_installable && installed_ffmpeg.version &&
                      installed_ffmpeg.program_found &&
                      compare_versions(*installed_ffmpeg.version, engines.ffmpeg.version);
  return s;
}

Result<std::string> rollback_engine(const fs::path& engines_dir,
                                    const catalog::EngineCatalog& engines) {
  std::string now_active;
  ZTRY_VOID(update_active_engines(engines_dir, [&](EngineRegistryState& registry) -> Status {
    if (!registry.previous_pellum_version) {
      return fail("No previous pellum version available for rollback");
    }
    // A copy, because the field it is read from is overwritten below. The two versions change
    // places, so a second rollback undoes the first.
    const std::string previous = *registry.previous_pellum_version;
    if (!find_program_in(engines_dir, "pellum", previous, engines.pellum.binary_rel_path)) {
      return fail(fmt::format("Previous pellum version {} files are missing", previous));
    }
    registry.previous_pellum_version = registry.active_pellum_version;
    registry.active_pellum_version = previous;
    now_active = previous;
    return {};
  }));
  return now_active;
}

InstallLockGuard::InstallLockGuard(std::shared_ptr<InstallingEngines> set, std::string name)
    : set_(std::move(set)), name_(std::move(name)) {}

// The source loses its set, which tells its destructor to do nothing; otherwise the name would be
// released while the new guard still stands for it.
InstallLockGuard::InstallLockGuard(InstallLockGuard&& other) noexcept
    : set_(std::move(other.set_)), name_(std::move(other.name_)) {}

InstallLockGuard::~InstallLockGuard() {
  if (!set_) return;
  set_->lock_ignoring_poison()->erase(name_);
}

// Test and insertion are one step under the lock, so of two callers naming the same engine one
// gets the guard and the other the error. The name stays taken until that guard is destroyed.
Result<InstallLockGuard> acquire_install_lock(const std::shared_ptr<InstallingEngines>& set,
                                              std::string_view engine) {
  auto names = set->lock_ignoring_poison();
  if (!names->emplace(engine).second) {
    return fail(fmt::format("An install of {} is already running", engine));
  }
  return InstallLockGuard(set, std::string(engine));
}

}  // namespace zorvane::engine
