// The update banners and the forced-update dialog in the real program's
// window, driven by "updater-status" deliveries as the back end sends them.
#include <fmt/format.h>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// An "updater-status" payload: `phase` and `fields` are JS object literals.
std::string status(const std::string& phase, const std::string& fields = "{}") {
  return page::event(
      "updater-status",
      "Object.assign({currentVersion: '0.4.0', lastCheckedAt: '2026-12-31T09:00:00Z', available: "
      "{version: "
      "'0.5.0', notes: 'Faster previews\\r\\n\\nFixes the swap export', date: null}, phase: " +
          phase +
          ", forced: false, forceUpdateBelow: null, blockers: [], catalogSource: 'remote', "
          "manualDownloadUrl: 'https://example.invalid/zorvane.deb', lastCheckError: null, "
          "baseUrlOverride: null}, " +
          fields + ")");
}

const std::string kBannerText = "document.querySelector('[data-testid=update-banner-text]')";

class UpdaterWindowTest : public AppWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    auto folder = home / "data" / "zorvane-ai-studio";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json") << R"({"setupCompleted": true})";
  }

  // Delivers `payload` until `condition` holds (a read of the status at start-up may land after one
  // delivery).
  std::string deliver_until(const std::string& payload, const std::string& condition,
                            const std::string& answer = "'ok'") {
    return js("window.__deliver = () => { " + payload + " };" +
              wait_for("(() => { try { return (" + condition +
                           "); } catch (e) { return false; } })() || (window.__deliver(), false)",
                       answer));
  }
};

TEST_F(UpdaterWindowTest, TheBannerFollowsTheStatusAndAForcedUpdateBlocksThePage) {
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  ASSERT_EQ(js(wait_for(page::switch_language("en"))), "ok");
  ASSERT_EQ(js("[...document.querySelectorAll('header nav button')].find(b => b.textContent.trim() "
               "=== 'Reference').click();" +
               wait_for("document.querySelector('[data-testid=engine-banner]')",
                        page::text_of("[data-testid=engine-banner]"))),
            "The engine is not installed, so you cannot generate until it is\nInstall now");

  // The tab's banner clip plays while it is on screen.
  EXPECT_EQ(
      js(wait_for("document.querySelector('[data-testid=banner-strip] video').currentTime > 0.2",
                  "(v => v.videoWidth + ' ' + "
                  "v.muted)(document.querySelector('[data-testid=banner-strip] video'))",
                  8000)),
      "720 true");

  // Available: the notes open under the line, and Later hides the banner.
  EXPECT_EQ(
      deliver_until(status("{phase: 'available'}"), kBannerText, kBannerText + ".textContent"),
      "Zorvane 0.5.0 is available");
  EXPECT_EQ(js(page::button("What", true) + ".click();" +
               wait_for("document.querySelector('[data-testid=release-notes]')",
                        "document.querySelectorAll('[data-testid=release-notes] p').length")),
            "3");
  save_screenshot("updater-banner.png");
  EXPECT_EQ(js(page::button("Later") + ".click();" +
               wait_for("!document.querySelector('[data-testid=update-banner]')")),
            "ok");

  // A newer version shows again; downloading rounds the percentage.
  EXPECT_EQ(
      deliver_until(status("{phase: 'downloading', percent: 99.6}",
                           "{available: {version: '0.5.1', notes: '', date: null}}"),
                    kBannerText + ".textContent.includes('0.5.1')", kBannerText + ".textContent"),
      "Downloading update 0.5.1… 100%");
  // Waiting for running work: only Later, and the blockers below.
  EXPECT_EQ(
      deliver_until(status("{phase: 'readyToInstall'}",
                           "{available: {version: '0.5.1', notes: '', date: null}, blockers: "
                           "[{kind: 'renderJobs', "
                           "count: 2}, {kind: 'modelDownloads', count: 1}]}"),
                    "document.querySelector('[data-testid=update-banner][data-state=waiting]')",
                    page::text_of("[data-testid=update-banner]")),
      "0.5.1 is downloaded and ready. Restart to update.\nLater\nWaiting for running work to "
      "finish before updating: 2 "
      "render job(s) · 1 model download(s)");

  // Forced: the dialog covers the page and the banner goes.
  const std::string forced =
      status("{phase: 'available'}", "{forced: true, forceUpdateBelow: '0.4.5'}");
  auto dialog =
      deliver_until(forced, "document.querySelector('[role=dialog][data-testid=update-dialog]')",
                    page::text_of("[data-testid=update-dialog]"));
  for (const char* expected :
       {"Update required to continue",
        "Zorvane 0.4.0 is no longer supported (0.4.5 or newer is required). Please update to keep "
        "using the app.",
        "New version: 0.5.0", "Faster previews", "Fixes the swap export", "Quit", "Install",
        "If the automatic update fails, download the installer yourself using the link below.",
        "Download the installer manually"}) {
    EXPECT_NE(dialog.find(expected), std::string::npos) << expected << "\n" << dialog;
  }
  EXPECT_EQ(js(wait_for("!document.querySelector('[data-testid=update-banner]')")), "ok");
  // Escape does not close it, and the page under it takes no clicks.
  EXPECT_EQ(js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));"
               "setTimeout(() => { const r = document.querySelector('header nav "
               "button').getBoundingClientRect();"
               " const top = document.elementFromPoint(r.left + 5, r.top + 5);"
               " done(!!document.querySelector('[data-testid=update-dialog]') + ' ' + "
               "!!top.closest('header')); }, 300);"),
            "true false");
  // The keyboard stays in it: real Tab presses never leave it, and the page under it is inert.
  for (int press = 0; press < 8; ++press) {
    auto sent = session->call(
        "POST", "/actions",
        R"({"actions": [{"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": "\uE004"}, {"type": "keyUp", "value": "\uE004"}]}]})");
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(js("done(String(!!document.activeElement?.closest('[data-testid=update-dialog]')))"),
              "true")
        << "after Tab " << press + 1 << ": "
        << js("done(document.activeElement ? document.activeElement.outerHTML.slice(0, 200) : "
              "'none')");
  }
  EXPECT_EQ(js("done(String(document.querySelector('header').closest('[inert]') !== null))"),
            "true");
  save_screenshot("updater-forced.png");
  // An error shows in the dialog with Retry.
  EXPECT_EQ(
      deliver_until(
          status("{phase: 'error', message: 'signature mismatch'}",
                 "{forced: true, forceUpdateBelow: '0.4.5'}"),
          "document.querySelector('[data-testid=update-dialog]').textContent.includes('signature')",
          "'' + !!" + page::button("Retry")),
      "true");

  // In Thai it says what to do in Thai; the back end's text stays behind Details.
  ASSERT_EQ(js(wait_for(page::switch_language("th"))), "ok");
  const auto thai = js(wait_for("true", page::text_of("[data-testid=update-dialog]")));
  EXPECT_NE(thai.find("อัปเดตไม่สำเร็จ: เกิดข้อผิดพลาด ลองอีกครั้ง"), std::string::npos) << thai;
  EXPECT_EQ(thai.find("signature mismatch"), std::string::npos) << thai;
  EXPECT_EQ(js(wait_for("true",
                        "document.querySelector('[data-testid=update-dialog] "
                        "[data-testid=error-details]').textContent")),
            "รายละเอียดsignature mismatch");
  save_screenshot("updater-forced-th.png");
  // Back to an optional update (of a version not dismissed) in Thai.
  EXPECT_EQ(deliver_until(status("{phase: 'available'}",
                                 "{available: {version: '0.5.2', notes: '', date: null}}"),
                          kBannerText),
            "ok");
  EXPECT_EQ(js(wait_for("!document.querySelector('[data-testid=update-dialog]')")), "ok");
  save_screenshot("updater-banner-th.png");
}

}  // namespace
}  // namespace zorvane::testing
