/*
 * Checks that unpacking a zip keeps files inside the target folder, refuses archives that unpack
 * too large or cannot be read, and gives the same result with one thread or four. Each extraction
 * test writes its own archive into a temporary folder, creates the target folder first, calls
 * extract_zip and then compares the folder tree, file contents or error text. The file list that a
 * successful extraction returns also feeds make_program_executable, so that step has to follow the
 * extraction.
 */
#include "installer/safe_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "support/files.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace zorvane::installer {
namespace {

using testing::TempDir;
using testing::ZipEntrySpec;

// ZipEntrySpec takes the method as a plain number, which also lets a case below write method 98,
// so the enum value is converted once here.
constexpr std::uint16_t kDeflate = static_cast<std::uint16_t>(zip::Method::deflate);

// Every path below `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  // A sorted set keeps comparisons independent of the order in which the file system lists
  // entries. Folders count as entries too, so a stray empty folder would show up.
  std::set<std::string> out;
  // By default the iterator does not descend through links to directories, so a link would be
  // listed by name without what lies behind it.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(e.path().lexically_relative(root).string());
  }
  return out;
}

// Looks at the owner's bit alone. fs::status follows links, so the answer is about the file a link
// points to.
bool executable(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

TEST(SafeEntryPath, KeepsOnlyNamesThatStayInside) {
  using V = std::vector<std::string>;
  EXPECT_EQ(safe_entry_path("a/b.txt"), (V{"a", "b.txt"}));
  // Backslashes split names just as slashes do, whatever platform the test runs on.
  EXPECT_EQ(safe_entry_path("a\\b\\c.txt"), (V{"a", "b", "c.txt"}));
  // Components that are "." or empty are dropped, so the doubled and the trailing slash leave no
  // trace in the result.
  EXPECT_EQ(safe_entry_path("./a//b/"), (V{"a", "b"}));
  // A ".." is refused rather than resolved: "a/../x" would end up inside the folder and still
  // fails. "c:x" has a drive but no separator, while "./" and "" leave no component to write to.
  for (std::string_view bad : {"../x", "a/../../x", "a/../x", "a\\..\\..\\x", "/etc/x", "\\etc\\x",
                               "C:\\x", "c:x", "..", "./", ""}) {
    EXPECT_FALSE(safe_entry_path(bad)) << bad;
  }
  // The explicit length 3 keeps the NUL in the view; built from the bare literal, the view would
  // end after "a" and test nothing.
  EXPECT_FALSE(safe_entry_path(std::string_view("a\0b", 3)));
}

TEST(ExtractZip, SkipsEveryNameThatLeavesTheFolderAndNeverCreatesLinks) {
  TempDir dir;
  const fs::path target = dir.path() / "work";
  fs::create_directories(target);
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  // The first five names leave the folder or hold a NUL. The length 8 keeps "nul", the NUL and
  // "name" together in one string. Mode 0120777 marks "link" as a symbolic link whose data is its
  // destination, so creating it would send "link/through" into the outside folder.
  testing::write_zip(dir.path() / "evil.zip",
                     {{.name = "../escaped", .data = "x"},
                      {.name = "sub\\..\\..\\escaped2", .data = "x"},
                      {.name = (dir.path() / "abs").string(), .data = "x"},
                      {.name = "C:\\windows\\x", .data = "x"},
                      {.name = std::string("nul\0name", 8), .data = "x"},
                      // A link into the outside folder, then a file written "through" it.
                      {.name = "link", .data = outside.string(), .unix_mode = 0120777},
                      {.name = "link/through", .data = "x"},
                      {.name = "ok\\win.txt", .data = "w", .method = kDeflate},
                      {.name = "ok/dir/", .data = "", .unix_mode = 040755},
                      {.name = "ok/twice", .data = "first"},
                      {.name = "ok/twice", .data = "second"}});

  auto files = extract_zip(dir.path() / "evil.zip", target);
  ASSERT_TRUE(files) << files.error();
  // Refused entries are skipped without failing the archive. "link" is in the tree because
  // "link/through" needs a parent folder, and "ok/dir" comes from an entry that holds no file.
  EXPECT_EQ(tree(target), (std::set<std::string>{"link", "link/through", "ok", "ok/win.txt",
                                                 "ok/dir", "ok/twice"}));
  // symlink_status does not follow links, so this fails for a link to a folder, which plain status
  // would report as a directory.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(target / "link")));
  // When a name occurs twice, the later entry's content remains.
  EXPECT_EQ(testing::read_test_file(target / "ok/twice"), "second");
  EXPECT_TRUE(fs::is_empty(outside));
  // "../escaped" and the absolute name would both land directly in the temporary folder, beside
  // the target, so the listing starts one level higher here.
  EXPECT_EQ(tree(dir.path()).count("escaped") + tree(dir.path()).count("abs"), 0u);
}

// Folder names that begin like their neighbours' are told apart by whole
// components, whatever order the entries come in.
TEST(ExtractZip, PutsEachFileInItsOwnFolderWhenFolderNamesShareABeginning) {
  TempDir dir;
  const fs::path target = dir.path() / "work";
  fs::create_directories(target);
  testing::write_zip(dir.path() / "tree.zip", {{.name = "a/b/x", .data = "1"},
                                               {.name = "a/bc/y", .data = "2"},
                                               {.name = "a/b/c/z", .data = "3"},
                                               {.name = "ab/w", .data = "4"},
                                               {.name = "a/b/v", .data = "5"},
                                               {.name = "top", .data = "6"}});
  auto files = extract_zip(dir.path() / "tree.zip", target, {.threads = 1});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(tree(target), (std::set<std::string>{"a", "a/b", "a/b/x", "a/bc", "a/bc/y", "a/b/c",
                                                 "a/b/c/z", "ab", "ab/w", "a/b/v", "top"}));
  EXPECT_EQ(testing::read_test_file(target / "a/b/c/z"), "3");
  ASSERT_EQ(files->size(), 6u);
  // Index 3 is the fourth entry as written. A list sorted by path would hold "a/bc/y" at this
  // place, so the check tells the two orders apart.
  EXPECT_EQ((*files)[3].relative, "ab/w");  // directory order
}

TEST(ExtractZip, RefusesBombsAndUnreadableEntriesBeforeWritingAnything) {
  TempDir dir;
  const fs::path target = dir.path() / "work";
  fs::create_directories(target);
  // Exactly as large as the limit passed below, so the one byte of "b" in the first case is what
  // exceeds it: 1048576 + 1.
  const std::string mib(1 << 20, 'z');
  // 31 directory entries that all point at one local header: each would
  // unpack the same 512 KiB stream again.
  std::vector<ZipEntrySpec> overlapping = {
      {.name = "a", .data = std::string(512 << 10, 'z'), .method = kDeflate}};
  // The sizes add up to 31 * 512 KiB = 15.5 MiB, also above the 1 MiB limit, yet the expected
  // error is about shared data, so that check has to report first.
  for (int i = 0; i < 30; ++i) {
    overlapping.push_back(overlapping[0]);
    overlapping.back().name = fmt::format("b{:02}", i);
    overlapping.back().reuse_local_header_of = 0;
  }
  struct Case {
    std::vector<ZipEntrySpec> entries;
    std::string error;  // the start of the text
  };
  // In the "liar" case the claimed size is 2^64 - 1; added to the 1 byte of "a" it would wrap to 0
  // in 64 bits, so the total must not be summed blindly. "dense" stays below 1 MiB (600 * 1024 =
  // 614400) and fails on its ratio alone. The last two cases put a readable entry first, which
  // must not be written either.
  const std::vector<Case> cases = {
      {{{.name = "a", .data = mib, .method = kDeflate}, {.name = "b", .data = "x"}},
       "The archive would unpack to more than 1 MiB, so it was not unpacked (it may be damaged "
       "or a ZIP bomb)"},
      {{{.name = "a", .data = "x"},
        {.name = "liar", .data = "x", .zip64 = true, .uncompressed_size = ~0ull}},
       "The archive would unpack to more than 1 MiB, so it was not unpacked (it may be damaged "
       "or a ZIP bomb)"},
      {overlapping,
       "Invalid zip archive: the entries a and b00 share their data (the archive may be damaged "
       "or a ZIP bomb)"},
      {{{.name = "dense", .data = std::string(600 << 10, 'z'), .method = kDeflate}},
       "The archive would unpack to 614400 bytes, more than 100 times its own size of "},
      {{{.name = "a", .data = "x"}, {.name = "locked", .data = "x", .encrypted = true}},
       "Zip entry locked: is password-protected, and encrypted archives cannot be unpacked"},
      {{{.name = "a", .data = "x"},
        {.name = "ppmd", .data = "x", .method = 98, .compressed = "xx"}},
       "Zip entry ppmd: uses compression method 98, which cannot be unpacked"},
  };
  for (const auto& c : cases) {
    testing::write_zip(dir.path() / "x.zip", c.entries);
    // With min_allowance at 0 the ratio rule applies even to these tiny archives.
    auto files = extract_zip(dir.path() / "x.zip", target,
                             {.max_unpacked_bytes = 1 << 20, .min_allowance = 0});
    ASSERT_FALSE(files);
    // Just the beginning is compared, because the ratio message goes on with the archive's own
    // size, which depends on the compressor.
    EXPECT_TRUE(files.error().starts_with(c.error)) << files.error();
    EXPECT_TRUE(fs::is_empty(target));
  }
  testing::write_test_file(dir.path() / "x.zip", "this is a text file, not a zip archive");
  EXPECT_EQ(extract_zip(dir.path() / "x.zip", target).error(),
            "Invalid zip archive: no end of central directory record was found");
  // Small archives may unpack densely up to the allowance.
  testing::write_zip(dir.path() / "x.zip",
                     {{.name = "dense", .data = std::string(600 << 10, 'z'), .method = kDeflate}});
  // The same data that was refused above with an allowance of 0 unpacks under the default options.
  EXPECT_TRUE(extract_zip(dir.path() / "x.zip", target));
}

TEST(ExtractZip, ArchiveLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
  TempDir dir;
  testing::SmallVolume volume(dir.path() / "small", "2m");
  // Mounting can be denied by the environment, in which case the test is skipped rather than
  // failed.
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path target = dir.path() / "small" / "work";
  fs::create_directories(target);
  std::string noise(3 << 20, '\0');
  std::uint32_t state = 1;
  // A fixed seed gives the same bytes on each run, and unsigned overflow wraps by definition. The
  // top 8 bits of the state become the byte, which leaves noise that hardly compresses.
  for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  // The archive lies outside the small volume, so it takes none of the 2 MiB that the extraction
  // is measured against.
  testing::write_zip(dir.path() / "big.zip", {{.name = "lib.so", .data = noise}});
  auto files = extract_zip(dir.path() / "big.zip", target);
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().starts_with("The archive unpacks to 3 MiB, but only "))
      << files.error();
  EXPECT_TRUE(fs::is_empty(target));
}

TEST(ExtractZip, ParallelUnpackGivesTheSerialResultAndItsFirstError) {
  TempDir dir;
  std::vector<ZipEntrySpec> entries;
  std::uint32_t state = 7;
  for (int i = 0; i < 120; ++i) {
    // Sizes are spread between 1000 and 90999 bytes, so threads finish out of step: entry 0 has
    // 1000 bytes and entry 12 has 1000 + 95028 % 90000 = 6028.
    std::string data(static_cast<std::size_t>(1000 + (i * 7919) % 90000), '\0');
    for (char& c : data)
      c = static_cast<char>('a' + ((state = state * 1664525u + 1013904223u) >> 28));
    entries.push_back(
        {.name = fmt::format("lib/d{}/f{}.so", i % 9, i), .data = data, .method = kDeflate});
  }
  // Repeats the name of entry 3, since 3 % 9 is 3. This later entry must win even if another
  // thread unpacks the earlier one last.
  entries.push_back({.name = "lib/d3/f3.so", .data = "replaced", .method = kDeflate});
  testing::write_zip(dir.path() / "tree.zip", entries);
  std::map<std::string, std::string> serial;
  // One thread has to come first, because its contents become the reference for the run with four.
  for (unsigned threads : {1u, 4u}) {
    const fs::path target = dir.path() / fmt::format("t{}", threads);
    fs::create_directories(target);
    auto files = extract_zip(dir.path() / "tree.zip", target, {.threads = threads});
    ASSERT_TRUE(files) << files.error();
    // The returned list counts both entries named "lib/d3/f3.so", 121 in all, while the folder
    // holds 120 files.
    ASSERT_EQ(files->size(), entries.size());
    EXPECT_EQ(files->front().relative, "lib/d0/f0.so");  // directory order
    std::map<std::string, std::string> contents;
    for (const auto& path : tree(target)) {
      if (fs::is_regular_file(target / path))
        contents[path] = testing::read_test_file(target / path);
    }
    // Counted before the lookup below, since operator[] would add a missing key to the map.
    EXPECT_EQ(contents.size(), 120u);
    EXPECT_EQ(contents["lib/d3/f3.so"], "replaced");
    if (threads == 1) serial = contents;
    EXPECT_EQ(contents, serial);
  }

  // Two damaged entries: the later one is the largest and decodes first,
  // yet the error is the earlier one's.
  entries.resize(10);
  // A stored checksum that does not match the data, so the damage is noticed only once the entry
  // is decoded.
  entries[2].crc = 1;
  entries[8].data = std::string(4 << 20, 'x');
  entries[8].crc = 1;
  testing::write_zip(dir.path() / "damaged.zip", entries);
  for (unsigned threads : {1u, 4u}) {
    const fs::path target = dir.path() / fmt::format("damaged{}", threads);
    fs::create_directories(target);
    auto files = extract_zip(dir.path() / "damaged.zip", target, {.threads = threads});
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "Zip entry lib/d2/f2.so: CRC-32 mismatch") << threads;
  }
}

TEST(ExtractZip, ProgramFolderGetsExecutableBits) {
  TempDir dir;
  const fs::path target = dir.path() / "work";
  fs::create_directories(target);
  // Two rules meet here. An entry with a recorded mode follows it in either folder: 0100755 is
  // executable, 0100644 is not. Without a mode, the folder of the program decides: "bin/helper"
  // gains the bit and "share/readme" does not.
  testing::write_zip(dir.path() / "e.zip",
                     {{.name = "bin/pellum", .data = "#!/bin/sh\n"},  // made on Windows
                      {.name = "bin/helper", .data = "h"},
                      {.name = "bin/libcuda.so", .data = "l", .unix_mode = 0100644},
                      {.name = "bin/tool", .data = "t", .unix_mode = 0100755},
                      {.name = "share/tool2", .data = "t", .unix_mode = 0100755},
                      {.name = "share/readme", .data = "r"}});
  auto files = extract_zip(dir.path() / "e.zip", target);
  ASSERT_TRUE(files) << files.error();
  ASSERT_TRUE(make_program_executable(target, target / "bin/pellum", *files));
  EXPECT_TRUE(executable(target / "bin/pellum"));
  EXPECT_TRUE(executable(target / "bin/helper"));
  EXPECT_FALSE(executable(target / "bin/libcuda.so"));
  EXPECT_TRUE(executable(target / "bin/tool"));
  EXPECT_TRUE(executable(target / "share/tool2"));
  EXPECT_FALSE(executable(target / "share/readme"));
}

}  // namespace
}  // namespace zorvane::installer
