// Running ffmpeg, and reading facts about media files from what ffmpeg
// prints when it is given only an input.
//
// Every function blocks until its ffmpeg process has ended; run them on the
// blocking pool. They share no state and may run concurrently. Each child
// runs as a guarded process (its own group, killed when the call returns),
// with standard input on the null device, so ffmpeg never reads the
// application's own input.
//
// Local paths are handed to ffmpeg with ffmpeg_file_arg(), so a path is
// always opened as a file, never as a protocol address ("http:",
// "concat:", "subfile:"...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"

namespace zorvane::media {

using FfmpegProgram = std::optional<std::filesystem::path>;

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The program to start: the given path, else the bare name "ffmpeg"
// looked up in PATH.
std::filesystem::path ffmpeg_program(const FfmpegProgram& program);

// A local path as one ffmpeg input or output item ("file:" + path).
std::string ffmpeg_file_arg(const std::filesystem::path& path);

// True when `path` exists and is a regular file (links followed).
bool path_is_file(const std::filesystem::path& path);

// Runs ffmpeg with `args` to its end, standard output on the null device.
// Fails with the guarded spawn's text, the system's text when waiting
// fails, or "ffmpeg failed ({}):\n{}" with the exit code ("Some(1)") and the
// last 6 lines of standard error.
Status run_ffmpeg(const FfmpegProgram& program, const std::vector<std::string>& args);

// Standard error of "ffmpeg -hide_banner -i <path>", exit code ignored,
// decoded as UTF-8 with invalid bytes replaced by U+FFFD.
Result<std::string> ffmpeg_input_info(const FfmpegProgram& program,
                                      const std::filesystem::path& path);

// "Could not read the picture size of this file"
Result<PictureSize> probe_picture_size(const FfmpegProgram& program,
                                       const std::filesystem::path& path);
// The displayed size (a quarter-turn rotation swaps the sides).
// "Could not read the picture size of this video"
Result<PictureSize> probe_video_size(const FfmpegProgram& program,
                                     const std::filesystem::path& path);
// Seconds, finite and above 0. "Media file not found: {}" when the path is
// not a file; "Could not determine audio duration from file".
Result<double> probe_duration(const FfmpegProgram& program, const std::filesystem::path& path);

// Parsers of ffmpeg's standard-error text; pure.
// The comma-separated parts, trimmed, of the first "Stream #... Video:"
// line (only that line describes the picture); none without such a line.
std::optional<std::vector<std::string_view>> first_video_stream_parts(std::string_view text);
// "1280x720 [SAR 1:1 DAR 16:9]" -> 1280x720: the first word of a part,
// both sides at least 16.
std::optional<PictureSize> picture_size_of_part(std::string_view part);
std::optional<PictureSize> parse_picture_size(std::string_view text);
std::optional<PictureSize> parse_stream_info(std::string_view text);
std::optional<double> parse_ffmpeg_duration(std::string_view text);

// By extension: .mp4, .mov, .mkv, .webm, .avi, any letter case, the text
// trimmed first.
bool is_video_file(std::string_view path);

// Helpers shared by the ffmpeg modules.
// A decimal number as ffmpeg prints it (sign, fraction, exponent, "inf",
// "nan" accepted; nothing else around it).
std::optional<double> parse_decimal(std::string_view text);
// The lines of `text` split at line feeds, a carriage return before the
// feed dropped.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace zorvane::media
