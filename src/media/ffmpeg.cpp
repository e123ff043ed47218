/*
 * Runs ffmpeg as a child process and reads facts about media files out of the text it prints. One
 * path carries out a real job and turns a failed exit into an error holding the end of ffmpeg's
 * output. The other opens an input just to collect its description, which the probes hand to text
 * parsers for picture size, rotation and duration. The parsers start no process, and they answer
 * an empty optional when the text lacks what they look for; the probes turn that into an error
 * message.
 */
#include "media/ffmpeg.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "platform/media_type.h"
#include "platform/process.h"

namespace zorvane::media {

namespace {

constexpr std::size_t kFailureTailLines = 6;

}  // namespace

// Without a configured path the bare name is used, which leaves finding the program to the process
// launch.
std::filesystem::path ffmpeg_program(const FfmpegProgram& program) {
  return program ? *program : std::filesystem::path("ffmpeg");
}

// The "file:" prefix makes ffmpeg take the rest as a file path, so a name containing a colon is
// not read as a protocol, nor one starting with a dash as an option.
std::string ffmpeg_file_arg(const std::filesystem::path& path) { return "file:" + path.string(); }

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool path_is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The views point into `text`, which must outlive them. Blank lines are kept, but a final line
// feed adds no empty line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// The whole text must be a number, so "90deg" is refused. std::from_chars does not accept a
// leading plus, hence it is removed here, and the second sign check keeps "+-5" from passing as
// -5. "inf" and "nan" do parse, so callers have to cope with them.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Succeeds only on a successful exit status; otherwise the error carries the status and the last
// lines of stderr.
Status run_ffmpeg(const FfmpegProgram& program, const std::vector<std::string>& args) {
  auto job = platform::create_kill_on_close_job();
  auto child = ZTRY(platform::spawn_guarded_process(job, {.program = ffmpeg_program(program),
                                                          .args = args,
                                                          .stdin_mode = platform::Stdio::null,
                                                          .stdout_mode = platform::Stdio::null,
                                                          .stderr_mode = platform::Stdio::pipe}));
  // Only the last lines are kept, however much ffmpeg prints. Lines end at
  // line feeds only: a progress line redrawn with carriage returns stays one
  // line, as ffmpeg wrote it.
  std::deque<std::string> tail;
  std::string current;
  // Drops the oldest line once the limit is passed: of ten lines, the fifth to the tenth remain.
  auto keep = [&](std::string line) {
    if (line.ends_with('\r')) line.pop_back();
    tail.push_back(std::move(line));
    if (tail.size() > kFailureTailLines) tail.pop_front();
  };
  // Draining starts before the wait, because ffmpeg would block on a full pipe and never exit. The
  // callback refers to `tail` and `current`, so both must live until the join.
  auto drain = ZTRY(platform::drain_bytes(child.take_stderr(), [&](std::string_view bytes) {
    if (bytes.empty()) {  // end of stream
      // A last line without a line feed would otherwise be lost.
      if (!current.empty()) keep(std::move(current));
      return;
    }
    for (char c : bytes) {
      if (c == '\n')
        keep(std::exchange(current, std::string()));
      else
        current.push_back(c);
    }
  }));
  auto waited = child.wait();
  child.kill_group();  // nothing left behind may hold the pipe open
  drain.join();
  // A failed wait is returned only here, after the join, so that the drain is finished with the
  // locals before they go away.
  const auto status = ZTRY(std::move(waited));
  if (status.success()) return {};
  std::string joined;
  for (const auto& line : tail) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return fail("ffmpeg failed (" + status.code_text() + "):\n" + base::lossy_utf8(joined));
}

// No output is named, so ffmpeg describes the input, complains and exits with an error; that is
// the normal course here. Hence an unreadable file shows up as text the parsers find nothing in,
// not as a failure of this call.
Result<std::string> ffmpeg_input_info(const FfmpegProgram& program,
                                      const std::filesystem::path& path) {
  auto job = platform::create_kill_on_close_job();
  auto child = ZTRY(
      platform::spawn_guarded_process(job, {.program = ffmpeg_program(program),
                                            .args = {"-hide_banner", "-i", ffmpeg_file_arg(path)},
                                            .stdin_mode = platform::Stdio::null,
                                            .stdout_mode = platform::Stdio::null,
                                            .stderr_mode = platform::Stdio::pipe}));
  std::string text;
  auto drain = ZTRY(
      platform::drain_bytes(child.take_stderr(), [&](std::string_view bytes) { text += bytes; }));
  (void)child.wait();  // probes read the text whatever the exit
  child.kill_group();
  // `text` is complete only after the join.
  drain.join();
  return base::lossy_utf8(text);
}

Result<PictureSize> probe_picture_size(const FfmpegProgram& program,
                                       const std::filesystem::path& path) {
  const auto text = ZTRY(ffmpeg_input_info(program, path));
  if (auto size = parse_picture_size(text)) return *size;
  return fail("Could not read the picture size of this file");
}

// Unlike the picture probe, this gives the size as displayed, with a quarter turn applied.
Result<PictureSize> probe_video_size(const FfmpegProgram& program,
                                     const std::filesystem::path& path) {
  const auto text = ZTRY(ffmpeg_input_info(program, path));
  if (auto size = parse_stream_info(text)) return *size;
  return fail("Could not read the picture size of this video");
}

Result<double> probe_duration(const FfmpegProgram& program, const std::filesystem::path& path) {
  if (!path_is_file(path)) return fail("Media file not found: " + path.string());
  const auto text = ZTRY(ffmpeg_input_info(program, path));
  if (auto seconds = parse_ffmpeg_duration(text)) return *seconds;
  return fail("Could not determine audio duration from file");
}

// Splits the first video stream's line at each comma, even inside brackets: "yuv420p(tv, bt709)"
// becomes two parts. Later video streams are not looked at. The views point into `text`.
std::optional<std::vector<std::string_view>> first_video_stream_parts(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    if (line.find("Stream #") == std::string_view::npos ||
        line.find("Video:") == std::string_view::npos)
      continue;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', start);
      parts.push_back(base::trim_whitespace(
          line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return parts;
  }
  return std::nullopt;
}

// Only the first word counts, so "1920x1080 [SAR 1:1 DAR 16:9]" gives 1920 by 1080. The minimum of
// 16 turns away words such as "0x1F" that merely look like a size.
std::optional<PictureSize> picture_size_of_part(std::string_view part) {
  const auto words = base::split_whitespace_tokens(part);
  if (words.empty()) return std::nullopt;
  const std::string_view word = words.front();
  const std::size_t x = word.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = base::parse_u32(word.substr(0, x));
  const auto h = base::parse_u32(word.substr(x + 1));
  if (w && h && *w >= 16 && *h >= 16) return PictureSize{*w, *h};
  return std::nullopt;
}

std::optional<PictureSize> parse_picture_size(std::string_view text) {
  const auto parts = first_video_stream_parts(text);
  if (!parts) return std::nullopt;
  for (std::string_view part : *parts) {
    if (auto size = picture_size_of_part(part)) return size;
  }
  return std::nullopt;
}

namespace {

std::optional<double> rotation_on_line(const std::string& line) {
  constexpr std::string_view kRotationOf = "rotation of";
  if (const std::size_t at = line.find(kRotationOf); at != std::string::npos) {
    std::string_view rest = std::string_view(line).substr(at + kRotationOf.size());
    if (const std::size_t again = rest.find(kRotationOf); again != std::string_view::npos)
      rest = rest.substr(0, again);
    const auto words = base::split_whitespace_tokens(base::trim_whitespace(rest));
    if (words.empty()) return std::nullopt;
    return parse_decimal(words.front());
  }
  if (line.starts_with("rotate")) {
    const std::size_t first = line.find(':');
    if (first == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(line).substr(first + 1);
    rest = rest.substr(0, rest.find(':'));
    return parse_decimal(base::trim_whitespace(rest));
  }
  return std::nullopt;
}

// round(|d|), half away from zero, saturating to the signed 64-bit range.
std::int64_t whole_degrees(double d) {
  const double r = std::round(std::fabs(d));
  if (std::isnan(r)) return 0;
  // The bound is 2^63, the first double too large for the type; casting it or infinity would be
  // undefined. The saturated value leaves 7 when divided by 180, so it never counts as a quarter
  // turn.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

}  // namespace

std::optional<PictureSize> parse_stream_info(std::string_view text) {
  auto size = parse_picture_size(text);
  if (!size) return std::nullopt;
  for (std::string_view raw : split_lines(text)) {
    const std::string line = base::ascii_lower(base::trim_whitespace(raw));
    const auto degrees = rotation_on_line(line);
    if (!degrees) continue;
    // The sign is already gone, so -90, 90 and 270 all leave 90 and swap the sides, while 0 and
    // 180 do not.
    if (whole_degrees(*degrees) % 180 == 90) {
      std::swap(size->width, size->height);
      // The same turn may be reported on two lines, and a second swap would undo the first.
      break;
    }
  }
  return size;
}

// "Duration: 00:01:02.50, start: 0.00" gives 0 x 3600 + 1 x 60 + 2.5 = 62.5 seconds. "N/A" has no
// colons and so fails the three-part check.
std::optional<double> parse_ffmpeg_duration(std::string_view text) {
  constexpr std::string_view kDuration = "Duration:";
  const std::size_t at = text.find(kDuration);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kDuration.size());
  // Leading white space dropped; the end is cut just below.
  const std::string_view trimmed = base::trim_whitespace(rest);
  if (trimmed.empty()) return std::nullopt;
  rest = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
  rest = rest.substr(0, rest.find_first_of("\n\r ,"));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = rest.find(':', start);
    parts.push_back(rest.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  const auto h = parse_decimal(parts[0]);
  const auto m = parse_decimal(parts[1]);
  const auto s = parse_decimal(parts[2]);
  if (!h || !m || !s) return std::nullopt;
  const double seconds = *h * 3600 + *m * 60 + *s;
  // Zero, negative and non-finite totals count as no duration, so a caller gets a positive, finite
  // number or nothing.
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  return seconds;
}

bool is_video_file(std::string_view path) {
  return platform::media_kind(path) == platform::MediaKind::video;
}

}  // namespace zorvane::media
