/*
 * Lists the folders under the root, collects the UUIDs that the jobs' texts mention, and deletes
 * the folders that are old enough and not among them. Both sides of that comparison are
 * lower-cased, so letter case does not matter, but the form does: a braced UUID does not match a
 * hyphenated one.
 */
#include "media/preblur_cleanup.h"

#include <sys/stat.h>

#include <vector>

#include "base/ascii.h"
#include "base/logging.h"
#include "base/utf8.h"

namespace zorvane::media {

namespace fs = std::filesystem;

namespace {

constexpr auto kMinimumAge = std::chrono::seconds(86400);

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Groups of 8, 4, 4, 4 and 12 hex digits; the version and variant digits are not checked.
bool hyphenated(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

// The views point into the texts held by `value`, which must outlive `out`. Numbers, booleans and
// nulls add nothing.
void gather_texts(const json::Value& value, std::vector<std::string_view>& out) {
  if (value.is_string()) {
    out.push_back(value.as_string());
  } else if (value.is_array()) {
    for (const json::Value& item : value.as_array()) gather_texts(item, out);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.as_object()) gather_texts(item, out);
  }
}

}  // namespace

bool reads_as_uuid(std::string_view t) {
  if (t.size() == 32) {
    for (char c : t)
      if (!is_hex(c)) return false;
    return true;
  }
  // 38 is the 36 hyphenated characters plus two braces; 45 below is the nine-character prefix plus
  // 36.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') return hyphenated(t.substr(1, 36));
  if (t.size() == 45 && base::ascii_lower(t.substr(0, 9)) == "urn:uuid:")
    return hyphenated(t.substr(9));
  return hyphenated(t);
}

std::set<std::string, std::less<>> collect_referenced_job_ids(const json::Value& jobs) {
  std::vector<std::string_view> texts;
  gather_texts(jobs, texts);
  std::set<std::string, std::less<>> ids;
  for (std::string_view text : texts) {
    std::size_t start = 0;
    // For "a/b" the segments start at 0 and 2, then start becomes 4, past the size of 3, and the
    // loop ends. An empty segment is harmless, as it never reads as a UUID.
    while (start <= text.size()) {
      std::size_t end = text.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view segment = text.substr(start, end - start);
      if (reads_as_uuid(segment)) ids.insert(base::ascii_lower(segment));
      start = end + 1;
    }
  }
  return ids;
}

bool is_orphan_preblur_dir(std::string_view name, std::chrono::system_clock::time_point modified,
                           const std::set<std::string, std::less<>>& referenced,
                           std::chrono::system_clock::time_point now) {
  // A folder dated in the future is kept, and so is one aged exactly 86400 seconds.
  return base::is_valid_utf8(name) && reads_as_uuid(name) &&
         !referenced.contains(base::ascii_lower(name)) && modified <= now &&
         now - modified > kMinimumAge;
}

void cleanup_preblur_work_dirs(const fs::path& root, const json::Value& jobs,
                               std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  struct Folder {
    fs::path path;
    std::chrono::system_clock::time_point modified;
  };
  // Gathered before anything is deleted, so that removals do not change the directory while it is
  // being listed.
  std::vector<Folder> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that fails midway still leaves the folders found so far to be judged.
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;  // links are never followed
    // A folder's modification time moves when its direct entries change, not when files inside
    // "out" are written.
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    folders.push_back({it->path(), modified});
  }
  // Spares the walk through the jobs when there is nothing to judge.
  if (folders.empty()) return;
  const auto referenced = collect_referenced_job_ids(jobs);
  for (const Folder& folder : folders) {
    if (!is_orphan_preblur_dir(folder.path.filename().string(), folder.modified, referenced, now))
      continue;
    fs::remove_all(folder.path, ec);
    if (ec)
      base::logging::get("preblur")->warn("could not delete old pre-blur folder {}: {}",
                                          folder.path.string(), ec.message());
  }
}

}  // namespace zorvane::media
