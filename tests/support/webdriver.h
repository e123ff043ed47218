// Drives the shell's real window through WebKitWebDriver over plain
// WebDriver HTTP, with a time-out on every call.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/try.h"
#include "platform/process.h"

namespace zorvane::testing {

// Runs `program` the way the driver starts a browser, through a wrapper
// that records its exit code, so tests can see how the program ended.
class WebDriverSession {
 public:
  using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // `work` is a private folder for the wrapper and the exit-code file; the
  // program's standard output and error go to work/"output.txt".
  static Result<std::unique_ptr<WebDriverSession>> start(const std::filesystem::path& program,
                                                         const std::filesystem::path& work,
                                                         const Environment& environment);
  ~WebDriverSession();

  // Runs `script` as an async script whose last argument is the callback;
  // the script passes it a string, which is answered.
  Result<std::string> run_async(const std::string& script, long timeout_ms = 15000);
  // Runs `script` as a function body that returns a string.
  Result<std::string> run(const std::string& script);
  Result<std::string> url();
  Result<std::string> title();
  // Any other WebDriver call on this session: the raw JSON answer.
  Result<std::string> call(const std::string& method, const std::string& path,
                           const std::string& body = {}, long timeout_ms = 15000);
  // The window's picture as PNG bytes.
  Result<std::string> screenshot();
  // Ends the session (the driver closes the window).
  Status end();

  // The program's exit code once it has ended (waits up to `timeout_ms`).
  std::optional<int> exit_code(long timeout_ms = 10000) const;
  std::string output() const;

 private:
  WebDriverSession() = default;

  platform::ProcessJob job_;
  std::optional<platform::GuardedChild> driver_;
  std::string base_;
  std::string session_;
  std::filesystem::path work_;
};

// The text of a JSON string literal that starts at `text[at]` (a '"').
Result<std::string> decode_json_string(const std::string& text, std::size_t at);

// The program's folder in the build tree.
std::filesystem::path built_program(const std::string& relative);

}  // namespace zorvane::testing
