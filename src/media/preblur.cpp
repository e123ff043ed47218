/*
 * Builds a work folder of extracted frames, takes processed frames back one at a time and encodes
 * them into a video. Preparing hands the folder out as text; writing and assembling get that text
 * back and check it against the root anew, since no object links the calls. Each checks the text
 * first and the resolved path second.
 */
#include "media/preblur.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/write_fd.h"
#include "media/ffmpeg_media.h"
#include "platform/file_scope.h"
#include "platform/known_folders.h"

namespace zorvane::media {

namespace fs = std::filesystem;

namespace {

const char* const kInvalidWorkDir = "Invalid preblur work directory";

// Errors are dropped so that a failed removal cannot replace the outcome the caller is about to
// report.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The real path of `path` when it lies inside the real root; a path that
// cannot be resolved (it does not exist) answers the system's text.
Result<fs::path> real_path_inside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  // The root is resolved too: if it ran through a link itself, a resolved path would never match
  // its unresolved form.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail(ec.message());
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  if (!platform::is_within(real, real_root)) return fail(kInvalidWorkDir);
  return real;
}

Status write_at(int dir_fd, const std::string& name, std::span<const std::uint8_t> bytes) {
  // Opening relative to dir_fd keeps the write in the folder already opened, even if its path is
  // swapped meanwhile; O_NOFOLLOW makes a link at the file name an error.
  const int fd =
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  Status wrote =
      base::write_all(fd, std::span(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The close runs even after a failed write, but its own error counts only when the write
  // succeeded, so the first error is kept.
  if (::close(fd) != 0 && wrote) wrote = fail(std::strerror(errno));
  return wrote;
}

}  // namespace

fs::path preblur_work_root() { return platform::data_folder() / "preblur"; }

std::string preblur_frame_name(std::uint32_t index) {
  return fmt::format("frame_{:04}.jpg", index);
}

bool lexically_inside_root(const fs::path& dir, const fs::path& root) {
  // The prefix test alone would accept "<root>/../x", whose leading components are the root's.
  return !platform::has_parent_step(dir) && platform::is_within(dir, root);
}

Result<PreblurFrames> prepare_preblur_frames(const FfmpegProgram& program, const fs::path& root,
                                             const fs::path& video, std::uint32_t max_secs,
                                             platform::UuidSource& uuids) {
  const fs::path work = root / uuids.new_v4();
  std::error_code ec;
  fs::create_directories(work / "out", ec);
  if (ec) return fail(ec.message());
  // One second is added, so 10 asks for 11; at the type's maximum the sum would wrap to 0.
  const std::uint32_t seconds =
      max_secs == std::numeric_limits<std::uint32_t>::max() ? max_secs : max_secs + 1;
  auto frames = extract_video_frames(program, video, work / "in", kPreblurFps, seconds);
  if (!frames) {
    remove_quietly(work);
    return fail(frames.error());
  }
  PreblurFrames answer{.work_dir = work.string(), .frame_paths = {}, .fps = kPreblurFps};
  for (const fs::path& frame : *frames) answer.frame_paths.push_back(frame.string());
  return answer;
}

Status write_preblur_frame(const fs::path& root, std::string_view work_dir, std::uint32_t index,
                           std::span<const std::uint8_t> jpeg) {
  const fs::path work(work_dir);
  if (!lexically_inside_root(work, root)) return fail(kInvalidWorkDir);
  if (jpeg.size() > kPreblurFrameLimit) return fail("Preblur frame is too large to save");
  // "out" itself is resolved, not just its parent, so a link in its place that leads outside the
  // root is refused.
  auto out = real_path_inside(work / "out", root);
  if (!out) {
    // A path outside the root keeps its bare text; a resolving error gets the prefix.
    if (out.error() == kInvalidWorkDir) return fail(out.error());
    return fail(fmt::format("Failed writing preblur frame: {}", out.error()));
  }
  const int dir_fd = ::open(out->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0)
    return fail(fmt::format("Failed writing preblur frame: {}", std::strerror(errno)));
  auto wrote = write_at(dir_fd, preblur_frame_name(index), jpeg);
  ::close(dir_fd);
  if (!wrote) return fail(fmt::format("Failed writing preblur frame: {}", wrote.error()));
  return {};
}

Result<fs::path> assemble_preblur_video(const FfmpegProgram& program, const fs::path& root,
                                        std::string_view work_dir, const fs::path& original,
                                        std::uint32_t fps) {
  const fs::path given(work_dir);
  if (!lexically_inside_root(given, root)) return fail(kInvalidWorkDir);
  // A folder that cannot be resolved is no work folder either.
  auto work = real_path_inside(given, root);
  if (!work) return fail(kInvalidWorkDir);
  if (!path_is_file(original)) return fail("Original video file was not found");
  auto encoded = encode_blurred_guide_video(program, *work / "out", original, fps,
                                            *work / "blurred_guide.mp4");
  // The encoder's outcome is held until both folders are gone, so another attempt after a failure
  // needs a newly prepared folder.
  remove_quietly(*work / "in");
  remove_quietly(*work / "out");
  if (!encoded) return fail(encoded.error());
  // Built on the caller's own spelling of the folder, not the resolved one used on disk.
  return given / "blurred_guide.mp4";
}

}  // namespace zorvane::media
