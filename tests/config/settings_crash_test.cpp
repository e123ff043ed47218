// A process killed while saving never leaves a torn "settings.json".

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "config/settings_file.h"
#include "support/temp_dir.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

// The number is stored in idle_unload_secs, so a reader can rebuild the full expected record from
// that one field. The path length cycles from 0 to 1800 characters, which makes successive files
// differ in size: n = 8 gives 300.
config::AppSettings record(int n) {
  config::AppSettings s;
  s.models_dir = "/models/" + std::string(static_cast<std::size_t>(n % 7) * 300, 'm');
  s.engines_dir = "/engines";
  s.outputs_dir = "/outputs";
  s.idle_unload_secs = static_cast<std::uint64_t>(n);
  return s;
}

TEST(SettingsCrash, KilledSaverLeavesOldOrNewRecord) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  ASSERT_TRUE(config::save_settings(path, record(0)));

  // The fixed seed repeats the same delays in each run, from 0 to 3 milliseconds.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  int next = 1;
  for (int kill_no = 0; kill_no < 200; ++kill_no) {
    // The child saves records next, next+1, ... until killed, and says so
    // after its first complete save, so every kill lands during later ones.
    const int first = next;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      (void)config::save_settings(path, record(first));
      (void)::write(ready[1], "x", 1);
      for (int n = first + 1;; ++n) (void)config::save_settings(path, record(n));
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child has saved its first record. If the child died earlier, the pipe would
    // close and read would return 0.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // After this the child is gone and the file can no longer change while it is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto read = config::deserialize_app_settings(text.str());
    ASSERT_TRUE(read) << "after kill " << kill_no << ": " << read.error();
    const int n = static_cast<int>(read->idle_unload_secs);
    ASSERT_EQ(*read, record(n)) << "after kill " << kill_no;
    ASSERT_GE(n, first);
    // Starting above the record on disk keeps rounds apart: if 14 is found, the next child begins
    // at 15, and finding 14 again would fail the check above.
    next = n + 1;
  }
}

}  // namespace
}  // namespace zorvane
