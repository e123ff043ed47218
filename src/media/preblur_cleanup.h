// The start-up clean-up of pre-blur work folders: a folder under the root
// named by a UUID, more than a day old and named by no job, goes.
//
// A job "names" a folder when one of its texts, split at "/" and "\", has
// the folder's UUID as a whole segment; the jobs are given in their JSON
// form, so every text field counts, today's and tomorrow's.
#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "json/json.h"

namespace zorvane::media {

// Every path segment of every text in `jobs` (any depth; member names
// excluded) that reads as a UUID, lower-cased as written.
std::set<std::string, std::less<>> collect_referenced_job_ids(const json::Value& jobs);

// Hyphenated, 32 hex digits, braced, or "urn:uuid:" + hyphenated.
bool reads_as_uuid(std::string_view text);

// Whether the folder `name`, last modified at `modified`, is deleted.
bool is_orphan_preblur_dir(std::string_view name, std::chrono::system_clock::time_point modified,
                           const std::set<std::string, std::less<>>& referenced,
                           std::chrono::system_clock::time_point now);

// Never fails: a root that cannot be listed is left alone without a word,
// a folder that cannot be removed is logged at WARN.
void cleanup_preblur_work_dirs(
    const std::filesystem::path& root, const json::Value& jobs,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace zorvane::media
