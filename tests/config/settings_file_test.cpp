/*
 * Drives load_settings_from and save_settings in a temporary home with a fixed clock, checking
 * both the returned record and the bytes left on disk. A missing file gives created, a strictly
 * readable one loaded, a damaged one repaired after it was set aside, a failed backup
 * repaired_unsaved, and a file that cannot be opened unreadable. Tests usually put something at
 * path_, start a log capture if warnings matter, and then load. The backup steps can be replaced
 * through SettingsBackupOps, so their failures can be staged.
 */
#include "config/settings_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include <fmt/format.h>

#include "config/atomic_save.h"
#include "support/fixed_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A file that cannot be opened gives an empty string here, so comparisons with non-empty text also
// prove that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folder as well, because many cases delete the data folder first.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sorted, since ElementsAre below depends on order and folder iteration has none.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The member order matters: home_ is constructed before path_, whose initializer asks for the
// settings path and must already get the temporary home. Moving path_ up would point the tests at
// the folders of the user who runs them.
class SettingsFile : public ::testing::Test {
 protected:
  testing::TempHome home_;
  testing::FixedClock clock_;  // 1767323045 seconds
  fs::path path_ = config::settings_file_path();

  // Goes through the real backup steps unless a test passes its own.
  config::LoadedSettings load(
      const config::SettingsBackupOps& ops = config::SettingsBackupOps::real()) {
    return config::load_settings_from(path_, clock_, ops);
  }
  // The defaults as a repair leaves them: setup_completed not known.
  config::AppSettings repaired_defaults() {
    config::AppSettings s = config::default_settings();
    // default_settings() says false here, which means a fresh install. After damage nobody can
    // tell whether the setup was completed, so the field must be empty, not false.
    s.setup_completed.reset();
    return s;
  }
};

TEST_F(SettingsFile, PathIsInTheDataFolder) {
  EXPECT_EQ(path_, home_.data_folder() / "settings.json");
}

TEST_F(SettingsFile, MissingFileGivesDefaultsWrittenOnce) {
  config::LoadedSettings first = load();
  EXPECT_EQ(first.outcome, config::SettingsLoadOutcome::created);
  EXPECT_EQ(first.settings, config::default_settings());
  const std::string written = slurp(path_);
  EXPECT_EQ(written, config::write_app_settings_pretty(config::default_settings()).value());
  // The first 17 characters run up to the space after the first key: two for the brace and
  // newline, two of indent, eleven for the quoted key, then colon and space.
  EXPECT_EQ(written.substr(0, 17), "{\n  \"modelsDir\": ");
  EXPECT_THAT(files_in(home_.data_folder()), ElementsAre("settings.json"));

  // The second start must find a readable file and leave it alone; an unchanged modification time
  // shows that nothing was written.
  const auto stamp = fs::last_write_time(path_);
  config::LoadedSettings second = load();
  EXPECT_EQ(second.outcome, config::SettingsLoadOutcome::loaded);
  EXPECT_EQ(second.settings, first.settings);
  EXPECT_EQ(fs::last_write_time(path_), stamp);
}

TEST_F(SettingsFile, ReadableFileIsUsedUnchanged) {
  // The compact layout and the unknown key would both be lost if the loader wrote the record back,
  // so comparing bytes afterwards proves that it did not.
  const std::string text =
      R"({"modelsDir":"/m","enginesDir":"/e","outputsDir":"/o","language":"en","idleUnloadSecs":0,)"
      R"("mcpEnabled":true,"mcpPort":1234,"unknown":1})";
  put(path_, text);
  config::LoadedSettings got = load();
  EXPECT_EQ(got.outcome, config::SettingsLoadOutcome::loaded);
  EXPECT_EQ(got.settings.models_dir, "/m");
  EXPECT_EQ(got.settings.mcp_port, 1234);
  EXPECT_EQ(slurp(path_), text);
}

// A stored folder that is blank, relative or a system folder would refuse
// every later save and every move; it takes its default, and the other
// keys stay.
TEST_F(SettingsFile, FolderThatCannotBeUsedTakesItsDefault) {
  const config::AppSettings defaults = config::default_settings();
  // Covers the three kinds: blank, relative in two spellings, and system folders.
  for (const char* stored : {"", "models", "./out/../x", "/", "/proc/self"}) {
    SCOPED_TRACE(stored);
    // Each stored folder goes through both ways in: the strict reader, and the repair, where the
    // port is a string. The replacement by defaults must happen on both.
    for (const bool damaged : {false, true}) {
      fs::remove_all(home_.data_folder());
      // Doubled braces are literal braces for fmt. Argument 0 fills two folders, while outputsDir
      // stays usable to show that good folders are left as they are.
      const std::string text =
          fmt::format(R"({{"modelsDir":"{0}","enginesDir":"{0}","outputsDir":"/o","language":"en",)"
                      R"("idleUnloadSecs":0,"mcpEnabled":true,"mcpPort":{1}}})",
                      stored, damaged ? "\"x\"" : "1234");
      put(path_, text);
      testing::LogCapture log("config");
      config::LoadedSettings got = load();
      EXPECT_EQ(got.outcome, damaged ? config::SettingsLoadOutcome::repaired
                                     : config::SettingsLoadOutcome::loaded);
      EXPECT_EQ(got.settings.models_dir, defaults.models_dir);
      EXPECT_EQ(got.settings.engines_dir, defaults.engines_dir);
      EXPECT_EQ(got.settings.outputs_dir, "/o");
      EXPECT_EQ(got.settings.language, "en");
      EXPECT_TRUE(got.settings.mcp_enabled);
      if (damaged) {
        // What the repair saves already has usable folders.
        EXPECT_EQ(slurp(path_), config::write_app_settings_pretty(got.settings).value());
        continue;
      }
      EXPECT_EQ(got.settings.mcp_port, 1234);
      // On the strict path the correction exists in memory alone: the file keeps the unusable
      // folders, and so the user's own text.
      EXPECT_EQ(slurp(path_), text);
      const std::vector<std::string> lines = log.lines();
      // One warning for each replaced folder, in key order, and none for outputsDir.
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_THAT(lines[0], ::testing::StartsWith("warning modelsDir in " + path_.string() +
                                                  " cannot be used (The models folder "));
      EXPECT_THAT(lines[0], ::testing::EndsWith("); using " + defaults.models_dir.string()));
      EXPECT_THAT(lines[1], ::testing::StartsWith("warning enginesDir in " + path_.string()));
    }
  }
}

// A valid file well above a few hundred bytes is read as it is; one above
// the bound is kept aside, and every member its first part holds is kept.
TEST_F(SettingsFile, LargeFilesKeepTheirKeys) {
  // Ends with a comma, so each text below can continue with further members.
  const std::string head =
      R"({"modelsDir":"/m","enginesDir":"/e","outputsDir":"/o","language":"en",)"
      R"("setupCompleted":true,"idleUnloadSecs":0,"mcpEnabled":true,"mcpPort":1234,)";
  // About 1.1 million bytes, still below the bound, so the strict reader takes the file and the
  // unknown "notes" is ignored.
  put(path_, head + R"("notes":")" + std::string(1100 * 1000, 'x') + "\"}");
  config::LoadedSettings big = load();
  EXPECT_EQ(big.outcome, config::SettingsLoadOutcome::loaded);
  EXPECT_EQ(big.settings.models_dir, "/m");
  EXPECT_EQ(big.settings.setup_completed, true);

  // Above the bound: every member that reads counts, wherever it stands,
  // also after a bulk that comes first; a value too long for any setting
  // (the 17 MiB number) is passed over.
  const std::string huge_text = head + R"("storyboardCooldownSecs":99,)" +
                                std::string(17u << 20, ' ') + R"("livePreview":true})";
  // This record is valid JSON, made too large by 17 MiB of spaces between two members. livePreview
  // stands behind them, so finding it proves that the search goes on past the bulk.
  put(path_, huge_text);
  config::LoadedSettings huge = load();
  EXPECT_EQ(huge.outcome, config::SettingsLoadOutcome::repaired);
  // The backup must have the full size, not just the part that was searched for settings.
  EXPECT_EQ(fs::file_size(huge.backup_path), huge_text.size());
  config::AppSettings expected = big.settings;
  expected.storyboard_cooldown_secs = 99;
  expected.live_preview = true;
  EXPECT_EQ(huge.settings, expected);
  EXPECT_EQ(slurp(path_), config::write_app_settings_pretty(expected).value());

  // substr(1) drops the opening brace of head, because here the bulky member opens the object and
  // the settings follow it.
  put(path_, R"({"notes":[")" + std::string(17u << 20, 'x') + R"("],)" + head.substr(1) +
                 R"("storyboardCooldownSecs":99,"livePreview":true})");
  config::LoadedSettings bulk_first = load();
  EXPECT_EQ(bulk_first.outcome, config::SettingsLoadOutcome::repaired);
  EXPECT_EQ(bulk_first.settings, expected);

  // The number is a 1 followed by 17 MiB of zeros. It is passed over, so the cooldown stays at its
  // default of 10, and the result equals the record of the first load.
  put(path_, head + R"("storyboardCooldownSecs":1)" + std::string(17u << 20, '0') + "}");
  config::LoadedSettings cut = load();
  EXPECT_EQ(cut.outcome, config::SettingsLoadOutcome::repaired);
  EXPECT_EQ(cut.settings, big.settings);
}

TEST_F(SettingsFile, UnreadableFileGivesDefaultsAndWritesNothing) {
  fs::create_directories(home_.data_folder());
  // Opening such a link fails with "too many levels of symbolic links". Since the content is
  // unknown and not shown to be damaged, the loader must neither move the link nor write defaults
  // over it.
  fs::create_symlink("settings.json", path_);  // a link to itself
  testing::LogCapture log("config");
  config::LoadedSettings got = load();
  EXPECT_EQ(got.outcome, config::SettingsLoadOutcome::unreadable);
  EXPECT_EQ(got.settings, config::default_settings());
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_THAT(files_in(home_.data_folder()), ElementsAre("settings.json"));
  EXPECT_THAT(log.lines(), ElementsAre("warning could not read " + path_.string() +
                                       ": Too many levels of symbolic links; using defaults for "
                                       "now"));
}

// What stands in the file's place and is not a settings file at all is
// kept aside like a damaged file; the start goes on with defaults, and
// they can be saved again.
TEST_F(SettingsFile, SomethingElseInItsPlaceIsKeptAsideAndReplaced) {
  struct Case {
    const char* what;
    std::function<void()> put_in_place;
    fs::file_type kept;
    // Cases that give no language expect the default one. The huge record is the one whose
    // language can be recovered.
    std::string language = config::default_settings().language;  // what the repair keeps
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directories(path_ / "in-the-way"); }, fs::file_type::directory},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, fs::file_type::fifo},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", path_); },
       fs::file_type::symlink},
      {"a huge record",
       [&] { put(path_, R"({"language":"en")" + std::string(17u << 20, ' ') + "}"); },
       fs::file_type::regular, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears whatever kind of entry and backup the previous case left, so the backup name is free
    // again.
    fs::remove_all(home_.data_folder());
    fs::create_directories(home_.data_folder());
    c.put_in_place();
    // Opening a FIFO for reading can block until a writer comes. Loading on another thread lets
    // the test notice this after 30 seconds and report it, where a direct call would hang.
    auto loading = std::async(std::launch::async, [&] { return load(); });
    if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // The reader has to be released before get() below, which waits without a limit.
      ADD_FAILURE() << "the start waits";
      ::close(::open(path_.c_str(), O_WRONLY | O_NONBLOCK));  // lets a FIFO reader go
    }
    config::LoadedSettings got = loading.get();
    EXPECT_EQ(got.outcome, config::SettingsLoadOutcome::repaired);
    config::AppSettings expected = repaired_defaults();
    expected.language = c.language;
    EXPECT_EQ(got.settings, expected);
    // symlink_status looks at the entry itself. Following the link to the device would report a
    // character device and hide that the link was kept.
    EXPECT_EQ(fs::symlink_status(got.backup_path).type(), c.kept);
    EXPECT_EQ(slurp(path_), config::write_app_settings_pretty(got.settings).value());
    // A further save proves that path_ is an ordinary place for a file again.
    EXPECT_TRUE(config::save_settings(path_, config::default_settings()));
  }
}

// Every repair case: the damaged text, the record the repair must give.
TEST_F(SettingsFile, DamagedFilesAreBackedUpAndRepaired) {
  // No braces, and the two mcp keys are left out, so a case can add them in broken or complete
  // form without repeating a key.
  const std::string custom =
      R"("modelsDir":"/models","enginesDir":"/engines","outputsDir":"/out","language":"en",)"
      R"("idleUnloadSecs":30,"gpuLoadMode":"max","livePreview":true)";
  // Starts from the repaired defaults and sets just the keys that custom names; cases then add
  // what else must survive.
  auto custom_record = [&] {
    config::AppSettings s = repaired_defaults();
    s.models_dir = "/models";
    s.engines_dir = "/engines";
    s.outputs_dir = "/out";
    s.language = "en";
    s.idle_unload_secs = 30;
    s.gpu_load_mode = "max";
    s.live_preview = true;
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    std::function<config::AppSettings()> expected;
  };
  const Case cases[] = {
      {"wrongly typed port", "{" + custom + R"(,"mcpPort":"abc","mcpEnabled":true})",
       [&] {
         // The port falls back to its default, but mcpEnabled, which stands after the bad member,
         // is still taken: one wrong type does not end the recovery.
         config::AppSettings s = custom_record();
         s.mcp_enabled = true;
         return s;
       }},
      {"missing language",
       R"({"modelsDir":"/models","enginesDir":"/e","outputsDir":"/o","idleUnloadSecs":5,"mcpEnabled":false,"mcpPort":1})",
       [&] {
         // The missing language is filled in with the default, and the remaining keys keep their
         // stored values.
         config::AppSettings s = repaired_defaults();
         s.models_dir = "/models";
         s.engines_dir = "/e";
         s.outputs_dir = "/o";
         s.idle_unload_secs = 5;
         s.mcp_port = 1;
         return s;
       }},
      {"trailing characters", "{" + custom + R"(,"mcpEnabled":true,"mcpPort":1} x)",
       [&] {
         // The object itself is complete, so the stray character behind it costs none of the
         // members.
         config::AppSettings s = custom_record();
         s.mcp_enabled = true;
         s.mcp_port = 1;
         return s;
       }},
      // Torn: what stands before the cut is kept, but not a number the cut
      // may have shortened.
      {"cut off", "{" + custom, [&] { return custom_record(); }},
      {"cut off in a number", "{" + custom + R"(,"mcpPort":178)", [&] { return custom_record(); }},
      {"torn in a string", "{" + custom + R"(,"mcpPort":1,"lastAppVersion":"0.3)",
       [&] {
         // Port 1 is kept because a comma follows it and proves the number complete. In the case
         // before, 178 stands right at the cut and could be the start of 17860, so it is dropped,
         // as is the unfinished version string here.
         config::AppSettings s = custom_record();
         s.mcp_port = 1;
         return s;
       }},
      {"byte-order mark", "\xEF\xBB\xBF{" + custom + R"(,"mcpEnabled":true,"mcpPort":1})",
       [&] { return repaired_defaults(); }},
      {"not an object", "[1,2]", [&] { return repaired_defaults(); }},
      {"blank and non-text folders",
       R"({"modelsDir":"  )"
       "\u3000"
       R"(","enginesDir":7,"outputsDir":"/o","mcpPort":"x"})",
       [&] {
         // A name made of spaces counts as blank, including the wide space U+3000. A number is no
         // folder either, so both fall back while outputsDir stays.
         config::AppSettings s = repaired_defaults();
         s.outputs_dir = "/o";
         return s;
       }},
      {"repeated key", R"({"language":"en","language":"de","mcpPort":-5})",
       [&] {
         // The strict reader refuses a repeated key; the repair takes the last one, "de". Port -5
         // does not fit and falls back.
         config::AppSettings s = repaired_defaults();
         s.language = "de";
         return s;
       }},
      {"setupCompleted kept", R"({"setupCompleted":true,"lastAppVersion":"0.3.0","mcpPort":null})",
       [&] {
         // Completed setup must survive a repair, or the user would be treated as not set up. The
         // null port is what makes this text fail the strict reader.
         config::AppSettings s = repaired_defaults();
         s.setup_completed = true;
         s.last_app_version = "0.3.0";
         return s;
       }},
      {"setupCompleted unreadable", R"({"setupCompleted":"yes","upscaleLowVram":false,"x":{}})",
       [&] {
         // "yes" is not a boolean, so the state becomes unknown, not true or false. The unknown
         // member "x" does no harm.
         config::AppSettings s = repaired_defaults();
         s.upscale_low_vram = false;
         return s;
       }},
      {"null for defaulted key", R"({"livePreview":null,"storyboardCooldownSecs":99})",
       [&] {
         // Null is no boolean, so livePreview takes its default, but the cooldown after it is
         // kept. The required keys are absent too and get defaults.
         config::AppSettings s = repaired_defaults();
         s.storyboard_cooldown_secs = 99;
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_.data_folder());
    put(path_, c.text);
    testing::LogCapture log("config");
    config::LoadedSettings got = load();
    // The suffix is the fixed clock's time in whole seconds, which makes the backup name
    // predictable.
    const fs::path backup = home_.data_folder() / "settings.json.bad-1767323045";
    EXPECT_EQ(got.outcome, config::SettingsLoadOutcome::repaired);
    EXPECT_EQ(got.backup_path, backup);
    EXPECT_EQ(got.settings, c.expected());
    // The backup must hold the damaged text byte for byte, as it is the last copy of whatever
    // could not be recovered.
    EXPECT_EQ(slurp(backup), c.text);
    EXPECT_EQ(slurp(path_), config::write_app_settings_pretty(c.expected()).value());
    EXPECT_THAT(files_in(home_.data_folder()),
                ElementsAre("settings.json", "settings.json.bad-1767323045"));
    EXPECT_THAT(log.lines(),
                ElementsAre("warning settings could not be read; kept as " + backup.string()));
    // The repaired file reads strictly from now on.
    EXPECT_EQ(load().outcome, config::SettingsLoadOutcome::loaded);
  }
}

TEST_F(SettingsFile, RepairedFileContentIsExact) {
  // The key order and every default are spelled out below, so a change to the stored format shows
  // here even if writer and reader change together.
  put(path_, R"({"language":"en","mcpPort":"abc"})");
  load();
  const std::string data = home_.data_folder().string();
  EXPECT_EQ(slurp(path_),
            "{\n"
            "  \"modelsDir\": \"" +
                (home_.home() / ".pellum/models").string() +
                "\",\n"
                "  \"enginesDir\": \"" +
                data +
                "/engines\",\n"
                "  \"outputsDir\": \"" +
                data +
                "/outputs/Zorvane AI Studio\",\n"
                "  \"language\": \"en\",\n"
                "  \"idleUnloadSecs\": 180,\n"
                "  \"storyboardCooldownSecs\": 10,\n"
                "  \"gpuLoadMode\": \"smooth\",\n"
                "  \"openrouterModel\": \"google/gemini-3.8-flash\",\n"
                "  \"mcpEnabled\": false,\n"
                "  \"mcpPort\": 17860,\n"
                "  \"livePreview\": false,\n"
                "  \"upscaleLowVram\": true,\n"
                "  \"setupCompleted\": null,\n"
                "  \"lastAppVersion\": null\n"
                "}");
}

TEST_F(SettingsFile, DamagedStartsInOneSecondKeepEveryBackup) {
  put(path_, "{broken one");
  load();
  put(path_, "{broken two");
  load();
  // A time before the epoch gives suffix 0, not a negative number.
  clock_.set(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));  // before 1970
  put(path_, "{broken three");
  load();
  // The first two starts fall in the same second, so the second backup gets "-1" added and does
  // not overwrite the first.
  EXPECT_THAT(files_in(home_.data_folder()),
              ElementsAre("settings.json", "settings.json.bad-0", "settings.json.bad-1767323045",
                          "settings.json.bad-1767323045-1"));
  EXPECT_EQ(slurp(home_.data_folder() / "settings.json.bad-1767323045"), "{broken one");
  EXPECT_EQ(slurp(home_.data_folder() / "settings.json.bad-1767323045-1"), "{broken two");
  EXPECT_EQ(slurp(home_.data_folder() / "settings.json.bad-0"), "{broken three");
}

TEST_F(SettingsFile, FailedRenameFallsBackToCopy) {
  // Starts from the real steps and replaces the rename alone, so the copy that follows really
  // happens.
  config::SettingsBackupOps ops = config::SettingsBackupOps::real();
  ops.rename = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  // Valid JSON, but the required keys are missing, which is enough to need a repair.
  put(path_, R"({"language":"en"})");
  config::LoadedSettings got = load(ops);
  EXPECT_EQ(got.outcome, config::SettingsLoadOutcome::repaired);
  EXPECT_EQ(slurp(got.backup_path), R"({"language":"en"})");
  EXPECT_EQ(got.settings.language, "en");
  // After a copy the damaged file still stands in its place, so the repaired record must replace
  // it.
  EXPECT_EQ(slurp(path_), config::write_app_settings_pretty(got.settings).value());
}

TEST_F(SettingsFile, FailedBackupWritesNothing) {
  // Both steps fail, so no backup can exist. Writing the repaired record would then destroy the
  // one copy of the user's text.
  config::SettingsBackupOps ops;
  ops.rename = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  ops.copy = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::no_space_on_device);
  };
  put(path_, R"({"language":"en","setupCompleted":true})");
  testing::LogCapture log("config");
  config::LoadedSettings got = load(ops);
  EXPECT_EQ(got.outcome, config::SettingsLoadOutcome::repaired_unsaved);
  // The recovered values are still used for this run, although they are not saved.
  EXPECT_EQ(got.settings.language, "en");
  EXPECT_EQ(got.settings.setup_completed, std::optional<bool>(true));
  EXPECT_EQ(slurp(path_), R"({"language":"en","setupCompleted":true})");
  EXPECT_THAT(files_in(home_.data_folder()), ElementsAre("settings.json"));
  // The reason given is the copy's error, the last step tried, not the busy error of the rename.
  EXPECT_THAT(log.lines(), ElementsAre("warning could not back up unreadable " + path_.string() +
                                       ": No space left on device; using defaults for now"));
}

TEST_F(SettingsFile, SaveCreatesFolderAndKeepsOldFileOnFailure) {
  // Neither "new" nor "folder" exists yet, so the save has to create both.
  const fs::path nested = home_.root() / "new" / "folder" / "settings.json";
  config::AppSettings s = config::default_settings();
  ASSERT_TRUE(config::save_settings(nested, s));
  EXPECT_EQ(config::deserialize_app_settings(slurp(nested)).value(), s);

  s.language = "en";
  {
    config::ScopedSaveFault failing(nested, EISDIR);
    auto failed = config::save_settings(nested, s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory");
  }
  // The change to "en" existed in the failed save alone; the file still has the "th" of the first
  // one.
  EXPECT_EQ(config::deserialize_app_settings(slurp(nested)).value().language, "th");

  // Byte 0xc3 opens a two-byte UTF-8 character whose second byte is absent. The injected fault has
  // ended by now, so this error comes from turning the record into text.
  s.outputs_dir = std::string("/bad\xc3");
  EXPECT_EQ(config::save_settings(nested, s).error(), "path contains invalid UTF-8 characters");
  // Neither failure left a temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator()),
            1);
}

}  // namespace
}  // namespace zorvane
