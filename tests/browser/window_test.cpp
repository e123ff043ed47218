// The shell's real window under the virtual display, driven through
// WebKitWebDriver. The test program of the shell answers a few test
// commands (tools/shell-test-app); one test drives the real program.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "platform/process.h"
#include "queue/job_history.h"
#include "support/http_fetch.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// Puts `handler(name, payload)` in front of the page's own event function,
// which the front end may install again at any time.
std::string hook_events(const std::string& handler) {
  // Replaces the property with a getter and setter. Reading it gives the hook, and a function
  // assigned later becomes the inner one, so the page cannot displace the hook. The setter ignores
  // the hook itself: a page that reads the property and writes it back would otherwise make the
  // hook call itself without end. The braces keep the names local to this piece of script.
  return "{ let inner = window.__zorvane_event; const hook = (n, p) => { (" + handler +
         ")(n, p); if (inner) inner(n, p); };"
         " Object.defineProperty(window, '__zorvane_event', {configurable: true,"
         " get() { return hook; }, set(f) { if (f !== hook) inner = f; }}); }";
}

// Calls a command from the page; answers "ok:<reply>" or "err:<message>".
std::string invoke_script(const std::string& cmd, const std::string& args = "{}",
                          const std::string& extra = "") {
  // Doubled braces are literal ones for fmt. args is JavaScript source and not JSON text, and
  // extra is pasted in right after it, so it has to begin with a comma.
  return fmt::format(
      "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({{cmd: {}, args: {}{}}}))"
      ".then(r => done('ok:' + r), e => done('err:' + e.message));",
      "'" + cmd + "'", args, extra);
}

// Each test gets its own home, runtime and outputs folders, and opens the window itself after
// preparing its files.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies need no check of their
    // own.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests.sh gives one)";
    outputs = dir.path() / "outputs";
    fs::create_directories(outputs);
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
  }

  // The info level is needed by FilesOutsideTheScopeAreRefused, which looks for the shell's
  // refusal line in the output.
  WebDriverSession::Environment environment() const {
    return {{"HOME", dir.path().string()},
            {"XDG_DATA_HOME", (dir.path() / "data").string()},
            {"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
            {"ZORVANE_TEST_SCOPE", outputs.string()},
            {"ZORVANE_LOG", "shell=info"}};
  }

  // Gives null after recording the failure, so a caller must assert the pointer before using it.
  std::unique_ptr<WebDriverSession> open(
      const std::string& program = "tools/shell-test-app/zorvane-shell-test-app") {
    auto s = WebDriverSession::start(built_program(program), dir.path() / "work", environment());
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : nullptr;
  }

  std::string file_url(WebDriverSession& s, const fs::path& p) {
    auto base = s.run("return window.__ZORVANE__.fileBase;");
    EXPECT_TRUE(base) << base.error();
    // relative_path() drops the leading slash that the format puts back: /tmp/a.png becomes the
    // base followed by /tmp/a.png. Blanks are left as they are, for fetch to encode.
    return fmt::format("{}/{}", *base, p.relative_path().string());
  }

  // fetch also resolves for a refusal such as 403, so the status is what tells the cases apart. A
  // failed request or script comes back as its error text, which then shows up in the comparison.
  std::string page_status(WebDriverSession& s, const std::string& address) {
    auto r = s.run_async(fmt::format(
        "fetch('{}').then(r => done(String(r.status)), e => done('error:' + e.message));",
        address));
    return r ? *r : r.error();
  }

  TempDir dir;
  fs::path outputs;
};

TEST_F(WindowTest, PageComesFromTheAppOriginWithItsPolicy) {
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->url().value_or(""), "app://localhost/index.html");
  EXPECT_EQ(s->title().value_or(""), "Zorvane AI Studio");
  // An inline script is refused by the page's policy; the injected one ran.
  auto probe = s->run_async(
      "const el = document.createElement('script'); el.textContent = 'window.inlineRan = 1';"
      "document.head.appendChild(el); setTimeout(() => done(String(!!window.inlineRan) + ' ' +"
      " typeof window.__ZORVANE__.fileBase), 100);");
  // "false" means that the inline script did not run within 100 ms; "string" means that the
  // injected object is there with its file address.
  EXPECT_EQ(probe.value_or(probe.error()), "false string");
}

TEST_F(WindowTest, CommandsReplyRejectAndRunOffTheMainThread) {
  auto s = open();
  ASSERT_TRUE(s);
  struct Case {
    std::string script;
    std::string expected;
  };
  // The raw part of raw_size is 4 + 2 + 3 = 9 bytes, zero byte included, and -1 stands for no raw
  // part. The failing command's text checks that quotes and non-ASCII letters survive the bridge.
  const Case cases[] = {
      {invoke_script("echo", "{a: [1, 'x'], b: null}"), R"(ok:{"a":[1,"x"],"b":null})"},
      {invoke_script("echo"), "ok:{}"},
      {invoke_script("fail"), "err:The test command failed: \"quoted\" ünïcode"},
      {invoke_script("no_such_command"), "err:Command no_such_command not found"},
      {invoke_script("raw_size", "{}", ", raw: btoa('RIFF\\u0000\\u0001abc')"), "ok:9"},
      {invoke_script("raw_size"), "ok:-1"},
      {invoke_script("shell:open_url", "{url: 'file:///etc/passwd'}"),
       "err:Not allowed to open this address: file:///etc/passwd"},
      {"window.webkit.messageHandlers.ipc.postMessage('not json')"
       ".then(r => done('ok:' + r), e => done('err:' + e.message));",
       "err:Malformed bridge message"},
  };
  for (const auto& c : cases) {
    // A rejected command arrives as "err:" text through the same callback, so replies and
    // rejections are compared in the same way.
    auto r = s->run_async(c.script);
    EXPECT_EQ(r.value_or(r.error()), c.expected) << c.script;
  }
  // A slow command does not hold up a quick one sent after it.
  auto order = s->run_async(
      "const seen = []; const ipc = window.webkit.messageHandlers.ipc;"
      "const slow = ipc.postMessage(JSON.stringify({cmd: 'slow', args: {}})).then(() => "
      "seen.push('slow'));"
      "const quick = ipc.postMessage(JSON.stringify({cmd: 'echo', args: {}})).then(() => "
      "seen.push('quick'));"
      "Promise.all([slow, quick]).then(() => done(seen.join(',')));");
  EXPECT_EQ(order.value_or(order.error()), "quick,slow");
}

TEST_F(WindowTest, EventsArriveInOrder) {
  // The hook is installed before the first emit, and the second emit is sent after the first one's
  // reply. The script finishes at the second matching event; events of other names are skipped.
  auto s = open();
  ASSERT_TRUE(s);
  auto r =
      s->run_async("const got = [];" +
                   hook_events("(name, payload) => { if (name !== 'test-event') return;"
                               " got.push(name + '=' + JSON.stringify(payload)); if (got.length "
                               "=== 2) done(got.join(' | ')); }") +
                   "const ipc = window.webkit.messageHandlers.ipc;"
                   "ipc.postMessage(JSON.stringify({cmd: 'emit', args: {n: 1, text: 'a\"b'}}))"
                   ".then(() => ipc.postMessage(JSON.stringify({cmd: 'emit', args: {n: 2}})));");
  EXPECT_EQ(r.value_or(r.error()), R"(test-event={"n":1,"text":"a\"b"} | test-event={"n":2})");
  // Emitted at start-up, before the page had loaded: it waited for the page.
  auto early = s->run("return String('test-started' in window.__ZORVANE_EVENT_TIMES__);");
  EXPECT_EQ(early.value_or(early.error()), "true");
}

TEST_F(WindowTest, VideoInTheOutputsFolderPlaysAndSeeks) {
  auto clip = outputs / "clip.webm";
  platform::ProcessJob job;
  // Generates three seconds of test picture, 320 pixels wide, so no media file has to be kept with
  // the tests.
  platform::ProcessOptions ffmpeg{
      "ffmpeg",
      {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25", "-c:v",
       "libvpx", "-b:v", "300k", clip.string()}};
  auto child = platform::spawn_guarded_process(job, ffmpeg);
  ASSERT_TRUE(child) << child.error();
  // Waits for the encoder to end, so the page gets a finished file with a known length.
  ASSERT_TRUE(child->wait().value().success());
  auto s = open();
  ASSERT_TRUE(s);
  // The handlers are set before the source, so no event can be missed. The answer gives length,
  // position and width: a clip of 3 seconds, moved to 2, reads "3.0 2.0 320".
  auto r = s->run_async(fmt::format(
      "const v = document.createElement('video'); v.muted = true; document.body.appendChild(v);"
      "v.onerror = () => done('error ' + (v.error && v.error.code));"
      // The frame size can follow the seek by a moment on a loaded machine.
      "const report = () => v.videoWidth > 0 ? done(v.duration.toFixed(1) + ' ' +"
      "  v.currentTime.toFixed(1) + ' ' + v.videoWidth) : setTimeout(report, 50);"
      "v.onloadedmetadata = () => {{ v.onseeked = report; v.currentTime = 2; }};"
      "v.src = '{}';",
      file_url(*s, clip)));
  EXPECT_EQ(r.value_or(r.error()), "3.0 2.0 320");
}

TEST_F(WindowTest, FilesOutsideTheScopeAreRefused) {
  // These streams are temporaries and are closed at the end of each statement, before the page
  // asks for the files.
  std::ofstream(outputs / "inside.png") << "\x89PNG\r\n\x1a\n";
  std::ofstream(outputs / "notes.txt") << "in";  // no media: the folder does not lend it
  std::ofstream(dir.path() / "secret.txt") << "secret";
  // The link lies inside the outputs folder, but its target lies outside.
  fs::create_symlink(dir.path() / "secret.txt", outputs / "escape.txt");
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(page_status(*s, file_url(*s, outputs / "inside.png")), "200");
  EXPECT_EQ(page_status(*s, file_url(*s, outputs / "notes.txt")), "403");
  EXPECT_EQ(page_status(*s, file_url(*s, dir.path() / "secret.txt")), "403");
  EXPECT_EQ(page_status(*s, file_url(*s, outputs / "escape.txt")), "403");
  // The refusal must also be logged with the full path, so that a missing picture can be traced.
  EXPECT_NE(s->output().find("asset protocol not configured to allow the path: " +
                             (dir.path() / "secret.txt").string()),
            std::string::npos);
}

TEST_F(WindowTest, NavigationAndNewWindowsAreRefused) {
  auto s = open();
  ASSERT_TRUE(s);
  // The refused window.open gives null. The half second leaves time for a navigation that was
  // wrongly let through to change the address checked next.
  auto r = s->run_async(
      "const w = window.open('https://example.com/'); location.href = 'https://example.com/';"
      "setTimeout(() => done(String(w)), 500);");
  EXPECT_EQ(r.value_or(r.error()), "null");
  EXPECT_EQ(s->url().value_or(""), "app://localhost/index.html");
  EXPECT_TRUE(s->run("return document.title;").has_value());  // the page still answers
}

TEST_F(WindowTest, DroppedFileReachesThePageAndBecomesLoadable) {
  auto photo = dir.path() / "elsewhere" / "photo one.png";
  fs::create_directories(photo.parent_path());
  std::ofstream(photo) << "\x89PNG\r\n\x1a\n";
  auto s = open();
  ASSERT_TRUE(s);
  // Refused before the drop, so the 200 at the end can come from nothing but the drop.
  EXPECT_EQ(page_status(*s, file_url(*s, photo)), "403");
  // The hook goes in ahead of the command, so the drop event cannot slip past. Its position is in
  // device pixels, and dividing by devicePixelRatio gives page pixels, 10 and 20 on any scale.
  auto r = s->run_async(fmt::format(
      "{}"
      "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({{cmd: 'drop', args: {{path: "
      "'{}'}}}}));",
      hook_events(
          "(name, p) => { if (name === 'shell:drop') done(p.paths.join(',') + ' @' +"
          " (p.position.x / devicePixelRatio) + ',' + (p.position.y / devicePixelRatio)); }"),
      photo.string()));
  EXPECT_EQ(r.value_or(r.error()), photo.string() + " @10,20");
  EXPECT_EQ(page_status(*s, file_url(*s, photo)), "200");
}

TEST_F(WindowTest, OpensCentredAtItsSizeAndShrinksNoFurtherThanTheMinimum) {
  auto s = open();
  ASSERT_TRUE(s);
  auto size = s->run("return innerWidth + 'x' + innerHeight;");
  EXPECT_EQ(size.value_or(size.error()), "1360x860");
  // (1400 - 1360) / 2 and (900 - 860) / 2 are both 20, so a centred window starts at 20,20.
  auto rect = s->call("GET", "/window/rect");
  ASSERT_TRUE(rect) << rect.error();
  // The screen is 1400 x 900 (scripts/run-tests.sh): 20 px on each side.
  EXPECT_NE(rect->find(R"("x":20)"), std::string::npos) << *rect;
  EXPECT_NE(rect->find(R"("y":20)"), std::string::npos) << *rect;
  (void)s->call("POST", "/window/rect", R"({"width":600,"height":400})");
  // 600 x 400 was asked for, which is below the minimum, so the window stops at 1080 x 700. The
  // delay lets the resize reach the page.
  auto shrunk = s->run_async("setTimeout(() => done(innerWidth + 'x' + innerHeight), 500);");
  EXPECT_EQ(shrunk.value_or(shrunk.error()), "1080x700");
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProgramWithCodeZero) {
  auto s = open();
  ASSERT_TRUE(s);
  auto png = s->screenshot();
  ASSERT_TRUE(png) << png.error();
  // A PNG file starts with one non-letter byte followed by these three letters.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  std::ofstream(fs::path(ZORVANE_BINARY_DIR) / "shell-test-window.png", std::ios::binary) << *png;
  auto r = s->run_async(invoke_script("shell:close_window"));
  // The program can end before the reply is delivered, so a missing reply is accepted, but one
  // that arrives must be "ok:null".
  EXPECT_EQ(r.value_or("closed"), r ? "ok:null" : "closed");
  EXPECT_EQ(s->exit_code(), 0) << s->output();
}

TEST_F(WindowTest, FilesNamedByTheJobHistoryBecomeLoadable) {
  auto result = dir.path() / "elsewhere" / "result.mp4";
  auto reference = dir.path() / "elsewhere" / "ref.png";
  fs::create_directories(result.parent_path());
  // The contents do not matter here, since just the status of the request is checked.
  std::ofstream(result) << "video";
  std::ofstream(reference) << "picture";
  queue::RenderJobRecord job;
  job.id = "0b9a7c4e-1f00-4d6a-9a55-3c2f6f0e1a11";
  job.prompt = "a test";
  job.width = 640;
  job.height = 360;
  job.duration_secs = 3;
  job.status = queue::JobStatus::completed;
  job.stage = "complete";
  job.progress_percent = 100;
  job.output_path = result;
  job.refs = {reference};
  // Written before the program starts and below its XDG_DATA_HOME, so that it finds the job as its
  // own history.
  ASSERT_TRUE(queue::save_jobs_json(
      queue::jobs_file_path(dir.path() / "data" / "zorvane-ai-studio"), {job}));
  auto s = open("zorvane-ai-studio");
  ASSERT_TRUE(s);
  // (The front end may list the jobs itself as it boots.)
  auto listed = s->run_async(invoke_script("list_render_jobs"));
  ASSERT_TRUE(listed.value_or("").starts_with("ok:[")) << listed.value_or(listed.error());
  EXPECT_EQ(page_status(*s, file_url(*s, result)), "200");
  EXPECT_EQ(page_status(*s, file_url(*s, reference)), "200");
  // The two files were admitted one by one; the folder that holds them stays refused.
  EXPECT_EQ(page_status(*s, file_url(*s, dir.path() / "elsewhere")), "403");
}

TEST_F(WindowTest, RealProgramShowsTheFrontEnd) {
  auto s = open("zorvane-ai-studio");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->url().value_or(""), "app://localhost/index.html");
  // Looks every 100 ms until the front end has put something into its root element, as the page
  // can be loaded before it is drawn.
  auto rendered = s->run_async(
      "const check = () => document.getElementById('root') && "
      "document.getElementById('root').childElementCount"
      " ? done('rendered') : setTimeout(check, 100); check();");
  EXPECT_EQ(rendered.value_or(rendered.error()), "rendered");
  auto settings = s->run_async(invoke_script("get_settings"));
  EXPECT_TRUE(settings.value_or("").starts_with("ok:{")) << settings.value_or(settings.error());
  // Telemetry comes from a timer and not as a reply, so the script waits for the next event, with
  // a limit passed explicitly. The payload must arrive as a parsed object and not as JSON text.
  auto telemetry = s->run_async(
      hook_events("(name, p) => { if (name === 'live-telemetry') done(typeof p); }"), 10000);
  EXPECT_EQ(telemetry.value_or(telemetry.error()), "object");
  auto png = s->screenshot();
  // The picture is kept for people to look at; a failed screenshot does not fail the test.
  if (png) std::ofstream(fs::path(ZORVANE_BINARY_DIR) / "app-window.png", std::ios::binary) << *png;
  EXPECT_TRUE(s->end());
  EXPECT_EQ(s->exit_code(), 0) << s->output();
}

}  // namespace
}  // namespace zorvane::testing
