// Moving the models folder in the real program's window: the folder is
// chosen in the native folder dialog (typed into its location field, as a
// user may), the plan is confirmed, the progress dialog shows the copy with
// its bar, and the settings name the new folder; model files left in the
// default folder show the leftover card, whose merge and delete work.
#include <fmt/format.h>

#include <stdlib.h>

#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "frontend_window/saved_file.h"
#include "frontend_window/wizard_steps.h"
#include "frontend_window/x_windows.h"
#include "platform/process.h"
#include "relocation/model_tree.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The model files below `root`, as paths relative to it.
std::set<fs::path> model_files(const fs::path& root) {
  std::set<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) found.insert(fs::relative(it->path(), root));
  return found;
}

const std::string kDialogTitle = "document.querySelector('[role=dialog] h2')?.textContent";

class ModelsMoveWindowTest : public AppWindowTest {
 protected:
  void write_settings(const fs::path& home, const fs::path& models, bool setup_completed = true) {
    auto folder = home / "data" / "zorvane-ai-studio";
    fs::create_directories(folder);
    settings_file = folder / "settings.json";
    std::ofstream(settings_file) << fmt::format(
        R"({{"enginesDir": "{}", "modelsDir": "{}", "outputsDir": "{}", "setupCompleted": {}, "language": "th"}})",
        studio.engines().string(), models.string(), studio.outputs().string(), setup_completed);
  }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_s(), scratch.path()))
      env.emplace_back(k, v);
    if (!file_faults.empty()) env.emplace_back("ZORVANE_FILE_FAULTS", file_faults);
    return env;
  }

  void TearDown() override {
    AppWindowTest::TearDown();
    std::error_code ec;
    if (!in_memory.empty()) fs::remove_all(in_memory, ec);
    memory.reset();
  }

  // The model manager, once its storage row is drawn.
  void open_model_manager(const std::string& label) {  // its Thai or English label
    ASSERT_EQ(js(wait_for("document.querySelector('header nav "
                          "button[aria-current=page]')?.textContent.trim() === 'Reference'")),
              "ok");
    if (label == "Model Manager") {
      ASSERT_EQ(js(wait_for(page::switch_language("en"))), "ok");
    }
    ASSERT_EQ(js(page::system_tab(label) + ".click();" +
                 wait_for("document.querySelector('[data-testid=storage-row]')")),
              "ok");
  }

  // Answers the native folder dialog that `open_script` opens: Ctrl+L, the
  // folder's path typed into the location field, Enter.
  void choose_in_folder_dialog(const std::string& open_script, const fs::path& folder) {
    const std::set<std::string> before = visible_windows();
    ASSERT_EQ(js(open_script + "done('ok');"), "ok");
    const std::string dialog = window_appearing_after(before);
    ASSERT_FALSE(dialog.empty()) << "no folder dialog appeared";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", dialog}));
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+l"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "15", folder.string()}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
  }

  Studio studio;
  TempDir scratch;
  fs::path settings_file;
  fs::path in_memory;
  std::optional<ScratchMount> memory;
  std::string file_faults;
};

class ModelsFolderMoveWindowTest : public ModelsMoveWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    // The models start on another file system (memory), so every file is
    // copied; the copy steps are slowed so the progress shows on the way.
    // A studio folder may not lie below /dev, so the memory file system is
    // one mounted for the test where it may mount.
    memory.emplace(home / "memory", "256m");
    if (memory->mounted()) {
      in_memory = home / "memory" / "studio";
      fs::create_directories(in_memory);
    } else {
      std::string pattern = "/dev/shm/zorvane-move-XXXXXX";
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      in_memory = pattern;
    }
    source = in_memory / "models";
    fs::copy(studio.models(), source, fs::copy_options::recursive);
    files = model_files(source);
    target = home / "new-models";
    fs::create_directories(target);
    file_faults = "copyDelayMs=300";
    write_settings(home, source);
  }

  fs::path source, target;
  std::set<fs::path> files;
};

TEST_F(ModelsFolderMoveWindowTest, RunsWithItsProgressDialogAndTheSettingsNameTheNewFolder) {
  ASSERT_GT(files.size(), 10u);
  open_model_manager("จัดการโมเดล");
  choose_in_folder_dialog(page::button("ย้ายโฟลเดอร์โมเดล") + ".click();", target);

  // The plan: every file is copied to the folder typed in the dialog.
  auto plan = js(wait_for(kDialogTitle + " === 'ย้ายโฟลเดอร์โมเดล'", page::text_of("[role=dialog]")));
  EXPECT_NE(plan.find(fmt::format("ย้าย {} ไฟล์", files.size())), std::string::npos) << plan;
  EXPECT_NE(plan.find("-> " + target.string()), std::string::npos) << plan;
  EXPECT_NE(plan.find("คนละระบบไฟล์"), std::string::npos) << plan;
  save_screenshot("models-move-plan-th.png");

  // Moving: a bar with its figures and only the cancel button, no close control.
  ASSERT_EQ(js(page::button("ย้ายเลย") + ".click();" +
               wait_for("document.querySelector('[role=dialog] "
                        "[role=progressbar]')?.getAttribute('aria-valuenow') > 0",
                        kDialogTitle + " + ' | ' + [...document.querySelectorAll('[role=dialog] "
                                       "button')].map(b => b.textContent.trim()).join(',')",
                        60000)),
            "กำลังย้ายโมเดล | ยกเลิกการย้าย");
  EXPECT_NE(js(wait_for("true", page::text_of("[data-testid=move-counts]")))
                .find(fmt::format("/ {} ไฟล์", files.size())),
            std::string::npos);
  save_screenshot("models-move-progress-th.png");

  // Done: the dialog goes, the end is announced and the settings name the new folder.
  EXPECT_EQ(
      js(wait_for(
          "!document.querySelector('[role=dialog]') && document.querySelector('[role=status]')",
          "document.querySelector('[role=status]').textContent", 60000)),
      "ย้ายโฟลเดอร์โมเดลแล้ว");
  EXPECT_NE(text_once_it_holds(settings_file, target.string())
                .find(fmt::format(R"("modelsDir": "{}")", target.string())),
            std::string::npos)
      << read_text(settings_file);
  EXPECT_EQ(model_files(target), files);
  EXPECT_TRUE(model_files(source).empty());

  // In English the storage row shows the new folder.
  ASSERT_EQ(js(wait_for(page::switch_language("en") + " && " +
                        page::text_of("[data-testid=storage-row]") + ".startsWith('" +
                        target.string() + "')")),
            "ok");
  save_screenshot("models-moved.png");
}

// The default models folder still holds model files; the settings name
// another, empty one.
class StrandedModelsWindowTest : public ModelsMoveWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    leftover = home / ".pellum" / "models";
    fs::create_directories(leftover.parent_path());
    fs::copy(studio.models(), leftover, fs::copy_options::recursive);
    files = model_files(leftover);
    current = home / "models-now";
    fs::create_directories(current);
    // The current folder behaves like another volume: the merge copies, slowly enough to watch.
    file_faults = "otherVolume=" + current.string() + ";copyDelayMs=200";
    write_settings(home, current);
  }

  const std::string card = "document.querySelector('[data-testid=stranded-card]')";
  fs::path leftover, current;
  std::set<fs::path> files;
};

TEST_F(StrandedModelsWindowTest, InEnglishTheLeftoverCardMergesTheOldFolderIntoTheCurrentOne) {
  ASSERT_GT(files.size(), 10u);
  open_model_manager("Model Manager");
  EXPECT_EQ(js(wait_for(card, page::text_of("[data-testid=stranded-card]"))),
            fmt::format("Found model files left in {} (42.0 MB)\nMerge into the current "
                        "folder\nDelete",
                        leftover.string()));
  save_screenshot("models-stranded.png");

  // The merge shows the progress dialog with its own title, then the card goes.
  ASSERT_EQ(js(page::button("Merge into the current folder") + ".click();" +
               wait_for("document.querySelector('[role=dialog] "
                        "[role=progressbar]')?.getAttribute('aria-valuenow') > 0",
                        kDialogTitle, 60000)),
            "Merging models from the old folder");
  save_screenshot("models-merge-progress.png");
  EXPECT_EQ(js(wait_for("!document.querySelector('[role=dialog]') && !" + card +
                            " && document.querySelector('[role=status]')",
                        "document.querySelector('[role=status]').textContent", 60000)),
            "Model files merged into the current folder");
  EXPECT_EQ(model_files(current), files);
  EXPECT_TRUE(model_files(leftover).empty());
  EXPECT_NE(read_text(settings_file).find(current.string()), std::string::npos);
}

TEST_F(StrandedModelsWindowTest, InThaiTheLeftoverCardDeletesTheOldFilesAfterAsking) {
  open_model_manager("จัดการโมเดล");
  ASSERT_EQ(js(wait_for(card)), "ok");
  save_screenshot("models-stranded-th.png");
  // The page's confirmation box, answered yes; its question names the folder and the size.
  EXPECT_EQ(
      js("window.confirm = (q) => { window.__asked = q; return true; };" + page::button("ลบ") +
         ".click();" + wait_for("window.__asked", "window.__asked")),
      fmt::format("ลบไฟล์โมเดลที่ค้างอยู่ใน {} (42.0 MB) อย่างถาวรไหม? ย้อนกลับไม่ได้", leftover.string()));
  EXPECT_EQ(js(wait_for("!" + card + " && document.querySelector('[role=status]')",
                        "document.querySelector('[role=status]').textContent", 60000)),
            "ลบไฟล์ที่ค้างแล้ว ได้พื้นที่คืน 42.0 MB");
  EXPECT_TRUE(model_files(leftover).empty());
  EXPECT_TRUE(model_files(current).empty());
  save_screenshot("models-stranded-deleted-th.png");
}

// The same folders met by the first-run wizard: its storage step proposes
// the saved folder that the leftover card merges into, and after the merge
// it does not offer to move the merged files back.
class StrandedWizardWindowTest : public StrandedModelsWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    StrandedModelsWindowTest::prepare(home);
    write_settings(home, current, false);
  }
};

TEST_F(StrandedWizardWindowTest, TheStorageStepProposesTheFolderTheCardMergesInto) {
  for (const auto& script : wizard::english_to_storage()) ASSERT_EQ(js(script), "ok");
  const std::string chosen = page::text_of("[data-testid=choice-modelsDir]");
  const std::string primary = wizard::kPrimary + ".textContent.trim()";
  ASSERT_EQ(js(wait_for(card, chosen)), current.string());
  EXPECT_EQ(js(wait_for("true", primary)), "Next");
  save_screenshot("wizard-stranded.png");

  // Choosing the system drive proposes its default folder, where the files were left...
  ASSERT_EQ(js("[...document.querySelectorAll('[role=radio]')].find(r => "
               "r.textContent.includes('System drive')).click();" +
               wait_for(chosen + " === '" + leftover.string() + "'", primary)),
            "Next");
  // ...until the merge has brought them into the saved folder: the step reads the folders again.
  ASSERT_EQ(js(page::button("Merge into the current folder") + ".click();" +
               wait_for("!document.querySelector('[role=dialog]') && !" + card +
                            " && document.querySelector('[role=status]')",
                        "document.querySelector('[role=status]').textContent", 60000)),
            "Model files merged into the current folder");
  EXPECT_EQ(js(wait_for(chosen + " === '" + current.string() + "'", primary)), "Next");
  EXPECT_EQ(js(wait_for("true", page::text_of("[data-testid=setup-step]") +
                                    ".includes('already holds files')")),
            "false");
  EXPECT_EQ(model_files(current), files);
  save_screenshot("wizard-stranded-merged.png");
}

}  // namespace
}  // namespace zorvane::testing
