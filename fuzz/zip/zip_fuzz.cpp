// libFuzzer target for the ZIP reader: the input is an archive file. Every
// entry is opened and read to its end; whatever the bytes, the reader must
// answer an error text or data, never crash, hang or read out of bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("zip-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  auto archive = zorvane::zip::ZipArchive::open("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!archive) return 0;
  auto entries = archive->read_directory();
  if (!entries) return 0;
  std::vector<std::uint8_t> buffer(65536);
  for (const auto& entry : *entries) {
    (void)entry.is_directory();
    (void)entry.is_symlink();
    auto reader = archive->open_entry(entry);
    if (!reader) continue;
    // A crafted size may promise terabytes; a bounded amount of output per
    // entry shows the decoders' behaviour just as well.
    std::size_t budget = 8u << 20;
    while (budget > 0) {
      auto n = reader->read(buffer);
      if (!n || *n == 0) break;
      budget -= std::min(budget, *n);
    }
  }
  return 0;
}
