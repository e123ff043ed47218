#include "zip/zip_archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "zip/compressed_input.h"
#include "zip/decoder.h"

namespace zorvane::zip {
namespace {

constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// The directory's size is bounded; engine archives hold a few thousand
// entries, far below this.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint64_t u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

Status read_exactly(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(system_error_text(errno));
    if (got == 0) return fail("the file ends early");
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

struct DirectoryLocation {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the directory must end (the record after it)
};

// The ZIP64 end record, when a locator precedes the end-of-directory
// record at `eocd`.
Result<std::optional<DirectoryLocation>> read_zip64_end(int fd, std::uint64_t eocd) {
  if (eocd < kZip64LocatorSize) return std::nullopt;
  std::uint8_t locator[kZip64LocatorSize];
  ZTRY_VOID(read_exactly(fd, eocd - kZip64LocatorSize, locator, sizeof locator));
  if (u32(locator) != kZip64LocatorSignature) return std::nullopt;
  if (u32(locator + 4) != 0 || u32(locator + 16) > 1) {
    return fail("multi-part zip archives are not supported");
  }
  const std::uint64_t record = u64(locator + 8);
  if (record > eocd - kZip64LocatorSize || eocd - kZip64LocatorSize - record < kZip64EndSize) {
    return fail("the ZIP64 end record lies outside the file");
  }
  std::uint8_t end[kZip64EndSize];
  ZTRY_VOID(read_exactly(fd, record, end, sizeof end));
  if (u32(end) != kZip64EndSignature) return fail("the ZIP64 end record is missing");
  if (u32(end + 16) != 0 || u32(end + 20) != 0 || u64(end + 24) != u64(end + 32)) {
    return fail("multi-part zip archives are not supported");
  }
  return DirectoryLocation{u64(end + 32), u64(end + 48), u64(end + 40), record};
}

Result<DirectoryLocation> locate_directory(int fd, std::uint64_t file_size) {
  if (file_size < kEndOfDirectorySize) return fail("the file is too small to be a zip archive");
  const std::uint64_t tail_size =
      std::min<std::uint64_t>(file_size, kEndOfDirectorySize + kMaxCommentSize);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
  ZTRY_VOID(read_exactly(fd, file_size - tail_size, tail.data(), tail.size()));
  // The last record whose comment fits in the file.
  for (std::size_t i = tail.size() - kEndOfDirectorySize + 1; i-- > 0;) {
    const std::uint8_t* p = tail.data() + i;
    if (u32(p) != kEndOfDirectorySignature) continue;
    if (i + kEndOfDirectorySize + u16(p + 20) > tail.size()) continue;
    const std::uint64_t eocd = file_size - tail_size + i;
    if (auto zip64 = ZTRY(read_zip64_end(fd, eocd))) return *zip64;
    if (u16(p + 4) != 0 || u16(p + 6) != 0 || u16(p + 8) != u16(p + 10)) {
      return fail("multi-part zip archives are not supported");
    }
    return DirectoryLocation{u16(p + 10), u32(p + 16), u32(p + 12), eocd};
  }
  return fail("no end of central directory record was found");
}

// The central directory's bytes, read from the file a window at a time.
class DirectoryWindow {
 public:
  DirectoryWindow(int fd, std::uint64_t offset, std::uint64_t size)
      : fd_(fd), next_offset_(offset), left_(size) {}

  // The next `n` bytes, which stay valid until consume(); nullptr when the
  // directory ends before them.
  Result<const std::uint8_t*> next(std::size_t n) {
    if (filled_ - at_ < n) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
      filled_ -= at_;
      at_ = 0;
      const std::size_t want = std::max(n, kWindowBytes);
      const std::size_t more =
          static_cast<std::size_t>(std::min<std::uint64_t>(want - filled_, left_));
      bytes_.resize(filled_ + more);
      ZTRY_VOID(read_exactly(fd_, next_offset_, bytes_.data() + filled_, more));
      filled_ += more;
      next_offset_ += more;
      left_ -= more;
      if (filled_ < n) return nullptr;
    }
    return bytes_.data() + at_;
  }
  void consume(std::size_t n) { at_ += n; }

 private:
  static constexpr std::size_t kWindowBytes = 1 << 20;
  int fd_;
  std::uint64_t next_offset_, left_;
  std::vector<std::uint8_t> bytes_;
  std::size_t filled_ = 0, at_ = 0;
};

// Applies the ZIP64 extended-information field (0x0001): each value whose
// 32-bit field is all ones comes from it, in the fixed order.
Status apply_zip64_extra(Entry& e, const std::uint8_t* extra, std::size_t size,
                         std::uint32_t disk_start) {
  const bool need_u = e.uncompressed_size == 0xFFFFFFFFu;
  const bool need_c = e.compressed_size == 0xFFFFFFFFu;
  const bool need_o = e.local_header_offset == 0xFFFFFFFFu;
  const bool need_d = disk_start == 0xFFFFu;
  std::size_t pos = 0;
  while (pos + 4 <= size) {
    const std::uint16_t id = u16(extra + pos);
    const std::uint16_t len = u16(extra + pos + 2);
    if (pos + 4 + len > size) break;
    if (id == 0x0001) {
      const std::uint8_t* f = extra + pos + 4;
      std::size_t left = len;
      auto next = [&](std::uint64_t& value) -> bool {
        if (left < 8) return false;
        value = u64(f);
        f += 8;
        left -= 8;
        return true;
      };
      if ((need_u && !next(e.uncompressed_size)) || (need_c && !next(e.compressed_size)) ||
          (need_o && !next(e.local_header_offset))) {
        return fail(fmt::format("the ZIP64 sizes of {} are missing", e.name));
      }
      if (need_d && (left < 4 || u32(f) != 0)) {
        return fail("multi-part zip archives are not supported");
      }
      return {};
    }
    pos += 4 + len;
  }
  if (need_u || need_c || need_o || need_d) {
    return fail(fmt::format("the ZIP64 sizes of {} are missing", e.name));
  }
  return {};
}

// Every entry's data must lie apart from every other's: one local header
// per entry, and nothing of the next entry inside the compressed bytes of
// the one before. Directory entries pointing at shared data (the
// overlapping-entry bomb) would otherwise unpack one small stream many
// times over.
Status check_entries_apart(const std::vector<Entry>& entries) {
  std::vector<const Entry*> by_offset;
  by_offset.reserve(entries.size());
  for (const Entry& e : entries) by_offset.push_back(&e);
  std::stable_sort(by_offset.begin(), by_offset.end(), [](const Entry* a, const Entry* b) {
    return a->local_header_offset < b->local_header_offset;
  });
  for (std::size_t i = 1; i < by_offset.size(); ++i) {
    const Entry& before = *by_offset[i - 1];
    const Entry& after = *by_offset[i];
    const std::uint64_t gap = after.local_header_offset - before.local_header_offset;
    // The local header is at least its fixed part long.
    if (gap < kLocalHeaderSize || gap - kLocalHeaderSize < before.compressed_size) {
      return fail(fmt::format(
          "the entries {} and {} share their data (the archive may be damaged or a ZIP bomb)",
          before.name, after.name));
    }
  }
  return {};
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(system_error_text(EISDIR));
  }
  return ZipArchive(fd, static_cast<std::uint64_t>(st.st_size));
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<Entry>> ZipArchive::read_directory() const {
  const DirectoryLocation dir = ZTRY(locate_directory(fd_, size_));
  if (dir.offset > dir.end || dir.size > dir.end - dir.offset) {
    return fail("the central directory lies outside the file");
  }
  if (dir.size > kMaxDirectoryBytes) return fail("the central directory is too large");
  if (dir.entries > dir.size / kCentralHeaderSize) {
    return fail("the central directory is shorter than its entry count");
  }
  // The directory is read through a window, not whole: for an archive of
  // 100,000 small files it is as large as the entry list made from it.
  DirectoryWindow window(fd_, dir.offset, dir.size);
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(dir.entries));
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    const std::uint8_t* h = ZTRY(window.next(kCentralHeaderSize));
    if (!h) return fail("the central directory is cut short");
    if (u32(h) != kCentralHeaderSignature) return fail("a central directory header is damaged");
    const std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    Entry e;
    e.made_by = u16(h + 4);
    e.flags = u16(h + 8);
    e.method = u16(h + 10);
    e.crc32 = u32(h + 16);
    e.compressed_size = u32(h + 20);
    e.uncompressed_size = u32(h + 24);
    e.external_attributes = u32(h + 38);
    e.local_header_offset = u32(h + 42);
    const std::uint16_t disk_start = u16(h + 34);
    window.consume(kCentralHeaderSize);
    const std::uint8_t* rest = ZTRY(window.next(name_len + extra_len + comment_len));
    if (!rest) return fail("the central directory is cut short");
    e.name.assign(reinterpret_cast<const char*>(rest), name_len);
    ZTRY_VOID(apply_zip64_extra(e, rest + name_len, extra_len, disk_start));
    window.consume(name_len + extra_len + comment_len);
    entries.push_back(std::move(e));
  }
  ZTRY_VOID(check_entries_apart(entries));
  return entries;
}

Result<EntryReader> ZipArchive::open_entry(const Entry& entry) const {
  ZTRY_VOID(check_unpackable(entry));
  std::uint8_t local[kLocalHeaderSize];
  if (entry.local_header_offset > size_ || size_ - entry.local_header_offset < kLocalHeaderSize) {
    return fail(entry_error(entry.name, "its local header lies outside the file"));
  }
  ZTRY_VOID(read_exactly(fd_, entry.local_header_offset, local, sizeof local));
  if (u32(local) != kLocalHeaderSignature) {
    return fail(entry_error(entry.name, "its local header is damaged"));
  }
  const std::uint64_t data =
      entry.local_header_offset + kLocalHeaderSize + u16(local + 26) + u16(local + 28);
  if (data > size_ || size_ - data < entry.compressed_size) {
    return fail(entry_error(entry.name, "the archive ends inside its data"));
  }
  auto input = std::make_unique<CompressedInput>(fd_, data, entry.compressed_size, entry.name);
  auto decoder = ZTRY(make_decoder(entry, *input));
  return EntryReader(entry, std::move(input), std::move(decoder));
}

EntryReader::EntryReader(const Entry& entry, std::unique_ptr<CompressedInput> input,
                         std::unique_ptr<Decoder> decoder)
    : entry_(&entry), input_(std::move(input)), decoder_(std::move(decoder)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<std::size_t> EntryReader::read(std::span<std::uint8_t> out) {
  if (verified_ || out.empty()) return 0;
  const std::uint64_t left = entry_->uncompressed_size - produced_;
  std::size_t n = 0;
  if (left > 0) {
    n = ZTRY(decoder_->decode(
        *input_, out.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size())))));
    if (n == 0) return fail(entry_error(entry_->name, "the data is shorter than recorded"));
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, out.data(), static_cast<uInt>(n)));
    produced_ += n;
  }
  if (produced_ == entry_->uncompressed_size) {
    if (crc_ != entry_->crc32) return fail(entry_error(entry_->name, "CRC-32 mismatch"));
    verified_ = true;
  }
  return n;
}

}  // namespace zorvane::zip
