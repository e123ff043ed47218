// The maker's download server on loopback, for the window tests that run
// the updater: a release manifest signed with the test build's updater key
// (whose program is zorvane-ai-studio-with-test-key), naming a ZIP of the
// stand-in engine as its pellum build, and a release feed that offers
// nothing newer than the running program.
#pragma once

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/sha256.h"
#include "catalog/embedded_manifest.h"
#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "json/json.h"
#include "support/fake_gpu.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/minisign_key.h"
#include "support/pellum_standin.h"
#include "support/webdriver.h"
#include "support/zip_writer.h"

namespace zorvane::testing {

inline std::string sha256_hex(const std::string& bytes) {
  base::Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

// The desktop program with the test build's updater key compiled in.
inline std::filesystem::path keyed_program() {
  return built_program("tests/support/keyed_program/zorvane-ai-studio-with-test-key");
}

class ReleaseServer {
 public:
  static constexpr const char* kPellumVersion = "0.5.26";  // the built-in catalogue pins 0.5.25

  // Serves the built-in catalogue as the signed manifest, with the stand-in
  // as its pellum build; the archive trickles in, so its progress shows.
  ReleaseServer() {
    auto key = MinisignKey::from_secret_key_text(read_test_file(ZORVANE_TEST_UPDATER_SECRET_KEY));
    EXPECT_TRUE(key) << "no updater test key at " << ZORVANE_TEST_UPDATER_SECRET_KEY;
    if (key) key_ = *key;
    // Packed as a release made without Unix modes: installing gives the program its x bit.
    archive_ = build_zip({{.name = "pellum-linux-x86_64/README", .data = "stand-in engine"},
                          {.name = "pellum-linux-x86_64/bin/pellum",
                           .data = read_test_file(standin_engine_path())}});
    server.serve(
        kArchivePath,
        {.body = archive_, .pace_bytes = 16 * 1024, .pace_pause = std::chrono::milliseconds(40)});
    server.serve("/latest.json",
                 {.body = fmt::format(R"({{"version":"0.4.0","url":"{}","signature":"none"}})",
                                      server.url("/Zorvane-AI-Studio-0.4.0.tar.gz")),
                  .content_type = "application/json"});
    publish(catalog::build_embedded_manifest());
  }

  // Signs and serves `catalog` under the next revision, its pellum build
  // replaced by the stand-in's archive.
  void publish(catalog::RemoteManifest catalog) {
    catalog.manifest_version = ++revision_;
    auto& pellum = catalog.engines.pellum;
    pellum.version = kPellumVersion;
    pellum.url = server.url(kArchivePath);
    pellum.sha256 = sha256_hex(archive_);
    pellum.variants.clear();
    const std::string bytes = json::to_pretty(catalog);
    server.serve("/manifest/v1/manifest.json", {.body = bytes});
    server.serve("/manifest/v1/manifest.json.sig", {.body = key_.sign_base64(bytes)});
  }

  int archive_requests() const { return server.count(kArchivePath); }

  LoopbackServer server;

 private:
  static constexpr const char* kArchivePath = "/releases/pellum-linux-x86_64.zip";
  MinisignKey key_;
  std::string archive_;
  std::uint32_t revision_ = 10;
};

// The keyed program on a tier-S machine, pointed at a ReleaseServer.
class ReleaseWindowTest : public AppWindowTest {
 protected:
  std::filesystem::path program() const override { return keyed_program(); }

  WebDriverSession::Environment extra_environment() const override {
    WebDriverSession::Environment env;
    for (auto& [k, v] : fake_machine_environment(FakeMachine::tier_s(), scratch.path()))
      env.emplace_back(k, v);
    env.emplace_back("ZORVANE_UPDATE_BASE_URL", releases.server.base_url());
    return env;
  }

  // Settings > Updates > "Check for updates", in English, until the card
  // says the catalogue came online; answers the card's text.
  std::string check_until_catalogue_online() {
    const std::string card = page::text_of("[data-testid=updater-card]");
    if (js(wait_for(page::switch_language("en") + " && " + page::system_tab("Settings"))) != "ok")
      return "no settings tab";
    if (js(page::system_tab("Settings") + ".click();" +
           wait_for("document.querySelector('[data-testid=settings-screen] nav')")) != "ok")
      return "no settings screen";
    if (js(page::settings_section("Updates") + wait_for(page::button("Check for updates"))) != "ok")
      return "no check button";
    return js(page::button("Check for updates") + ".click();" +
              wait_for(card + ".includes('Supported-versions source\\nOnline')", card, 60000));
  }

  ReleaseServer releases;
  TempDir scratch;
};

}  // namespace zorvane::testing
