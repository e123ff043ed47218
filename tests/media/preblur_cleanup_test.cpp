// The start-up clean-up keeps every pre-blur folder a job names, every young
// one and everything that is no UUID-named folder.
#include "media/preblur_cleanup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zorvane::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets both timestamps of an entry to now minus `age`, so a negative age such as -1h puts them in
// the future. AT_SYMLINK_NOFOLLOW changes a link's own times; without it, ageing the link below
// would age the folder it points to.
void set_age(const fs::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(PreblurCleanup, RemovesOnlyOldUnnamedWorkFolders) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "preblur";
  const std::string named = "0d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  const std::string orphan = "1d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  const std::string young = "2d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  const std::string in_file_name = "3d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  const std::string future = "4d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  const std::string simple_form = "5d5e8a516f434d0e9c1b7a2b3c4d5e6f";
  const std::string file_uuid = "6d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  const std::string link_uuid = "7d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f";
  struct Entry {
    std::string name;
    std::chrono::seconds age;
    bool kept;
  } entries[] = {
      {named, 48h, true},  // named as a whole segment, "\" and upper case
      {orphan, 48h, false},
      {young, 1h, true},
      {in_file_name, 48h, false},  // only inside a longer segment
      {future, -1h, true},
      {simple_form, 48h, false},  // the plain 32-digit form is a UUID too
      {"not-a-uuid", 480h, true},
  };
  // The file goes in first and the age is set last: creating an entry in a folder renews the
  // folder's modification time, which would make every folder look young.
  for (const Entry& e : entries) {
    testing::write_test_file(root / e.name / "blurred_guide.mp4");
    set_age(root / e.name, e.age);
  }
  // A plain file, old and with a UUID for a name, so being a folder is the one condition it fails.
  testing::write_test_file(root / file_uuid);
  set_age(root / file_uuid, 48h);
  fs::create_directories(dir.path() / "target");
  testing::write_test_file(dir.path() / "target" / "keep.txt");
  // The link leads out of the root to a folder with a file in it, so a clean-up that followed
  // links would show as the loss of keep.txt.
  fs::create_directory_symlink(dir.path() / "target", root / link_uuid);
  set_age(root / link_uuid, 48h);

  std::string upper = named;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // In these raw strings a doubled backslash is the JSON escape for one, so the parsed path has
  // the upper-case UUID between single backslashes. The second path sits two levels deeper, and
  // its UUID runs on into "_guide.mp4", so it is no segment by itself.
  const json::Value jobs = json::parse(R"([{"id":"j1","refs":["C:\\Users\\me\\AppData\\preblur\\)" +
                                       upper + R"(\\blurred_guide.mp4"],"nested":{"deep":["/x/)" +
                                       in_file_name + R"(_guide.mp4"]}}])")
                               .value();
  cleanup_preblur_work_dirs(root, jobs);

  // Ages of 1h and 48h only bracket the age limit; moving the limit between them leaves this test
  // passing.
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(root / e.name), e.kept) << e.name;
  EXPECT_TRUE(fs::exists(root / file_uuid));
  EXPECT_TRUE(fs::exists(root / link_uuid));
  EXPECT_TRUE(fs::exists(dir.path() / "target" / "keep.txt"));
}

TEST(PreblurCleanup, UuidFormsAndAMissingRoot) {
  for (const auto& [text, reads] : std::vector<std::pair<std::string, bool>>{
           {"0d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f", true},
           {"{0d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f}", true},
           {"urn:uuid:0d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f", true},
           {"0D5E8A516F434D0E9C1B7A2B3C4D5E6F", true},
           {"0d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6", false},
           {"0d5e8a51x6f43-4d0e-9c1b-7a2b3c4d5e6f", false},
           {"g d5e8a51-6f43-4d0e-9c1b-7a2b3c4d5e6f", false},
       })
    EXPECT_EQ(reads_as_uuid(text), reads) << text;

  // A root that does not exist is an ordinary start: nothing to remove and nothing logged. The
  // capture has to exist before the call to see its lines.
  testing::TempDir dir;
  testing::LogCapture log("preblur");
  cleanup_preblur_work_dirs(dir.path() / "missing", json::Value(json::Array{}));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace zorvane::media
