/*
 * Makes sure that a model file lies in the "mediapipe" folder under the engines folder and answers
 * its path, using the network only when the file on disk does not pass. A download is held in
 * memory, checked for size and digest, written under a temporary name and then renamed to its
 * final one. MediapipeSource supplies the host and may replace the built-in digests; the digest
 * chosen at the start applies to both the file on disk and the downloaded body.
 */
#include "downloads/mediapipe_models.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "base/trim.h"
#include "base/write_fd.h"
#include "net/http_client.h"
#include "platform/uuid.h"

namespace zorvane::downloads {

namespace fs = std::filesystem;

// The digests are those of the published files that "latest" serves: the
// float32 version 1 segmenter (16,371,837 bytes) and the float16 version 1
// face landmarker (3,758,596 bytes).
const MediapipeModel kSegmenterModel{
    .file_name = "selfie_multiclass_256x256.tflite",
    .present_from = 10'000'000,
    .url_path =
        "/mediapipe-models/image_segmenter/selfie_multiclass_256x256/float32/latest/"
        "selfie_multiclass_256x256.tflite",
    .sha256 = "c6748b1253a99067ef71f7e26ca71096cd449baefa8f101900ea23016507e0e0",
    .download_subject = "MediaPipe segmentation model",
    .status_subject = "MediaPipe model download",
    .bytes_subject = "MediaPipe model bytes",
    .file_subject = "model file",
};

// present_from is a lower bound well under the real size, not the size itself. The subjects are
// worded for their places in the messages: status_subject opens a sentence, while bytes_subject
// and file_subject follow words such as "Failed reading".
const MediapipeModel kFaceLandmarkerModel{
    .file_name = "face_landmarker.task",
    .present_from = 2'000'000,
    .url_path =
        "/mediapipe-models/face_landmarker/face_landmarker/float16/latest/face_landmarker.task",
    .sha256 = "64184e229b263107bc2b804c6625db1341ff2bb731874b0bcc2fe6544e0bc9ff",
    .download_subject = "MediaPipe face landmarker",
    .status_subject = "Face landmarker download",
    .bytes_subject = "face landmarker bytes",
    .file_subject = "face landmarker",
};

namespace {

// Has no slash at the end, because each url_path begins with one and the two are joined as they
// stand.
constexpr std::string_view kModelHost = "https://storage.googleapis.com";
constexpr std::string_view kNoConnection =
    "The pre-blur models could not be downloaded. Check the connection, or turn the pre-blur off.";
// Far above both files; bounds what a misbehaving host can make us hold.
constexpr std::uint64_t kLargestBody = 256ull << 20;

// From the threshold on, and with the pinned digest where there is one: a
// file damaged on the disk is fetched again instead of being handed to the
// page, where the library would refuse it at every run.
bool present(const fs::path& target, std::uint64_t threshold, std::string_view pinned) {
  struct stat st {};
  // The cheap size test comes first, since the digest needs the whole file to be read. A file of
  // exactly the threshold passes.
  if (::stat(target.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < threshold)
    return false;
  // Without a digest the size alone decides.
  if (pinned.empty()) return true;
  auto digest = base::sha256_file_hex(target);
  // A file that could not be hashed counts as absent too; the log line then carries the read error
  // in place of a digest.
  if (digest && base::ascii_iequals(*digest, pinned)) return true;
  base::logging::get("downloads")
      ->warn("{} does not have its SHA-256 ({}); downloading it again", target.string(),
             digest ? *digest : digest.error());
  // The rejected file is not deleted here. It stays until a checked download is renamed over it,
  // so a failed download leaves it in place.
  return false;
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the call fail when the name exists, instead of writing into a file that someone
  // else made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  Status wrote = base::write_all(fd, bytes);
  // Flushed before the caller renames the file; otherwise a power cut could leave the final name
  // on data that never reached the disk.
  if (wrote && ::fsync(fd) != 0) wrote = fail(std::strerror(errno));
  // Runs whatever happened before, so the descriptor is not leaked. Its error counts only if
  // nothing failed earlier, which keeps the first cause.
  if (::close(fd) != 0 && wrote) wrote = fail(std::strerror(errno));
  return wrote;
}

}  // namespace

MediapipeSource mediapipe_source_from_environment() {
  MediapipeSource source{.base_url = std::string(kModelHost), .sha256_by_name = {}};
  // A variable that is set but empty counts as unset, here and for the digests below.
  if (const char* base = std::getenv("ZORVANE_MEDIAPIPE_BASE_URL"); base && *base)
    source.base_url = base;
  if (const char* pins = std::getenv("ZORVANE_MEDIAPIPE_SHA256"); pins && *pins) {
    std::string_view rest = pins;
    // Takes one item per round: "a=11, b=22" gives "a=11" and then " b=22", and trimming turns the
    // second into b with 22. The last item has no comma, which empties `rest` and ends the loop.
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      // An item without "=" is skipped, and a name given twice keeps its last digest.
      if (const std::size_t eq = item.find('='); eq != std::string_view::npos)
        source.sha256_by_name.insert_or_assign(
            std::string(base::trim_whitespace(item.substr(0, eq))),
            std::string(base::trim_whitespace(item.substr(eq + 1))));
    }
  }
  return source;
}

Result<fs::path> ensure_mediapipe_model(const MediapipeModel& model, const fs::path& engines_dir,
                                        const MediapipeSource& source) {
  const fs::path folder = engines_dir / "mediapipe";
  std::error_code ec;
  // A folder that is already there is no error.
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("Failed creating mediapipe dir: {}", ec.message()));
  std::string_view pinned = model.sha256;
  // A digest from the source takes the place of the built-in one. `pinned` is only a view into
  // `source` or `model`, both of which outlive it.
  if (auto it = source.sha256_by_name.find(model.file_name); it != source.sha256_by_name.end())
    pinned = it->second;
  const fs::path target = folder / model.file_name;
  if (present(target, model.present_from, pinned)) return target;

  const net::Client client({.total_timeout = std::chrono::seconds(120)});
  net::Request request{.url = source.base_url + std::string(model.url_path)};
  request.max_body_bytes = kLargestBody;
  auto reply = client.send(request);
  if (!reply) {
    // Told apart from the other failures because checking the connection would not help against a
    // body over the limit.
    if (reply.error().kind == net::Failure::too_large)
      return fail(fmt::format("Failed reading {}: {}", model.bytes_subject, reply.error().message));
    // The user can act on a missing connection, not on the transport's
    // own words (a name that did not resolve, a refused connection); those
    // go to the log.
    base::logging::get("downloads")
        ->warn("Failed downloading {}: {}", model.download_subject, reply.error().message);
    return fail(std::string(kNoConnection));
  }
  if (reply->status < 200 || reply->status > 299)
    return fail(fmt::format("{} failed with HTTP {}", model.status_subject,
                            net::status_text(reply->status)));
  const std::string& body = reply->body;

  // Checked before anything is written: a short or altered body never
  // reaches the folder.
  if (body.size() < model.present_from)
    return fail(fmt::format("{} was incomplete: {} bytes, expected at least {}",
                            model.status_subject, body.size(), model.present_from));
  if (!pinned.empty()) {
    base::Sha256 hash;
    hash.update(body);
    // Compared without regard to letter case, so a digest may be given in capitals.
    if (!base::ascii_iequals(hash.hex_digest(), pinned))
      return fail(fmt::format("{} did not match its SHA-256 digest", model.status_subject));
  }

  // The fresh UUID gives each call its own temporary file, so two calls for one model do not write
  // into each other's. It lies in the target's folder because rename cannot cross file systems.
  const fs::path temp =
      folder / fmt::format("{}.{}.part", model.file_name, platform::system_uuid_source().new_v4());
  if (auto wrote = write_new_file(temp, body); !wrote) {
    // Passing `ec` keeps a failed removal from throwing; the write error is the one reported.
    fs::remove(temp, ec);
    return fail(fmt::format("Failed writing {}: {}", model.file_subject, wrote.error()));
  }
  // Replaces an existing target in one step: a reader opening that name gets the old file or the
  // complete new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Copied before the removal, which may change errno.
    const std::string why = std::strerror(errno);
    fs::remove(temp, ec);
    return fail(fmt::format("Failed finalizing {}: {}", model.file_subject, why));
  }
  return target;
}

}  // namespace zorvane::downloads
