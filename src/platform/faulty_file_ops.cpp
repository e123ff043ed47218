/*
 * Wraps the real file operations and injects faults in front of them. Each override runs its hook
 * if one is set and calls the FileOps version unless a configured error applies, so whatever is
 * not faulted really happens on disk. Copy steps get only descriptors, so their paths are looked
 * up through /proc to decide which faults apply. The faults can also be read from an environment
 * variable.
 */
#include "platform/faulty_file_ops.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace zorvane::platform {
namespace {

fs::path path_of_fd(int fd) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? fs::path() : p;
}

bool inside(const fs::path& p, const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path a = fs::weakly_canonical(fs::absolute(p));
  const fs::path f = fs::weakly_canonical(fs::absolute(folder));
  // Inside means that the folder's components run out first: /mnt/b holds /mnt/b/x but not
  // /mnt/bc.
  auto mismatch = std::mismatch(f.begin(), f.end(), a.begin(), a.end());
  return mismatch.first == f.end();
}

}  // namespace

bool FaultyFileOps::on_other_volume(const fs::path& p) const {
  return inside(p, faults_.other_volume);
}

int FaultyFileOps::rename_no_replace(const fs::path& from, const fs::path& to) {
  ++renames_;
  if (faults_.before_rename) faults_.before_rename(from, to);
  if (on_other_volume(from) != on_other_volume(to)) return EXDEV;
  // The name is tested before the exchange, so other renames do not use up the fault, and of
  // several threads just one gets it.
  if (!faults_.rename_fault_name.empty() && to.filename() == faults_.rename_fault_name &&
      !rename_fault_spent_.exchange(true)) {
    return faults_.rename_error;
  }
  return FileOps::rename_no_replace(from, to);
}

CopyStep FaultyFileOps::copy_step(int in, int out, std::uint64_t offset, std::size_t max,
                                  const CopyBuffers& buffers, bool& use_copy_range) {
  ++copy_steps_;
  const fs::path source = path_of_fd(in);
  const fs::path target = path_of_fd(out);
  if (faults_.before_copy_step) faults_.before_copy_step(source);
  if (faults_.copy_step_delay.count() > 0) std::this_thread::sleep_for(faults_.copy_step_delay);
  // The flag is a reference, so later steps given the same one take the plain path too.
  if (on_other_volume(source) != on_other_volume(target)) use_copy_range = false;

  const bool watched =
      !faults_.write_fault_name.empty() &&
      target.filename().native().find(faults_.write_fault_name) != std::string::npos;
  if (watched) {
    std::lock_guard lock(mutex_);
    std::uint64_t& done = written_[target.native()];
    if (done >= faults_.write_fault_after) {
      return {0, faults_.write_error, CopyStep::Failure::write};
    }
    // Shortens the step so that the fault falls on the exact byte: with a limit of 100 and 60
    // written, 40 more are allowed and the next step fails.
    max = static_cast<std::size_t>(std::min<std::uint64_t>(max, faults_.write_fault_after - done));
  }
  CopyStep step = FileOps::copy_step(in, out, offset, max, buffers, use_copy_range);
  if (watched) {
    // The lock is not held during the copy itself, so copies to other targets need not wait for
    // it.
    std::lock_guard lock(mutex_);
    written_[target.native()] += step.bytes;
  }
  return step;
}

int FaultyFileOps::sync_folder(const fs::path& folder) {
  if (faults_.before_sync_folder) faults_.before_sync_folder(folder);
  if (faults_.sync_folder_error != 0) return faults_.sync_folder_error;
  return FileOps::sync_folder(folder);
}

int FaultyFileOps::remove_file(const fs::path& file) {
  if (faults_.before_remove_file) faults_.before_remove_file(file);
  return FileOps::remove_file(file);
}

std::optional<FileFaults> file_faults_from_environment() {
  const char* spec = std::getenv("ZORVANE_FILE_FAULTS");
  if (spec == nullptr || *spec == '\0') return std::nullopt;
  FileFaults faults;
  std::string_view rest(spec);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view item = rest.substr(0, end);
    // Without a further ';' the item is all that remains, and the loop ends after it.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t eq = item.find('=');
    // An item without '=' is skipped; the first '=' splits, so a value may contain more of them.
    if (eq == std::string_view::npos) continue;
    const std::string_view key = item.substr(0, eq);
    const std::string value(item.substr(eq + 1));
    if (key == "otherVolume") faults.other_volume = value;
    if (key == "copyDelayMs")
      faults.copy_step_delay = std::chrono::milliseconds(std::atoll(value.c_str()));
    if (key == "writeFaultName") faults.write_fault_name = value;
    if (key == "writeFaultAfter")
      faults.write_fault_after = std::strtoull(value.c_str(), nullptr, 10);
    if (key == "renameFaultName") faults.rename_fault_name = value;
  }
  return faults;
}

std::shared_ptr<FileOps> file_ops_from_environment() {
  auto faults = file_faults_from_environment();
  if (!faults) return nullptr;
  return std::make_shared<FaultyFileOps>(std::move(*faults));
}

}  // namespace zorvane::platform
