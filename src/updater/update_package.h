// The Linux update package and its installation.
//
// The package is a gzip-compressed tarball of the installed program
// folder: its entries are the folder's contents (regular files and
// folders only; no links or special files), with the program itself at the
// top. Installing unpacks it into a fresh sibling "<folder>.new", swaps the
// two folders with renames (the running one becomes "<folder>.old", kept
// until the new program has started and removes it), runs the before-exit
// action and replaces the running process with the new program. Every
// failure before the hand-over leaves the running folder as it was.
//
// The package must have been verified against its signature before any of
// this is called (the updater component does so).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"

namespace zorvane::updater {

// Where the running program lives and how it is started again.
struct ProgramLocation {
  std::filesystem::path folder;        // the installed program folder
  std::string program_name;            // its file name inside the folder
  std::vector<std::string> arguments;  // passed to the new program (without argv[0])
};

// The folder of the running executable (/proc/self/exe) and its name.
Result<ProgramLocation> running_program_location();

// Unpacks the package file into `into`, which must not exist yet (it is
// created), reading it as a stream. Entries that are absolute, climb out
// with "..", name something twice, or are links, devices or pipes fail the
// whole unpack. Errors name the entry.
Status unpack_update_package(const std::filesystem::path& package,
                             const std::filesystem::path& into);

// Starts `program` in place of this process; returns only on failure.
using Relauncher = std::function<Status(const std::filesystem::path& program,
                                        const std::vector<std::string>& args)>;
Status exec_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// Unpack beside, swap, `before_exit`, `relaunch`. A return is always a
// failure; after a failed relaunch the folders are swapped back.
Status install_update_package(const std::filesystem::path& package, const ProgramLocation& where,
                              const std::function<void()>& before_exit, const Relauncher& relaunch);

// Removes "<folder>.old" left by the update that started this program, and
// the package files beside the folder. Quiet when there is none; failures
// are only logged.
void remove_replaced_program_folder(const ProgramLocation& where);

// A new, empty file "<folder>.package-XXXXXX" beside the program folder to
// download a package into (on the folder's volume, so the staged folder
// is unpacked where it is renamed).
inline constexpr std::string_view kPackageFileInfix = ".package-";
Result<std::filesystem::path> create_package_file(const std::filesystem::path& folder);

// "<folder>.new" and "<folder>.old".
std::filesystem::path staged_program_folder(const std::filesystem::path& folder);
std::filesystem::path replaced_program_folder(const std::filesystem::path& folder);

}  // namespace zorvane::updater
