// Where the maker's download server is: the built-in HTTPS origin, or the
// base address given by ZORVANE_UPDATE_BASE_URL (read afresh on every call,
// so the status always shows the environment as it is).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/try.h"

namespace zorvane::updater {

inline constexpr std::string_view kBuiltInUpdateBase =
    "https://downloads.zorvane.app/zorvane-ai-studio";

// The variable when set, valid UTF-8 and not blank, trimmed and without its
// trailing "/" characters (slashes alone give an empty base).
std::optional<std::string> read_update_base_override();

// The override, or the built-in base.
std::string update_base_url();

// "{base}/manifest/v1/manifest.json"; its signature is the same address
// followed by ".sig".
std::string build_manifest_url();

// "{base}/latest.json": the release description of the updater.
std::string build_release_feed_url();

// The file name under which the release process (scripts/make-package.sh)
// publishes the latest package for this machine's architecture, as uname -m
// names it.
#if defined(__x86_64__)
inline constexpr std::string_view kManualDownloadFile = "Zorvane-AI-Studio-linux-x86_64.tar.gz";
#elif defined(__aarch64__)
inline constexpr std::string_view kManualDownloadFile = "Zorvane-AI-Studio-linux-aarch64.tar.gz";
#else
#error "no update package name for this architecture"
#endif

// The Linux update package a user can fetch by hand:
// "{base}/" followed by kManualDownloadFile.
std::string manual_download_url();

// Success when `url` is an absolute address ("scheme://host..."); else the
// reason ("relative URL without a base", "empty host").
Status check_absolute_url(std::string_view url);

}  // namespace zorvane::updater
