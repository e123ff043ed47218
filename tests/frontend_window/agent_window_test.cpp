// The agent screen in the real program's window: the server started on a
// chosen port, its token revealed and rotated, the self-test, and the agent
// prompt's address and token used as a client would use them, in Thai and
// English.
#include <fmt/format.h>

#include <regex>

#include "frontend_window/app_window.h"
#include "frontend_window/page_script.h"
#include "support/free_port.h"
#include "support/http_fetch.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kToast = "document.querySelector('[role=status]')";

class AgentWindowTest : public AppWindowTest {
 protected:
  void prepare(const fs::path& home) override {
    auto folder = home / "data" / "zorvane-ai-studio";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json")
        << fmt::format(R"({{"modelsDir": "{}", "outputsDir": "{}", "setupCompleted": true}})",
                       (home / "models").string(), (home / "outputs").string());
  }

  // The line of the shown snippet that starts with `prefix`, without the prefix.
  std::string snippet_line(const std::string& prefix) {
    auto text = js(wait_for("document.querySelector('[data-testid=agent-snippet]')",
                            page::text_of("[data-testid=agent-snippet]")));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "missing: " + prefix + "\n" + text;
  }
};

TEST_F(AgentWindowTest, StartsRotatesTestsAndServesTheAgentPrompt) {
  ASSERT_EQ(js(wait_for(page::system_tab("AI Agent & MCP"))), "ok");
  ASSERT_EQ(js(page::system_tab("AI Agent & MCP") + ".click();" +
               wait_for("document.querySelector('[data-testid=agent-pill]')",
                        page::text_of("[data-testid=agent-pill]"))),
            "หยุดอยู่");
  // The token stays out of the prompt until asked for.
  EXPECT_EQ(snippet_line("- Auth Header: "), "Authorization: Bearer <YOUR_ZORVANE_TOKEN>");
  save_screenshot("agent-th.png");
  ASSERT_EQ(js(wait_for(page::switch_language("en") + " && " + page::text_of() +
                        ".includes('Recent Requests (0)')")),
            "ok");
  EXPECT_EQ(js(wait_for("true", page::text_of("[data-testid=agent-no-logs]"))),
            "No MCP/REST requests yet — start the server and click Test MCP.");

  // Start on a port of our own.
  const auto port = std::to_string(free_port());
  EXPECT_EQ(js(page::type_into("[data-testid=agent-port]", "80") + page::button("Start Server") +
               ".click();" + wait_for(kToast, page::text_of("[role=status]"))),
            "Please enter a port between 1024 and 65535");
  EXPECT_EQ(js(page::type_into("[data-testid=agent-port]", port) + page::button("Start Server") +
               ".click();" +
               wait_for(page::text_of("[data-testid=agent-pill]") + " !== 'Stopped'",
                        page::text_of("[data-testid=agent-pill]"))),
            "127.0.0.1:" + port);
  EXPECT_EQ(js(wait_for(kToast, page::text_of("[role=status]"))),
            "Local MCP & REST Server started (127.0.0.1:" + port + ")");
  EXPECT_EQ(js(wait_for("true", page::text_of("[data-testid=agent-mcp_url]"))),
            "http://127.0.0.1:" + port + "/mcp");

  // Reveal, then rotate: the new token replaces the old one at once.
  const std::string token_value = "document.querySelector('[data-testid=agent-token]').value";
  ASSERT_EQ(js(wait_for(token_value + ".includes('••••')")), "ok");
  const auto old_token = js("document.querySelector('button[aria-label=Reveal]').click();" +
                            wait_for(token_value + ".length === 67", token_value));
  ASSERT_TRUE(std::regex_match(old_token, std::regex("qn_[0-9a-f]{64}"))) << old_token;
  EXPECT_EQ(js(page::button("Rotate Token") + ".click();" +
               // The start's toast can still be up: wait for the rotation's own.
               wait_for(token_value + " !== '" + old_token + "' && " + kToast + " && " + kToast +
                            ".textContent.startsWith('Rotated')",
                        page::text_of("[role=status]"))),
            "Rotated Bearer Token (active immediately)");
  const auto token = js(wait_for("true", token_value));
  ASSERT_TRUE(std::regex_match(token, std::regex("qn_[0-9a-f]{64}"))) << token;

  // The self-test passes and leaves its requests in the log.
  const auto summary = js(page::button("Test MCP") + ".click();" +
                          wait_for("document.querySelector('[data-testid=agent-test-summary]')",
                                   page::text_of("[data-testid=agent-test-summary]")));
  EXPECT_NE(summary, "timeout");
  EXPECT_NE(summary.find("OK"), std::string::npos) << summary;
  EXPECT_EQ(js(wait_for("document.querySelectorAll('[data-testid=agent-logs] li').length >= 2",
                        "'listed'")),
            "listed");

  // With the token included, the prompt carries it and the screen says so.
  EXPECT_EQ(js("document.querySelector('[data-testid=agent-include-token]').click();" +
               wait_for("document.querySelector('[data-testid=agent-token-note]')",
                        page::text_of("[data-testid=agent-token-note]"))),
            "The copied texts now carry your secret token. Paste them only into tools you trust.");
  save_screenshot("agent.png");
  const auto mcp_url = snippet_line("- MCP URL: ");
  const auto header = snippet_line("- Auth Header: ");
  EXPECT_EQ(header, "Authorization: Bearer " + token);

  // A client that follows the prompt reaches the server; the rotated-out token does not.
  const std::string list = R"({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})";
  auto reply = http_request("POST", mcp_url, {header, "Content-Type: application/json"}, list);
  EXPECT_EQ(reply.status, 200) << reply.error << reply.body;
  EXPECT_NE(reply.body.find("generate_video_ref2va"), std::string::npos) << reply.body;
  auto refused =
      http_request("POST", mcp_url,
                   {"Authorization: Bearer " + old_token, "Content-Type: application/json"}, list);
  EXPECT_EQ(refused.status, 401) << refused.body;

  // The Linux forms of the client texts.
  EXPECT_EQ(
      js("[...document.querySelectorAll('[role=tab]')].find(b => b.textContent === 'Claude Code / "
         "Desktop').click();" +
         wait_for(page::text_of("[data-testid=agent-snippet]") + ".includes('# Or Claude Desktop')",
                  page::text_of("[data-testid=agent-snippet-hint]"))),
      "Run the one-liner in Claude Code CLI, or paste the JSON into "
      "`~/.config/Claude/claude_desktop_config.json`.");
  EXPECT_EQ(snippet_line("# Or Claude Desktop "), "(~/.config/Claude/claude_desktop_config.json)");

  EXPECT_EQ(js(page::button("Stop Server") + ".click();" +
               wait_for(page::text_of("[data-testid=agent-pill]") + " === 'Stopped'",
                        page::text_of("[role=status]"))),
            "Local MCP Server stopped");
}

}  // namespace
}  // namespace zorvane::testing
