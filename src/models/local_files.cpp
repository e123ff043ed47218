/*
 * Lists, imports and deletes model files below the models folder. Listing and import apply the
 * same tests of name and file type, so a file that was imported also shows up in the list. Import
 * checks the source, opens it, creates the target exclusively and copies; a failure after the
 * creation removes the target again. Deletion is limited to a fixed set of subfolders and answers
 * the size taken before the file goes.
 */
#include "models/local_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"
#include "base/write_fd.h"
#include "models/resolver.h"

namespace zorvane::models {

namespace fs = std::filesystem;

namespace {

// The text must be valid UTF-8, which callers test first. GLib allocates the result, so it is
// copied and released with g_free.
std::string unicode_lower(std::string_view text) {
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// A symbolic link to a regular file counts, with the target's size; a dangling link does not. The
// size is left untouched when the answer is false.
bool is_regular_file_following_links(const fs::path& path, std::uint64_t* size = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace

bool has_safetensors_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // A name that merely starts with its only dot has no extension, so ".safetensors" is refused
  // while "a.b.SafeTensors" passes.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  return base::is_valid_utf8(extension) && unicode_lower(extension) == "safetensors";
}

std::vector<LocalFileEntry> list_loras_core(const fs::path& models_dir) {
  std::vector<std::pair<std::string, LocalFileEntry>> keyed;  // (lower-cased name, entry)
  std::error_code ec;
  fs::directory_iterator it(models_dir / "loras", ec);
  // Errors land in ec instead of being thrown. A missing loras folder gives an empty list, and an
  // error part-way ends the loop with the entries found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::uint64_t size = 0;
    if (!base::is_valid_utf8(name) || !has_safetensors_extension(name) ||
        !is_regular_file_following_links(it->path(), &size))
      continue;
    // The key is lower-cased once here rather than in every comparison, while the entry keeps the
    // name's own spelling.
    keyed.push_back({unicode_lower(name), {name, it->path().string(), size}});
  }
  // Byte order of the lower-cased UTF-8 text: a prefix sorts first.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LocalFileEntry> out;
  for (auto& [key, entry] : keyed) out.push_back(std::move(entry));
  return out;
}

namespace {

Status copy_fd(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    // A read may return less than a full buffer, so only 0 means the end of the file.
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      // A signal arrived before any data did; nothing was consumed, so the read is simply
      // repeated.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    ZTRY_VOID(base::write_all(to, std::span(buffer, static_cast<std::size_t>(got))));
  }
}

}  // namespace

Result<LocalFileEntry> import_lora_core(const fs::path& source, const fs::path& models_dir) {
  constexpr std::string_view kNoFile = "Selected LoRA file does not exist";
  // A folder, a FIFO or a device is no LoRA file; a FIFO would also block
  // the read with an empty file already listed.
  if (!is_regular_file_following_links(source)) return fail(std::string(kNoFile));
  const std::string name = source.filename().string();
  if (!has_safetensors_extension(name)) return fail("Only .safetensors LoRA files are supported");
  // The extension test looks only at the text after the last dot, so the rest of the name still
  // needs its UTF-8 check.
  if (!base::is_valid_utf8(name) || name.empty()) return fail("Invalid LoRA filename");
  // Opened without blocking and checked again, so a file swapped for a FIFO
  // after the look above is refused as well.
  const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return fail(fmt::format("Failed copying LoRA file: {}", std::strerror(errno)));
  // fstat asks about the open descriptor, so replacing the path from here on cannot change which
  // file is copied.
  struct stat opened {};
  if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(in);
    return fail(std::string(kNoFile));
  }
  if (Status folders = ensure_model_subfolders(models_dir); !folders) {
    ::close(in);
    return fail(folders.error());
  }
  const fs::path target = models_dir / "loras" / name;
  // O_EXCL makes the check for an existing file and the creation one step. An installed LoRA is
  // therefore not overwritten, and the unlink after a failed copy removes a file this call
  // created.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    // Kept before the close, which may itself change errno.
    const int err = errno;
    ::close(in);
    if (err == EEXIST)
      return fail(
          fmt::format("A LoRA named {} is already installed. Rename the file, or delete the "
                      "installed one first.",
                      name));
    return fail(fmt::format("Failed copying LoRA file: {}", std::strerror(err)));
  }
  Status copied = copy_fd(in, out);
  ::close(in);
  // Some file systems report a failed write only at close, so that fails the import too. An
  // earlier copy error is kept, being the first cause.
  if (::close(out) != 0 && copied) copied = fail(std::strerror(errno));
  // A partial file left here would be listed as a LoRA and would make the next attempt fail as
  // already installed.
  if (!copied) {
    ::unlink(target.c_str());
    return fail(fmt::format("Failed copying LoRA file: {}", copied.error()));
  }
  std::uint64_t size = 0;
  (void)is_regular_file_following_links(target, &size);
  return LocalFileEntry{name, target.string(), size};
}

Result<std::uint64_t> delete_model_file_core(const fs::path& models_dir, std::string_view subfolder,
                                             std::string_view filename) {
  static constexpr std::array<std::string_view, 4> kDeletable = {"diffusion_models",
                                                                 "text_encoders", "vae", "loras"};
  if (std::ranges::find(kDeletable, subfolder) == kDeletable.end())
    return fail(fmt::format("Subfolder '{}' is not deletable", subfolder));
  // Without separators the name stays directly inside the subfolder. Any ".." is refused, even
  // within a name such as "a..b". A NUL would cut the path short at c_str(), so a different file
  // would be meant.
  if (filename.find_first_of("/\\:") != std::string_view::npos ||
      filename.find("..") != std::string_view::npos ||
      filename.find('\0') != std::string_view::npos)
    return fail("Invalid filename (path traversal blocked)");
  const fs::path path = models_dir / subfolder / filename;
  std::uint64_t size = 0;
  // An empty name would make the path the subfolder itself.
  if (filename.empty() || !is_regular_file_following_links(path, &size))
    return fail("File not found");
  if (::unlink(path.c_str()) != 0)
    return fail(fmt::format("Failed deleting file: {}", std::strerror(errno)));
  return size;
}

}  // namespace zorvane::models
