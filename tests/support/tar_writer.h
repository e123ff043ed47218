// Gzip-compressed tarballs built entry by entry, including entries no
// well-behaved archiver writes (names that climb out, links, duplicates),
// for the tests of the update package.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zorvane::testing {

struct TarEntry {
  TarEntry(std::string n, std::string d = "", char t = '0', unsigned m = 0644,
           std::string link = "")
      : name(std::move(n)), data(std::move(d)), type(t), mode(m), link_target(std::move(link)) {}

  std::string name;
  std::string data;
  char type = '0';  // '0' file, '5' folder, '1' hard link, '2' symlink
  unsigned mode = 0644;
  std::string link_target;
};

// The ustar archive of the entries (GNU long-name records for names over
// 100 bytes), end blocks included, gzip-compressed.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace zorvane::testing
