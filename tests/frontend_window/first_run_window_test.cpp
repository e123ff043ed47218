// The first-run journey in the real program's window alone: a fresh home
// opens on the wizard and its choices land in settings.json; the pre-flight
// screen installs the stand-in engine from the loopback download server;
// the model manager downloads Ref2VA's files from the loopback hub; and a
// first render completes in the Studio and plays. The catalogue's files
// are the smallest that count as installed, so the whole path stays short.
#include <fmt/format.h>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "frontend_window/release_server.h"
#include "frontend_window/saved_file.h"
#include "frontend_window/wizard_steps.h"
#include "models/resolver.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

using wizard::kPrimary;
using wizard::kStep;
const std::string kPellumState = page::text_of("[data-tool=pellum] [data-testid=tool-state]");

class FirstRunWindowTest : public ReleaseWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    settings_file = home / "data" / "zorvane-ai-studio" / "settings.json";
    // Every file of the catalogue weighs 1 MB; Ref2VA's are on the hub with their digests.
    catalog::RemoteManifest catalog = catalog::build_embedded_manifest();
    const auto& ref2va = catalog.features.at("ref2va");
    for (auto& spec : catalog.models) {
      spec.approx_size_mb = 1;
      if (std::find(ref2va.begin(), ref2va.end(), spec.id) == ref2va.end()) continue;
      // Distinct bytes per file, so a file served under another's name fails its digest.
      const std::string bytes(models::kInstalledMinBytes, static_cast<char>(spec.filename.size()));
      spec.sha256 = sha256_hex(bytes);
      // Paced, so the mode's percentage is seen between the files.
      hub.serve(
          "/" + spec.hf_repo + "/resolve/main/" + spec.hf_path,
          {.body = bytes, .pace_bytes = 100'000, .pace_pause = std::chrono::milliseconds(30)});
    }
    releases.publish(catalog);
  }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env = ReleaseWindowTest::extra_environment();
    env.emplace_back("ZORVANE_HUB_BASE_URL", hub.base_url());
    env.emplace_back("PELLUM_STANDIN_FRAME_MS", "0");
    return env;
  }

  LoopbackServer hub;
  fs::path settings_file;
};

TEST_F(FirstRunWindowTest, FromAFreshHomeToAFirstRenderThatPlays) {
  // The wizard, in Thai on a fresh home.
  ASSERT_EQ(js(wait_for("document.querySelector('[data-testid=setup-grade]')")), "ok");
  EXPECT_FALSE(fs::exists(settings_file) &&
               read_text(settings_file).find("\"setupCompleted\": true") != std::string::npos);
  save_screenshot("first-run-wizard-th.png");

  // Storage: a folder of one's own for the results, saved on Next.
  for (const auto& step : wizard::english_to_storage()) ASSERT_EQ(js(step), "ok") << step;
  const std::string outputs = (dir.path() / "my-renders").string();
  ASSERT_EQ(js(std::string("window.__pickedFolder = '") + outputs + "'; done(String(" +
               page::kStubFolderDialog + "));"),
            "true");
  ASSERT_EQ(
      js("document.querySelector('[data-testid=change-outputsDir]').click();" +
         wait_for(page::text_of("[data-testid=choice-outputsDir]") + " === '" + outputs + "'")),
      "ok");
  ASSERT_EQ(js(kPrimary + ".click();" + wait_for(kStep + ".includes('Install the engine')")), "ok");

  // The engine is left to the pre-flight screen; no mode is downloaded yet.
  for (const auto& step : wizard::skip_engine_and_enter_without_modes())
    ASSERT_EQ(js(step), "ok") << step;
  auto saved = text_once_it_holds(settings_file, "\"setupCompleted\": true");
  EXPECT_NE(saved.find("\"setupCompleted\": true"), std::string::npos) << saved;
  EXPECT_NE(saved.find(outputs), std::string::npos) << saved;

  // Pre-flight: the download server's catalogue, then the engine from it.
  auto card = check_until_catalogue_online();
  ASSERT_NE(card.find("Supported-versions source\nOnline"), std::string::npos) << card;
  ASSERT_EQ(js(page::system_tab("Pre-flight & System") + ".click();" +
               wait_for(kPellumState + " === 'Pinned 0.5.26 • Not Installed'")),
            "ok");
  ASSERT_EQ(js("[...document.querySelectorAll('[data-tool=pellum] button')].pop().click();" +
               wait_for(kPellumState + ".includes('Installed (0.5.26)')", "'installed'", 60000)),
            "installed");
  save_screenshot("first-run-engine.png");

  // Models: Ref2VA's files from the hub, verified. The screen shows the overview read before
  // the catalogue changed until it is refreshed.
  const std::string ref2va_button = "document.querySelector('[data-feature=ref2va] button')";
  ASSERT_EQ(js(page::system_tab("Model Manager") + ".click();" +
               wait_for("!" + page::button("Refresh") + ".disabled")),
            "ok");
  ASSERT_EQ(js(page::button("Refresh") + ".click();" +
               wait_for(ref2va_button + " && !" + ref2va_button + ".disabled && " + ref2va_button +
                            ".textContent === 'Download Missing for Mode (5.0 MB)'",
                        "'fresh'", 30000)),
            "fresh")
      << js("done(document.querySelector('[data-feature=ref2va]').innerText)");
  // The mode's percentage, sampled on every frame while its five files come in.
  ASSERT_EQ(js("window.__modePercents = []; const sample = () => { const b = " + ref2va_button +
               "; const m = b && b.textContent.match(/^Downloading (\\d+)%$/);"
               " if (m) window.__modePercents.push(Number(m[1]));"
               " requestAnimationFrame(sample); }; sample();" +
               ref2va_button + ".click();" +
               wait_for("document.querySelector('[data-feature=ref2va]').textContent."
                        "includes('Ready to Use')",
                        "'ready'", 60000)),
            "ready");
  const std::string percents = js("done(window.__modePercents.join(' '))");
  EXPECT_EQ(js("const p = window.__modePercents; done(String(p.length > 5 && "
               "p.every((v, i) => i === 0 || v >= p[i - 1])))"),
            "true")
      << percents;
  save_screenshot("first-run-models.png");

  // The first render: from the Reference form to a result that plays.
  ASSERT_EQ(js(open_tab("Reference") + wait_for(visible("aside textarea"))), "ok");
  // SD, the smallest tier.
  ASSERT_EQ(js("[...document.querySelectorAll('aside button')].find(b => b.textContent === "
               "'SD').click();" +
               type_prompt("A lighthouse keeper walks along the pier at dusk") +
               wait_for("!" + visible("aside button.cta-generate") + ".disabled",
                        visible("aside button.cta-generate") + ".textContent")),
            "Generate • 832×480");
  ASSERT_EQ(js(visible("aside button.cta-generate") + ".click();" +
               wait_for(visible("[data-testid=result-video]"), "'ok'", 120000)),
            "ok")
      << js("done(document.querySelector('main').innerText.slice(0, 3000))");
  EXPECT_EQ(js(play_result_video()), "832x480");
  save_screenshot("first-run-render.png");
  ASSERT_EQ(js(wait_for(page::switch_language("th"))), "ok");
  save_screenshot("first-run-render-th.png");

  // The result landed in the folder the wizard chose.
  bool in_outputs = false;
  for (const auto& e : fs::directory_iterator(outputs)) in_outputs |= e.is_regular_file();
  EXPECT_TRUE(in_outputs);
}

}  // namespace
}  // namespace zorvane::testing
