// The model manager in the real program's window against the loopback hub:
// a feature's files download with progress, one of them is paused and
// resumed, and the feature shows ready; an Ideogram file asks for its
// licence first and downloads once it is accepted.
#include <fmt/format.h>

#include <stdlib.h>

#include <cstring>

#include "frontend_window/app_window.h"
#include "runner/studio.h"
#include "support/fake_gpu.h"
#include "support/files.h"
#include "support/loopback_server.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pattern(std::uint64_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// The download buttons need the free space the catalogue asks for FL2VA's
// two VAEs (about 2 GB, plus 2 GB to spare).
constexpr std::uintmax_t kNeededFree = 5ull << 30;

class ModelsWindowTest : public AppWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    // The models live where that much is free: the disk, else memory.
    models = studio.models();
    std::error_code ec;
    if (fs::space(models, ec).available < kNeededFree &&
        fs::space("/dev/shm", ec).available >= kNeededFree) {
      std::string pattern = "/dev/shm/zorvane-models-XXXXXX";
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      in_memory = pattern;
      fs::copy(studio.models(), in_memory, fs::copy_options::recursive);
      models = in_memory;
    }
    enough_room = fs::space(models, ec).available >= kNeededFree;
    auto folder = home / "data" / "zorvane-ai-studio";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << fmt::format(
        R"({{"enginesDir": "{}", "modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true, "language": "th"}})",
        studio.engines().string(), models.string(), studio.outputs().string());
    // The studio has every model file; FL2VA's two VAEs and Ideogram's go
    // back to the hub (small ones, so that the free space of a test machine
    // covers what the catalogue says they weigh).
    for (const char* id : {"video_vae", "audio_vae", "ideogram_vae"}) {
      {
        auto spec = catalog::find_model_spec(studio.catalog, id, catalog::QuantVariant::Int4);
        ASSERT_TRUE(spec) << id;
        fs::remove(models / spec->subfolder / spec->filename);
        const bool big = std::string(id) == "audio_vae";
        fs::path source = studio.root() / "hub" / spec->filename;
        write_test_file(
            source, pattern(big ? 24 << 20 : 1 << 20, static_cast<std::uint32_t>(std::strlen(id))));
        Resource served{.file = source};
        // The big file trickles in, so it can be paused on its way.
        if (big) {
          served.pace_bytes = 64 * 1024;
          served.pace_pause = 50ms;
          big_file = spec->filename;
        }
        hub.serve("/" + spec->hf_repo + "/resolve/main/" + spec->hf_path, served);
      }
    }
  }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_s(), scratch.path()))
      env.emplace_back(k, v);
    env.emplace_back("ZORVANE_HUB_BASE_URL", hub.base_url());
    return env;
  }

  std::string feature_button(const std::string& key) {
    return "document.querySelector('[data-feature=" + key + "] button')";
  }

  void TearDown() override {
    AppWindowTest::TearDown();
    std::error_code ec;
    if (!in_memory.empty()) fs::remove_all(in_memory, ec);
  }

  Studio studio;
  TempDir scratch;
  LoopbackServer hub;
  fs::path models;
  fs::path in_memory;
  bool enough_room = true;
  std::string big_file;
};

TEST_F(ModelsWindowTest, AFeatureDownloadsWithPauseAndAnIdeogramFileAsksForItsLicence) {
  if (!enough_room)
    GTEST_SKIP() << "needs 5 GB free on the disk or in /dev/shm for the catalogue's sizes";
  ASSERT_EQ(js(wait_for("document.querySelector('header nav "
                        "button[aria-current=page]')?.textContent.trim() === 'Reference'")),
            "ok");
  ASSERT_EQ(js("document.querySelector('header button[aria-label=\"จัดการโมเดล\"]').click();" +
               wait_for(feature_button("fl2va") + " && !" + feature_button("fl2va") + ".disabled",
                        feature_button("fl2va") + ".textContent")),
            "ดาวน์โหลดไฟล์ที่ขาดของโหมดนี้ (1.98 GB)");
  save_screenshot("models-th.png");

  // The feature's files start; the big one reports its progress on the way.
  const std::string big = "document.querySelector('[data-download=\"" + big_file + "\"]')";
  auto started = js(feature_button("fl2va") + ".click();" +
                    wait_for(big + " && " + big +
                                 ".textContent.startsWith('') && /กำลังดาวน์โหลด .* MB\\/s/.test(" +
                                 big + ".textContent) && " + feature_button("fl2va") + ".disabled",
                             feature_button("fl2va") + ".textContent", 30000));
  EXPECT_TRUE(started.starts_with("กำลังดาวน์โหลด")) << started;
  save_screenshot("models-downloading-th.png");

  // Paused: the card offers its button again; resumed: it finishes and the feature is ready.
  const std::string pause =
      "[...(" + big + ").querySelectorAll('button')].find(b => b.textContent === 'Pause')";
  ASSERT_EQ(js(std::string(kToEnglish) + wait_for(pause)), "ok");
  ASSERT_EQ(js(pause + ".click();" +
               wait_for(big + ".textContent.includes('PAUSED') && " + feature_button("fl2va") +
                            ".textContent.startsWith('Download Missing for Mode')",
                        "'paused'", 30000)),
            "paused");
  save_screenshot("models-paused.png");
  ASSERT_EQ(
      js("[...(" + big +
         ").querySelectorAll('button')].find(b => b.textContent === 'Resume').click();" +
         wait_for(
             "document.querySelector('[data-feature=fl2va]').textContent.includes('Ready to Use')",
             "'ready'", 60000)),
      "ready");

  // An Ideogram file asks for the licence first; accepting starts the feature's download.
  ASSERT_EQ(js("document.querySelector('[data-model=\"flux2-vae.safetensors\"] button').click();" +
               wait_for("document.querySelector('[role=dialog]')",
                        "document.querySelector('[role=dialog] h2').textContent")),
            "Install Ideogram 4.6");
  save_screenshot("models-licence.png");
  ASSERT_EQ(js("document.querySelector('[role=dialog] input[type=checkbox]').click();" +
               wait_for("![...document.querySelectorAll('[role=dialog] button')].pop().disabled")),
            "ok");
  EXPECT_EQ(
      js("[...document.querySelectorAll('[role=dialog] button')].pop().click();" +
         wait_for(
             "!document.querySelector('[role=dialog]') && document.querySelector('[role=status]')",
             "document.querySelector('[role=status]').textContent")),
      "Licence accepted. Downloading Ideogram 4.6.");
  EXPECT_EQ(js(wait_for("document.querySelector('[data-feature=ideogram_image]').textContent."
                        "includes('Ready to Use')",
                        "'ready'", 60000)),
            "ready");
  save_screenshot("models-ready.png");
}

}  // namespace
}  // namespace zorvane::testing
