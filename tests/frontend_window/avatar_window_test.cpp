// The avatar screen in the real program's window: a portrait dropped on its
// card, a voice recorded from WebKit's stand-in microphone and saved by the
// back end as a WAV file, and the talking clip rendered by the stand-in
// engine, listed on this screen and played; the native picture dialog
// titled and labelled in the page's Thai.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frontend_window/page_script.h"
#include "frontend_window/studio_window.h"
#include "frontend_window/test_media.h"
#include "frontend_window/x_windows.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// What the header of a saved recording says, and how much of it is sound.
struct WavFacts {
  std::string error;  // empty for a 16-bit PCM mono file whose header fits its size
  uint32_t sample_rate = 0;
  uint32_t samples = 0;
  uint32_t audible = 0;  // samples away from silence
};

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

WavFacts read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), {});
  WavFacts w;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") || b.compare(8, 4, "WAVE") ||
      b.compare(12, 4, "fmt ") || b.compare(36, 4, "data")) {
    w.error = "not a 44-byte-header WAV file";
    return w;
  }
  if (le16(b, 20) != 1 || le16(b, 22) != 1 || le16(b, 34) != 16) {
    w.error = "not 16-bit PCM mono";
    return w;
  }
  if (le32(b, 40) != b.size() - 44 || le32(b, 4) != b.size() - 8) {
    w.error = "sizes in the header do not match the file";
    return w;
  }
  w.sample_rate = le32(b, 24);
  w.samples = le32(b, 40) / 2;
  for (size_t at = 44; at + 1 < b.size(); at += 2)
    if (std::abs(int16_t(le16(b, at))) > 64) ++w.audible;
  return w;
}

// The toast (fixed in place, so not found by visible()).
const std::string kToast = "document.querySelector('[role=status]')";

class AvatarWindowTest : public StudioWindowTest {
 protected:
  AvatarWindowTest() : StudioWindowTest("th", R"("livePreview": true)") {}

  void prepare(const fs::path& home) override {
    StudioWindowTest::prepare(home);
    // In the outputs folder, so the page may show it.
    portrait = studio.outputs() / "portrait.png";
    make_test_media(portrait, "testsrc=size=320x480", {"-frames:v", "1"});
  }

  WebDriverSession::Environment more_environment() const override {
    return {{"PELLUM_STANDIN_STEPS", "4"}, {"PELLUM_STANDIN_STEP_MS", "300"}};
  }

  std::vector<fs::path> recordings() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(studio.outputs() / "recordings", ec))
      found.push_back(e.path());
    return found;
  }

  fs::path portrait;
};

TEST_F(AvatarWindowTest, ARecordedVoiceBecomesATalkingClip) {
  ASSERT_EQ(js(wait_for(kStartTabOpened)), "ok");
  ASSERT_EQ(js(open_tab("Avatar") + wait_for(visible("[data-testid=avatar-portrait-card]"))), "ok");

  // The portrait arrives as the shell reports a drop on its card.
  const std::string at = centre_in_device_pixels(visible("[data-testid=avatar-portrait-card]"));
  ASSERT_EQ(js(page::event("shell:drop",
                           fmt::format("{{paths: ['{}'], position: {}}}", portrait.string(), at)) +
               wait_for(visible("[data-testid=avatar-portrait-card]") +
                        ".innerText.includes('<Picture 1>')")),
            "ok");

  // About two seconds from the stand-in microphone, saved and probed.
  auto recording = js(page::button("อัดเสียงของฉัน") + ".click();" +
                      wait_for(visible("[data-testid=avatar-recording]") + " || " + kToast,
                               visible("[data-testid=avatar-recording]") +
                                   " ? 'recording' : " + kToast + ".innerText"));
  ASSERT_EQ(recording, "recording");
  ASSERT_EQ(js(wait_for(visible("[data-testid=avatar-recording]") + ".innerText.includes('2.0s')")),
            "ok");
  save_screenshot("avatar-recording-th.png");
  auto status = js(page::button("หยุดและใช้เสียงนี้") + ".click();" +
                   wait_for(visible("[data-testid=avatar-audio-status]") +
                                "?.innerText.includes('ความยาวเสียง') || " + kToast,
                            visible("[data-testid=avatar-audio-status]") + "?.innerText ?? " +
                                kToast + ".innerText",
                            60000));
  ASSERT_NE(status.find("ความยาวเสียง: "), std::string::npos) << status;

  const auto saved = recordings();
  ASSERT_EQ(saved.size(), 1u) << "one recording saved";
  EXPECT_TRUE(saved[0].filename().string().starts_with("recording_")) << saved[0];
  EXPECT_EQ(saved[0].extension(), ".wav");
  const WavFacts wav = read_wav(saved[0]);
  ASSERT_EQ(wav.error, "") << saved[0];
  ASSERT_GT(wav.sample_rate, 0u);
  const double secs = double(wav.samples) / wav.sample_rate;
  EXPECT_GT(secs, 1.5) << wav.samples << " samples at " << wav.sample_rate << " Hz";
  EXPECT_LT(secs, 30.0);
  EXPECT_GT(wav.audible, wav.samples / 20) << "the stand-in microphone's tone is in the file";
  // The clip follows the recording's length, rounded up, at least 3 s.
  const int clip = std::max(3, int(std::ceil(secs - 1e-6)));
  EXPECT_EQ(js(wait_for("true", visible("[data-testid=avatar-seconds]") + ".textContent")),
            fmt::format("{}s", clip));

  // Generate: the job is listed on this screen, renders, and its video plays.
  ASSERT_EQ(
      js("[...document.querySelectorAll('aside button')].find(b => b.offsetParent !== null && "
         "b.textContent === 'SD').click();" +
         wait_for("!" + visible("aside button.cta-generate") + ".disabled && " +
                      visible("aside button.cta-generate") + ".textContent.includes('480')",
                  visible("aside button.cta-generate") + ".textContent")),
      fmt::format("สร้าง Talking Avatar • 480×832 • {}s", clip));
  ASSERT_EQ(js(visible("aside button.cta-generate") + ".click();" +
               wait_for(visible("[data-testid=result-video]"), "'ok'", 120000)),
            "ok")
      << js("done(document.querySelector('main').innerText.slice(0, 3000))");
  const std::string card = visible("[data-job-id]");
  auto thai = js(wait_for("true", "document.querySelector('main').innerText"));
  for (const char* text : {"ประวัติ Talking Avatar", "REF2V", "480×832", "ไฟล์เสียงพูดพร้อมแล้ว"})
    EXPECT_NE(thai.find(text), std::string::npos) << text << "\n" << thai;
  EXPECT_EQ(js(wait_for("true", visible("[data-testid=history-count]") + ".textContent")), "1");
  save_screenshot("avatar-th.png");

  ASSERT_EQ(js(std::string(kToEnglish) + wait_for(card + ".innerText.includes('Open Folder')")),
            "ok");
  auto english = js(wait_for("true", "document.querySelector('main').innerText"));
  for (const char* text : {"Talking Avatar History", "Speech audio ready",
                           "Audio length: ", "REF2V", "Copy Prompt", "Reuse"})
    EXPECT_NE(english.find(text), std::string::npos) << text << "\n" << english;
  EXPECT_EQ(js(wait_for("true", "[..." + card +
                                    ".querySelector('[data-testid=job-chips]').children].map(c => "
                                    "c.textContent).join(' | ')")),
            fmt::format("480×832 | {}s | Turbo", clip));
  EXPECT_EQ(js(play_result_video()), "480x832");
  save_screenshot("avatar.png");
}

TEST_F(AvatarWindowTest, ThePictureDialogIsTitledInThePagesLanguage) {
  ASSERT_EQ(js(wait_for(kStartTabOpened)), "ok");
  ASSERT_EQ(js(open_tab("Avatar") + wait_for(visible("[data-testid=avatar-portrait-card]"))), "ok");
  const auto before = visible_windows();
  ASSERT_EQ(js(page::button("เลือกภาพอวตาร") + ".click(); done('ok');"), "ok");
  const std::string dialog = window_appearing_after(before);
  ASSERT_FALSE(dialog.empty()) << "no picture dialog appeared";
  // Not the program's file name: what is being chosen, in Thai.
  EXPECT_EQ(xdotool({"getwindowname", dialog}).value_or("?"), "เลือกรูปภาพ\n");
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", dialog}));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  // Cancelled: the card still offers the choice.
  EXPECT_EQ(js(wait_for("!" + visible("[data-testid=avatar-portrait-card]") +
                        ".innerText.includes('<Picture 1>')")),
            "ok");
}

}  // namespace
}  // namespace zorvane::testing
