/*
 * Unpacks a gzip-compressed tar package beside the program folder, swaps the two folders and
 * starts the new program in place of this process. Control runs from install_update_package
 * through unpack_update_package to unpack_entries, which pulls 512-byte blocks from one
 * GzipStream. The helpers must use up an entry's data with its padding, or the next header is read
 * from the wrong place. Progress is recorded only in folder names, ".new" for the unpacked copy
 * and ".old" for the replaced one. remove_replaced_program_folder clears up in the new process,
 * since a successful exec never returns to the installer.
 */
#include "updater/update_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"

namespace zorvane::updater {
namespace {

auto log() { return base::logging::get("updater"); }

std::string errno_text(int err) { return std::generic_category().message(err); }

// The decompressed package file, pulled in the sizes the tar reader asks
// for through a buffer of constant size.
class GzipStream {
 public:
  // A constructor cannot return a Result, so a failed open or set-up is kept in error_ and comes
  // out of the first read_exactly.
  explicit GzipStream(const std::filesystem::path& file) : input_(1 << 16) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = fmt::format("{}: {}", file.string(), errno_text(errno));
      return;
    }
    ok_ = inflateInit2(&stream_, 15 + 16) == Z_OK;
    if (!ok_) error_ = "not a gzip stream";
  }
  ~GzipStream() {
    if (ok_) inflateEnd(&stream_);
    if (fd_ >= 0) ::close(fd_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Fills `out` completely; false at the end of the data, an error text
  // when the data is damaged.
  Result<bool> read_exactly(char* out, std::size_t size) {
    if (!ok_) return fail(error_);
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(size);
    // Each pass refills only when the input is used up, then inflates into what is left of `out`.
    // Running out of file is a normal end only after a finished gzip member; inside one it is an
    // error. Z_BUF_ERROR just means that this pass made no progress, so the loop goes on.
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && !at_end_) ZTRY_VOID(refill());
      if (ended_) {
        // Another gzip member may follow the first one.
        if (stream_.avail_in == 0) break;
        if (inflateReset(&stream_) != Z_OK) return fail("not a gzip stream");
        ended_ = false;
      }
      if (stream_.avail_in == 0) return fail("the gzip data ends early");
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(stream_.msg ? stream_.msg : "damaged gzip data");
      }
    }
    const std::size_t got = size - stream_.avail_out;
    // Nothing read means that the stream ended between two calls, which the caller may accept; 200
    // of 512 bytes means that it was cut short.
    if (got == 0) return false;
    if (got < size) return fail("the archive ends inside an entry");
    return true;
  }

 private:
  Status refill() {
    ssize_t n;
    do {
      n = ::read(fd_, input_.data(), input_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) at_end_ = true;
    stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
    stream_.avail_in = static_cast<uInt>(n);
    return {};
  }

  int fd_ = -1;
  std::vector<char> input_;
  std::string error_;
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
  bool at_end_ = false;
};

using Block = std::array<char, 512>;

std::string_view field(const Block& b, std::size_t at, std::size_t len) {
  std::string_view s(b.data() + at, len);
  return s.substr(0, s.find('\0'));
}

// Octal with optional spaces, or GNU base-256 for large values.
std::optional<std::uint64_t> number_field(const Block& b, std::size_t at, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  std::uint64_t v = 0;
  // In the base-256 form the top bit of the first byte is the marker and the value follows
  // big-endian in the later bytes. A value over 64 bits is refused before the shift would lose its
  // top byte. Other bits set in the first byte are refused too, which covers negative numbers.
  if (p[0] & 0x80) {
    for (std::size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return (p[0] & 0x7F) ? std::nullopt : std::optional(v);
  }
  std::size_t i = 0;
  while (i < len && p[i] == ' ') ++i;
  bool any = false;
  // The text "0000644" gives 6 * 64 + 4 * 8 + 4 = 420. A field without digits has no value, rather
  // than zero.
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i, any = true) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + (p[i] - '0');
  }
  for (; i < len; ++i)
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  return any ? std::optional(v) : std::nullopt;
}

bool checksum_ok(const Block& b) {
  auto stored = number_field(b, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The checksum field itself counts as eight spaces, so those bytes add 8 * 32 = 256 whatever
  // they hold.
  for (std::size_t i = 0; i < b.size(); ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(b[i]);
  return sum == *stored;
}

bool all_zero(const Block& b) {
  for (char c : b)
    if (c != 0) return false;
  return true;
}

// The entry's path inside the folder, or an error for names that could
// reach outside it. An empty result is the folder itself ("./").
Result<std::filesystem::path> safe_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail("a name holds a NUL byte");
  if (name.starts_with('/')) return fail(fmt::format("absolute name {}", name));
  std::filesystem::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // A ".." is refused even in "a/../b", which would stay inside. Empty and "." parts are
    // dropped, so "a//./b" becomes "a/b".
    if (part == "..") return fail(fmt::format("name {} climbs out of the folder", name));
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

// The "path" record of a pax extended header ("NN path=value\n" records).
std::optional<std::string> pax_path(std::string_view data) {
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::size_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return std::nullopt;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    // The length counts the whole record, with its own digits, the space and the newline: "17
    // path=bin/tool\n" is 2 + 1 + 13 + 1 = 17. Here `space` is 2, so the text starts at 3 and has
    // 17 - 2 - 2 = 13 characters. The check keeps that subtraction from going below zero.
    if (length <= space + 1 || length > data.size()) return std::nullopt;
    std::string_view record = data.substr(space + 1, length - space - 2);  // without "\n"
    if (record.starts_with("path=")) return std::string(record.substr(5));
    data.remove_prefix(length);
  }
  return std::nullopt;
}

Result<std::string> read_entry_data(GzipStream& in, std::uint64_t size) {
  if (size > (1u << 20)) return fail("an extended header is too large");
  // Data is padded to whole blocks: 700 bytes take 1024 in the archive, and all are read before
  // the text is cut back to 700.
  std::string data(static_cast<std::size_t>((size + 511) / 512 * 512), '\0');
  if (!data.empty() && !ZTRY(in.read_exactly(data.data(), data.size()))) {
    return fail("the archive ends inside an entry");
  }
  data.resize(static_cast<std::size_t>(size));
  return data;
}

Status write_entry_file(GzipStream& in, const std::filesystem::path& path, std::uint64_t size,
                        mode_t mode) {
  // O_EXCL makes a file that the archive names twice fail instead of overwriting the first. The
  // mode loses set-uid, set-gid, sticky and any write access for group and others, while the owner
  // can always read and write: 04777 becomes 0755 and 0444 becomes 0644.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        (mode & 0755) | 0600);
  if (fd < 0) return fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
  std::array<char, 65536> buffer;
  // `left` counts what to read and `data_left` what to write: a size of 1000 starts them at 1024
  // and 1000, so the last 24 bytes are read and dropped.
  std::uint64_t left = (size + 511) / 512 * 512;
  std::uint64_t data_left = size;
  Status result;
  while (left > 0 && result) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    auto got = in.read_exactly(buffer.data(), chunk);
    if (!got) {
      result = fail(got.error());
      break;
    }
    if (!*got) {
      result = fail("the archive ends inside an entry");
      break;
    }
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(data_left, chunk));
    const char* p = buffer.data();
    while (keep > 0) {
      const ssize_t n = ::write(fd, p, keep);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
        break;
      }
      p += n;
      keep -= static_cast<std::size_t>(n);
      data_left -= static_cast<std::uint64_t>(n);
    }
    left -= chunk;
  }
  // The mode is set again: the creation mode passes through the umask.
  if (result && ::fchmod(fd, (mode & 0755) | 0600) != 0) {
    result = fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
  }
  ::close(fd);
  return result;
}

Status unpack_entries(GzipStream& in, const std::filesystem::path& into) {
  // A name from an 'L' or 'x' entry waits here for the next file or folder entry, which uses it
  // once in place of its own name fields.
  std::optional<std::string> long_name;
  while (true) {
    Block header;
    // The zero test must come before the checksum test, since a zero block holds no checksum
    // digits and would be called damaged. One such block ends the archive, as does a stream that
    // stops between entries.
    if (!ZTRY(in.read_exactly(header.data(), header.size())) || all_zero(header)) return {};
    if (!checksum_ok(header)) return fail("damaged tar header");
    const auto size = number_field(header, 124, 12);
    if (!size) return fail("damaged tar header");
    const char type = header[156];

    if (type == 'L' || type == 'x') {
      std::string data = ZTRY(read_entry_data(in, *size));
      if (type == 'L') {
        long_name = data.substr(0, data.find('\0'));
      } else if (auto path = pax_path(data)) {
        long_name = std::move(*path);
      }
      continue;
    }
    if (type == 'g') {
      ZTRY(read_entry_data(in, *size));
      continue;
    }

    std::string name;
    if (long_name) {
      name = std::move(*long_name);
      long_name.reset();
    } else {
      const std::string_view prefix = field(header, 345, 155);
      name = prefix.empty() || field(header, 257, 5) != "ustar"
                 ? std::string(field(header, 0, 100))
                 : fmt::format("{}/{}", prefix, field(header, 0, 100));
    }
    const std::filesystem::path relative = ZTRY(safe_relative_path(name));
    const mode_t mode = static_cast<mode_t>(number_field(header, 100, 8).value_or(0644));

    if (type == '5') {
      if (*size != 0) ZTRY(read_entry_data(in, *size));
      if (relative.empty()) continue;
      std::error_code ec;
      std::filesystem::create_directories(into / relative, ec);
      if (ec) return fail(fmt::format("{}: {}", (into / relative).string(), ec.message()));
      continue;
    }
    // '0' and NUL both mark regular files, and '7', a contiguous file, is unpacked as one. With
    // links refused and `into` created empty, no folder on the path written below is a link from
    // the archive.
    if (type != '0' && type != '\0' && type != '7') {
      return fail(fmt::format("{} is a link or special file", name));
    }
    if (relative.empty()) return fail("a file entry has no name");
    std::error_code ec;
    std::filesystem::create_directories((into / relative).parent_path(), ec);
    if (ec) return fail(fmt::format("{}: {}", (into / relative).string(), ec.message()));
    ZTRY_VOID(write_entry_file(in, into / relative, *size, mode));
  }
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

Status rename_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(fmt::format("{} -> {}: {}", from.string(), to.string(), errno_text(errno)));
  }
  return {};
}

}  // namespace

std::filesystem::path staged_program_folder(const std::filesystem::path& folder) {
  // += adds to the last name, so "/opt/app" becomes "/opt/app.new"; /= would point inside the
  // folder. The renames of the swap rely on the two being siblings.
  std::filesystem::path p = folder;
  p += ".new";
  return p;
}

Result<std::filesystem::path> create_package_file(const std::filesystem::path& folder) {
  std::string pattern = folder.string() + std::string(kPackageFileInfix) + "XXXXXX";
  // mkostemp writes its chosen characters over the X's in `pattern` and creates the file, so the
  // name stays taken after the descriptor is closed.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("{}: {}", pattern, errno_text(errno)));
  ::close(fd);
  return std::filesystem::path(pattern);
}

std::filesystem::path replaced_program_folder(const std::filesystem::path& folder) {
  std::filesystem::path p = folder;
  p += ".old";
  return p;
}

Result<ProgramLocation> running_program_location() {
  std::error_code ec;
  // The link follows the executable through a rename of its folder, so read it before a swap:
  // afterwards it names the ".old" folder.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("cannot find the running program: {}", ec.message()));
  return ProgramLocation{exe.parent_path(), exe.filename().string(), {}};
}

Status unpack_update_package(const std::filesystem::path& package,
                             const std::filesystem::path& into) {
  if (::mkdir(into.c_str(), 0755) != 0) {
    return fail(fmt::format("{}: {}", into.string(), errno_text(errno)));
  }
  GzipStream in(package);
  return unpack_entries(in, into);
}

Status exec_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string path = program.string();
  argv.push_back(path.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  log()->info("starting {}", path);
  // A successful exec drops this process's memory without running destructors, so log lines still
  // in a buffer would be lost.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  ::execv(path.c_str(), argv.data());
  return fail(errno_text(errno));
}

Status install_update_package(const std::filesystem::path& package, const ProgramLocation& where,
                              const std::function<void()>& before_exit,
                              const Relauncher& relaunch) {
  const std::filesystem::path staged = staged_program_folder(where.folder);
  const std::filesystem::path replaced = replaced_program_folder(where.folder);
  // Left by an earlier attempt that did not finish; ours to remove.
  remove_quietly(staged);

  if (auto unpacked = unpack_update_package(package, staged); !unpacked) {
    remove_quietly(staged);
    return fail(fmt::format("the update package could not be unpacked: {}", unpacked.error()));
  }
  if (!is_executable_file(staged / where.program_name)) {
    remove_quietly(staged);
    return fail(fmt::format("the update package holds no program {}", where.program_name));
  }

  // rename cannot replace a folder that has contents, so an ".old" left by an earlier update has
  // to go first.
  remove_quietly(replaced);
  // The process runs on through both renames, as its executable is tied to the file and not to the
  // path. Between them nothing has the installed name, so if the second one fails the old folder
  // is moved back at once.
  if (auto moved = rename_folder(where.folder, replaced); !moved) {
    remove_quietly(staged);
    return fail(fmt::format("could not put the new program folder in place: {}", moved.error()));
  }
  if (auto placed = rename_folder(staged, where.folder); !placed) {
    (void)rename_folder(replaced, where.folder);
    remove_quietly(staged);
    return fail(fmt::format("could not put the new program folder in place: {}", placed.error()));
  }

  // Runs only once the new folder is in place, so a failed unpack or swap never triggers it. A
  // failed relaunch comes after it and does not undo it.
  if (before_exit) before_exit();
  const Status started = relaunch(where.folder / where.program_name, where.arguments);

  // Still here: the new program did not take over. Put the running folder
  // back so that the next start is the program that is running now.
  if (rename_folder(where.folder, staged) && rename_folder(replaced, where.folder)) {
    remove_quietly(staged);
  } else {
    log()->warn("could not put back the program folder {} after a failed update",
                where.folder.string());
  }
  // A relaunch that reports success and still comes back counts as a failure, because the old
  // program is the one running.
  return fail(fmt::format("could not start the new program: {}",
                          started ? std::string("it returned") : started.error()));
}

void remove_replaced_program_folder(const ProgramLocation& where) {
  const std::filesystem::path replaced = replaced_program_folder(where.folder);
  std::error_code ec;
  // Packages downloaded beside the folder (the one just installed, or one
  // a killed download left).
  const std::string prefix = where.folder.filename().string() + std::string(kPackageFileInfix);
  // The paths are gathered first, so that the folder does not change while it is being listed. A
  // package still being downloaded has the same prefix, so this belongs before the first download.
  std::vector<std::filesystem::path> packages;
  for (std::filesystem::directory_iterator it(where.folder.parent_path(), ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) packages.push_back(it->path());
  }
  for (const auto& package : packages) std::filesystem::remove(package, ec);
  ec.clear();
  if (!std::filesystem::exists(std::filesystem::symlink_status(replaced, ec))) return;
  std::filesystem::remove_all(replaced, ec);
  if (ec)
    log()->warn("could not remove the replaced program folder {}: {}", replaced.string(),
                ec.message());
}

}  // namespace zorvane::updater
