/*
 * Checks the generated app context, the content security policy built around a file server
 * address, and the filter for links that may be opened. The tests share no state; they call plain
 * functions and compare the results.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(AppContext, IdentityAndWindow) {
  auto c = config::generated_context({});
  EXPECT_EQ(c.version, "0.4.0");
  EXPECT_EQ(c.identifier, "com.kestrawin.zorvane");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Zorvane AI Studio");
  EXPECT_EQ(std::pair(c.window.width, c.window.height), std::pair(1360, 860));
  EXPECT_EQ(std::pair(c.window.min_width, c.window.min_height), std::pair(1080, 700));
  EXPECT_TRUE(c.updater.endpoint.starts_with("https://"));
  EXPECT_TRUE(c.updater.require_signed_version);
}

TEST(AppContext, PolicyNamesTheFileServerWhereMediaComeFrom) {
  auto csp = config::content_security_policy("http://127.0.0.1:4242");
  const char* order[] = {"default-src", "script-src", "img-src",
                         "media-src",   "style-src",  "connect-src"};
  // The next search starts where the last directive was found, so the loop proves order as well as
  // presence: a directive standing too early in the policy is not found again and stops the test.
  std::size_t at = 0;
  for (const char* d : order) {
    auto found = csp.find(d, at);
    ASSERT_NE(found, std::string::npos) << d;
    at = found;
  }
  EXPECT_NE(csp.find("'wasm-unsafe-eval'"), std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' app://localhost http://127.0.0.1:4242 data: blob:;"),
            std::string::npos);
  EXPECT_NE(csp.find("media-src 'self' app://localhost http://127.0.0.1:4242 blob:;"),
            std::string::npos);
  EXPECT_TRUE(csp.ends_with(';'));
  // The search runs from style-src to the end of the policy, so connect-src is covered too. The
  // quoted ending would also match 'wasm-unsafe-eval', which must therefore stand before
  // style-src.
  EXPECT_EQ(csp.find("unsafe-eval'", csp.find("style-src")), std::string::npos);
}

TEST(LinkOpener, OnlyWebAndMailAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a", true},
      {"HTTP://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+6621234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"app://localhost/index.html", false},
      {"ftp://example.com", false},
      {"https://", false},
      {"", false},
      {"/home/user/clip.mp4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config::link_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace zorvane
