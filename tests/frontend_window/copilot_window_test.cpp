// The Studio's copilot button in the real program's window, against a fake
// chat service on loopback: the enhanced prompt replaces the prompt box's
// text, and without a key the page opens the AI settings.
#include <fmt/format.h>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "json/json.h"
#include "support/loopback_server.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// The doubled backslash leaves a literal \n in the text. Pasted into the JSON reply it is a valid
// escape, which the reader turns into a line break; a real line break there would make the JSON
// invalid.
constexpr const char* kEnhanced =
    "summary:\\n[reference generation] A lighthouse keeper waves at dusk.";

const char* kPromptBox =
    "[...document.querySelectorAll('aside textarea')].find(e => e.offsetParent !== null)";
const char* kEnhanceButton =
    "[...document.querySelectorAll('button')].find(b => b.offsetParent !== null && b.title === "
    "'Enhance Prompt')";

class CopilotWindowTest : public AppWindowTest {
 protected:
  // The base fixture calls this before it starts the program, so the settings and the reply are in
  // place by the first request. English is set because the test finds buttons by their English
  // labels.
  void prepare(const fs::path& home) override {
    const fs::path settings = home / "data" / "zorvane-ai-studio";
    fs::create_directories(settings);
    std::ofstream(settings / "settings.json") << R"({"setupCompleted": true, "language": "en"})";
    // The answer comes wrapped in a ``` fence, so the test also shows that the fence does not
    // reach the prompt box.
    server.handle("POST", "/api/v1/chat/completions", [](const RecordedRequest&) {
      return Reply{.body = fmt::format(
                       R"({{"choices":[{{"message":{{"content":"```\n{}\n```"}}}}]}})", kEnhanced)};
    });
  }
  WebDriverSession::Environment extra_environment() const override {
    return {{"ZORVANE_CHAT_BASE_URL", server.base_url()}};
  }
  // Clearing the key goes through the page, so it has to come before the base TearDown, which ends
  // the session. A skipped test has no session.
  void TearDown() override {
    if (session) js(page::invoke("set_openrouter_api_key", "{apiKey: ''}"));
    AppWindowTest::TearDown();
  }

  LoopbackServer server;
};

TEST_F(CopilotWindowTest, EnhanceFillsThePromptBox) {
  ASSERT_EQ(js(wait_for("document.querySelector('header nav button')")), "ok");
  // The spaces around the key are deliberate: the Authorization header checked below must carry it
  // without them.
  ASSERT_EQ(js(page::invoke("set_openrouter_api_key", "{apiKey: '  sk-or-window  '}")), "true");
  ASSERT_EQ(js("[...document.querySelectorAll('header nav button')].find(b => b.textContent.trim() "
               "=== 'Reference').click();" +
               wait_for(kPromptBox)),
            "ok");
  ASSERT_EQ(js(std::string(kEnhanceButton) + ".click();" +
               wait_for(std::string(kPromptBox) + ".value.startsWith('summary:')",
                        std::string(kPromptBox) + ".value")),
            "summary:\n[reference generation] A lighthouse keeper waves at dusk.");
  save_screenshot("studio-copilot-enhanced.png");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-or-window");
  auto body = json::parse(requests[0].body);
  ASSERT_TRUE(body) << requests[0].body;
  // Message 1 follows the first message, and its content is a list of parts. "Mode: ref2va" is 12
  // characters, 13 with the line break.
  const json::Value& user = body->find("messages")->as_array().at(1);
  EXPECT_EQ(user.find("content")->as_array().at(0).find("text")->as_string().substr(0, 13),
            "Mode: ref2va\n");

  // Without a key the page opens the AI section of the settings, which
  // lists the recommended models of get_copilot_config.
  ASSERT_EQ(js(page::invoke("set_openrouter_api_key", "{apiKey: ''}")), "false");
  EXPECT_EQ(js(std::string(kEnhanceButton) + ".click();" +
               wait_for("document.body.innerText.includes('OpenRouter API Key') && "
                        "document.body.innerText.includes('google/gemini-4-hydrogen')")),
            "ok");
  save_screenshot("studio-copilot-needs-key.png");
  // Still the one request from the first click: without a key, nothing more reached the service.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace zorvane::testing
