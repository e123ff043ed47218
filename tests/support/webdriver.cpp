/*
 * Launches WebKitWebDriver on a loopback port, has it open the tested program, and sends it
 * commands as JSON over HTTP. start() writes a shell wrapper, spawns the driver in a process job,
 * waits until it answers, then asks for a session whose "browser" is the wrapper. Later commands
 * go through call(), which needs the base address and session id set there, and string answers are
 * unpacked by string_value() and decode_json_string(). The wrapper leaves the program's output and
 * exit code as files in the work folder, which output() and exit_code() read without the driver.
 */
#include "support/webdriver.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/http_fetch.h"

namespace zorvane::testing {
namespace fs = std::filesystem;
namespace {

// A free loopback port. Tests run in parallel, each in its own process:
// starting the search from the process id keeps two of them from picking
// the same port between this check and the driver's bind.
int free_port() {
  // Ports stay within 20000 to 59999, and neighbouring process ids start 7 apart: process 1234
  // begins at 20000 + 8638 = 28638, process 1235 at 28645. The probe socket is closed before
  // returning so that the driver can bind the port itself. After 1000 taken ports the answer is 0.
  for (int i = 0; i < 1000; ++i) {
    int port = 20000 + (static_cast<int>(::getpid()) * 7 + i) % 40000;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return port;
  }
  return 0;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The lead byte carries the length and the top bits, and each following byte carries six more.
// U+20AC takes three bytes: e2 82 ac.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80)
    out += static_cast<char>(cp);
  else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The "value" of a WebDriver answer when it is a string.
Result<std::string> string_value(const std::string& body) {
  auto at = body.find("\"value\":");
  if (at == std::string::npos) return fail("no value in: " + body);
  at += 8;
  while (at < body.size() && body[at] == ' ') ++at;
  if (at >= body.size() || body[at] != '"') return fail("not a string value: " + body);
  return decode_json_string(body, at);
}

}  // namespace

// Copies from just after the opening quote up to the first unescaped one; anything behind that is
// ignored, so the literal may sit in the middle of a larger answer.
Result<std::string> decode_json_string(const std::string& text, std::size_t at) {
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character leaves the loop and ends in the "unterminated string"
    // failure.
    if (++i >= text.size()) break;
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        unsigned cp = std::stoul(text.substr(i + 1, 4), nullptr, 16);
        // Leaves i on the last hex digit, since the loop's own ++i steps past it. The surrogate
        // check below therefore looks at i + 1.
        i += 4;
        if (cp >= 0xd800 && cp < 0xdc00 && text.compare(i + 1, 2, "\\u") == 0) {
          unsigned low = std::stoul(text.substr(i + 3, 4), nullptr, 16);
          // Joins a surrogate pair into one code point: d83d and de00 give 0x10000 + (0x3d << 10)
          // + 0x200 = 0x1f600. The extra 6 skips the second escape, its backslash and "u"
          // included.
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
      // Covers the escapes that stand for themselves: quote, backslash and slash.
      default:
        out += text[i];
    }
  }
  return fail("unterminated string");
}

fs::path built_program(const std::string& relative) {
  return fs::path(ZORVANE_BINARY_DIR) / relative;
}

Result<std::unique_ptr<WebDriverSession>> WebDriverSession::start(const fs::path& program,
                                                                  const fs::path& work,
                                                                  const Environment& environment) {
  std::unique_ptr<WebDriverSession> s(new WebDriverSession());
  s->work_ = work;
  fs::create_directories(work);
  auto wrapper = work / "run-program.sh";
  {
    // The inner block closes the file before the driver runs it; Linux refuses to execute a file
    // still open for writing. "$@" hands on the driver's arguments, and the exit code is written
    // after the program has ended.
    std::ofstream w(wrapper);
    w << "#!/bin/sh\n"
      << quote(program.string()) << " \"$@\" >" << quote((work / "output.txt").string())
      << " 2>&1\necho $? >" << quote((work / "exit-code.txt").string()) << "\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);

  int port = free_port();
  s->base_ = fmt::format("http://127.0.0.1:{}", port);
  platform::ProcessOptions options;
  options.program = "WebKitWebDriver";
  options.args = {fmt::format("--port={}", port)};
  options.environment = environment;
  options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::Stdio::null;
  auto child = platform::spawn_guarded_process(s->job_, options);
  if (!child) return fail("WebKitWebDriver did not start: " + child.error());
  s->driver_.emplace(std::move(*child));

  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    ready = http_get(s->base_ + "/status").status == 200;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ready) return fail("WebKitWebDriver does not answer");

  auto body = fmt::format(
      R"({{"capabilities":{{"alwaysMatch":{{"webkitgtk:browserOptions":{{"binary":{},"args":["--automation"]}}}}}}}})",
      quote(wrapper.string()));
  auto reply =
      http_request("POST", s->base_ + "/session", {"Content-Type: application/json"}, body, 60000);
  auto id = reply.body.find("\"sessionId\":\"");
  if (reply.status != 200 || id == std::string::npos)
    return fail(fmt::format("no session ({} {}): {}", reply.status, reply.error, reply.body));
  // 13 is the length of the searched text, so id now points at the first character of the session
  // id. From here on a failed start also ends the session, through the destructor.
  id += 13;
  s->session_ = reply.body.substr(id, reply.body.find('"', id) - id);
  // Scripts wait in the page for as long as their caller's own limit says;
  // the driver's 30 s default would cut the longer waits short.
  if (auto set = s->call("POST", "/timeouts", R"({"script":300000})", 10000); !set)
    return fail("cannot set the script time-out: " + set.error());
  return s;
}

// The session is ended first because that request needs a living driver. After a start that failed
// before a session existed, just the job is terminated.
WebDriverSession::~WebDriverSession() {
  if (!session_.empty()) (void)end();
  job_.terminate();
}

Result<std::string> WebDriverSession::call(const std::string& method, const std::string& path,
                                           const std::string& body, long timeout_ms) {
  // `path` is appended behind the session id, so "/url" becomes /session/<id>/url. Status 0 means
  // that no HTTP answer came; other codes than 200 are failures that carry the driver's answer.
  auto reply = http_request(method, base_ + "/session/" + session_ + path,
                            {"Content-Type: application/json"}, body, timeout_ms);
  if (reply.status == 0) return fail("WebDriver call failed: " + reply.error);
  if (reply.status != 200) return fail(fmt::format("WebDriver {}: {}", reply.status, reply.body));
  return reply.body;
}

// The added first line names the driver's callback `done`, so a script finishes with done("text").
// Passing anything but a string is reported as a failure. `timeout_ms` limits the HTTP request,
// while the page's own limit is the 300 s set in start().
Result<std::string> WebDriverSession::run_async(const std::string& script, long timeout_ms) {
  auto body = call("POST", "/execute/async",
                   fmt::format(R"({{"script":{},"args":[]}})",
                               quote("const done = arguments[arguments.length - 1];\n" + script)),
                   timeout_ms);
  if (!body) return body;
  return string_value(*body);
}

Result<std::string> WebDriverSession::run(const std::string& script) {
  auto body =
      call("POST", "/execute/sync", fmt::format(R"({{"script":{},"args":[]}})", quote(script)));
  if (!body) return body;
  return string_value(*body);
}

Result<std::string> WebDriverSession::url() {
  auto body = call("GET", "/url");
  if (!body) return body;
  return string_value(*body);
}

Result<std::string> WebDriverSession::title() {
  auto body = call("GET", "/title");
  if (!body) return body;
  return string_value(*body);
}

Result<std::string> WebDriverSession::screenshot() {
  auto body = call("GET", "/screenshot");
  if (!body) return body;
  auto b64 = string_value(*body);
  if (!b64) return b64;
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  // Decodes base64: each character adds six bits, and a byte is taken off the top once eight are
  // there. "TQ==" gives 19 and 16, so 1232 >> 4 = 77, "M"; the four bits left over are dropped and
  // "=" is skipped as outside the alphabet.
  for (char c : *b64) {
    auto v = alphabet.find(c);
    if (v == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

Status WebDriverSession::end() {
  if (session_.empty()) return {};
  auto reply = http_request("DELETE", base_ + "/session/" + session_, {}, {}, 15000);
  // Cleared before the status is looked at, so a failed end is not tried again by the destructor,
  // and a second call succeeds without a request.
  session_.clear();
  if (reply.status != 200)
    return fail(fmt::format("end of session: {} {}", reply.status, reply.body));
  return {};
}

std::optional<int> WebDriverSession::exit_code(long timeout_ms) const {
  auto file = work_ / "exit-code.txt";
  // Polls every 50 ms. A file that is missing, or that the shell has created but not yet filled,
  // fails the read and counts as not ended. With a limit of 0 the file is still read once.
  for (long waited = 0; waited <= timeout_ms; waited += 50) {
    std::ifstream in(file);
    int code;
    if (in >> code) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string WebDriverSession::output() const {
  std::ifstream in(work_ / "output.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zorvane::testing
