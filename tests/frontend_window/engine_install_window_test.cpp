// The engine install from the pre-flight screen, end to end in the real
// program's window: the program adopts the signed release manifest of the
// loopback download server, installs the stand-in engine from the archive
// it names with progress, shows both rows installed and runs the doctor,
// in Thai and English.
#include <fmt/format.h>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "frontend_window/release_server.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPellumState = page::text_of("[data-tool=pellum] [data-testid=tool-state]");
const std::string kPellumButton =
    "[...document.querySelectorAll('[data-tool=pellum] button')].pop()";

class EngineInstallWindowTest : public ReleaseWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    engines = home / "engines";
    auto folder = home / "data" / "zorvane-ai-studio";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << fmt::format(
        R"({{"enginesDir": "{}", "modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true}})",
        engines.string(), (home / "models").string(), (home / "outputs").string());
  }

  fs::path engines;
};

TEST_F(EngineInstallWindowTest, PreflightInstallsTheEngineFromTheSignedManifest) {
  // Without the engine the program opens on the pre-flight screen, in Thai.
  ASSERT_EQ(js(wait_for("document.querySelector('[data-testid=grade-text]') && "
                        "document.querySelector('[data-tool=pellum]')",
                        page::text_of("[data-testid=preflight-screen]") +
                            ".includes('NVIDIA GeForce RTX 4090')")),
            "true");
  // The engine status can follow the hardware report by a moment.
  EXPECT_EQ(js(wait_for(kPellumState + ".includes('0.5.25')", kPellumState)),
            "ล็อกเวอร์ชัน 0.5.25 • ยังไม่ได้ติดตั้ง");
  save_screenshot("engine-install-before-th.png");

  // The catalogue of the download server is taken once its signature checks out.
  auto card = check_until_catalogue_online();
  ASSERT_NE(card.find("Supported-versions source\nOnline"), std::string::npos) << card;
  EXPECT_NE(card.find(releases.server.base_url()), std::string::npos) << card;

  // Back on the pre-flight screen the rows show what that catalogue pins.
  ASSERT_EQ(js(page::system_tab("Pre-flight & System") + ".click();" +
               wait_for(kPellumState + " === 'Pinned 0.5.26 • Not Installed'", kPellumState)),
            "Pinned 0.5.26 • Not Installed");
  ASSERT_EQ(js(wait_for(page::switch_language("th"))), "ok");

  // Install: the download's progress, then the row reads installed.
  auto progress = js(kPellumButton + ".click();" +
                     wait_for("document.querySelector('[data-testid=install-progress]')",
                              page::text_of("[data-testid=install-progress]"), 30000));
  EXPECT_TRUE(progress.starts_with("pellum • กำลังดาวน์โหลด")) << progress;
  save_screenshot("engine-install-progress-th.png");
  ASSERT_EQ(js(wait_for("!document.querySelector('[data-testid=install-progress]') && " +
                            kPellumState + ".includes('0.5.26')",
                        kPellumState, 60000)),
            "ล็อกเวอร์ชัน 0.5.26 • ติดตั้งแล้ว (0.5.26)");
  EXPECT_EQ(releases.archive_requests(), 1);
  EXPECT_TRUE(fs::exists(engines / "pellum-0.5.26" / "pellum-linux-x86_64" / "bin" / "pellum"));
  EXPECT_FALSE(fs::exists(engines / "pellum-0.5.26.zip.part"));
  save_screenshot("engine-install-done-th.png");

  // In English: both rows installed, nothing left to install, and the doctor runs the engine.
  ASSERT_EQ(js(wait_for(page::switch_language("en") + " && " + page::text_of() +
                        ".includes('Managed Engine Runtime')")),
            "ok");
  // The system's ffmpeg is named in words, never by the status's source word.
  const auto rows = js(
      wait_for("true", kPellumState + " + ' | ' + " + kPellumButton +
                           ".textContent.trim() + ' ' + " + kPellumButton + ".disabled + ' | ' + " +
                           page::text_of("[data-tool=ffmpeg] [data-testid=tool-state]")));
  EXPECT_TRUE(
      rows.starts_with("Pinned 0.5.26 • Installed (0.5.26) | Up to date true | Installed ("))
      << rows;
  EXPECT_EQ(rows.find("system-path"), std::string::npos) << rows;
  auto doctor = js(page::button("Run pellum doctor") + ".click();" +
                   wait_for("document.querySelector('[data-testid=doctor-output]')",
                            page::text_of("[data-testid=doctor-output]"), 60000));
  EXPECT_NE(doctor.find("pellum doctor Diagnostic Output"), std::string::npos) << doctor;
  EXPECT_NE(doctor.find("pellum 0.5.25 doctor"), std::string::npos) << doctor;
  save_screenshot("engine-install-doctor.png");
}

}  // namespace
}  // namespace zorvane::testing
