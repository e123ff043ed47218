// The agent server over real HTTP on loopback: the token check, the
// request log, the REST routes and the answers of the HTTP layer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>

#include <fmt/format.h>

#include "agent/agent_fixture.h"
#include "queue/job_history.h"
#include "support/log_capture.h"

namespace zorvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Compared as a whole body, so the wording is part of what clients can rely on.
constexpr std::string_view kUnauthorized =
    R"({"error":"Unauthorized — provide valid 'Authorization: Bearer <token>' header"})";

// Gives each test a listener with the default limits. A test that needs others calls start()
// again, which replaces the listener and updates `port`.
class AgentHttp : public AgentServerTest {
 protected:
  AgentHttp() { start(); }
};

// A raw client connection to the listener, for what libcurl would hide:
// half-sent requests, bodies that never come, a connection kept open.
class RawClient {
 public:
  // Connects at once and blocking; the outcome is kept for connected(), since a constructor cannot
  // use ASSERT.
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // True only when the kernel took the whole text. MSG_NOSIGNAL turns a write to a closed
  // connection into an error; otherwise SIGPIPE would end the test process.
  bool send(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // What arrives within `wait` (up to the first pause once something came),
  // and whether the server closed the connection.
  std::pair<std::string, bool> receive(std::chrono::milliseconds wait) {
    std::string out;
    // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. The limit holds for
    // each recv(), not for the whole call.
    timeval tv{.tv_sec = wait.count() / 1000, .tv_usec = (wait.count() % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero bytes is an orderly close by the server.
      if (n == 0) return {out, true};
      // A time-out also ends here, with the connection reported as open; only a reset counts as
      // closed.
      if (n < 0) return {out, errno == ECONNRESET};
      out.append(buffer, static_cast<std::size_t>(n));
      // Once the head's blank line is in, 200 ms of silence ends the wait. Without this, reading
      // from a kept-alive connection would take the full `wait` after each answer. The next
      // receive() sets its own limit again.
      if (out.find("\r\n\r\n") != std::string::npos) {
        timeval brief{.tv_sec = 0, .tv_usec = 200'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
      }
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// With keep_alive false, the Connection line goes between Host and the blank line that ends the
// head.
std::string health_request(std::uint16_t port, bool keep_alive = true) {
  return "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         (keep_alive ? "" : "\r\nConnection: close") + "\r\n\r\n";
}

TEST_F(AgentHttp, TokenCheckAcceptsOnlyTheBearerTokenInForce) {
  const std::string token = kTestToken;
  struct Case {
    std::vector<std::string> headers;
    bool accepted;
  };
  // The scheme is accepted as "Bearer" or "bearer" but not "BEARER", while the header's name may
  // have any letter case. When the header comes twice the first one decides, as the last two rows
  // show from both sides.
  const std::vector<Case> cases = {
      {{}, false},
      {{"Authorization: Bearer " + token}, true},
      {{"aUTHORIZATION: Bearer " + token}, true},
      {{"Authorization: bearer " + token}, true},
      {{"Authorization: Bearer  " + token + "   "}, true},
      {{"Authorization: BEARER " + token}, false},
      {{"Authorization: Token " + token}, false},
      {{"Authorization: Bearer"}, false},
      {{"Authorization: Bearer " + token.substr(0, token.size() - 1) + "0"}, false},
      {{"Authorization: Bearer " + token + "0"}, false},
      {{"Authorization: Bearer " + token + " \xc3\xa9"}, false},
      // White space around the token is trimmed, but the header must be
      // visible ASCII or tab throughout (a no-break space is neither).
      {{"Authorization: Bearer \t" + token}, true},
      {{"Authorization: Bearer \xc2\xa0" + token}, false},
      {{"Authorization: Bearer " + token + "\xc2\xa0"}, false},
      {{"Authorization: Bearer " + token, "Authorization: Bearer wrong"}, true},
      {{"Authorization: Bearer wrong", "Authorization: Bearer " + token}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The row's headers replace the default token, so the first row sends no Authorization at all.
    const HttpReply reply = get("/api/v1/jobs", cases[i].headers);
    const auto entry = last_entry();
    EXPECT_EQ(entry.action, "GET /api/v1/jobs");
    if (cases[i].accepted) {
      EXPECT_EQ(reply.status, 200) << i;
      EXPECT_TRUE(entry.ok) << i;
    } else {
      EXPECT_EQ(reply.status, 401) << i;
      EXPECT_EQ(reply.body, kUnauthorized) << i;
      EXPECT_EQ(reply.headers.at("content-type"), "application/json");
      EXPECT_EQ(reply.headers.at("www-authenticate"), "Bearer");
      EXPECT_EQ(entry.status_code, 401) << i;
      EXPECT_EQ(entry.detail, "Unauthorized") << i;
      EXPECT_FALSE(entry.ok) << i;
    }
  }
  // One entry per request, the refused ones included.
  EXPECT_EQ(server->log()->count(), cases.size());
}

TEST_F(AgentHttp, ARegeneratedTokenReplacesTheOldOneAtOnce) {
  // Taken before the change, to be compared with the preview afterwards.
  const std::string before = server->status(0).token_preview;
  auto fresh = server->regenerate_token();
  ASSERT_TRUE(fresh) << fresh.error();
  // get() still sends kTestToken by default, which is now the old token.
  EXPECT_EQ(get("/api/v1/jobs").status, 401);
  EXPECT_EQ(get("/api/v1/jobs", {bearer(*fresh)}).status, 200);
  EXPECT_EQ(store->get(platform::kCredentialService, "mcp_api_token"), *fresh);
  EXPECT_NE(server->status(0).token_preview, before);

  // Two different failures of the store: access to the credential here, opening the store below.
  // Neither may change the token in force, which is checked after both.
  store->fail_access("locked");
  EXPECT_EQ(server->regenerate_token().error(), "Failed storing local MCP token: locked");
  store->fail_open("no session bus");
  EXPECT_EQ(server->regenerate_token().error(), "Keyring init failed: no session bus");
  EXPECT_EQ(server->token(), *fresh);
}

// Monitoring can poll this route without pushing real requests out of the log.
TEST_F(AgentHttp, HealthNeedsNoTokenAndIsNotRecorded) {
  const HttpReply reply = get("/api/v1/health", {});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(
      reply.body,
      R"({"app":"Zorvane AI Studio","protocol":"mcp-streamable-http+rest","status":"ok","version":"0.4.0"})");
  EXPECT_EQ(server->log()->count(), 0u);
}

TEST_F(AgentHttp, JobRoutesAnswerAndRecordAsStated) {
  HttpReply list = get("/api/v1/jobs");
  EXPECT_EQ(list.body, R"({"jobs":[]})");
  EXPECT_EQ(last_entry().detail, "0 job(s)");

  HttpReply missing = get("/api/v1/jobs/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Job not found"})");
  auto entry = last_entry();
  // The action holds the route's pattern, and the id asked for is found in the detail, so entries
  // of one route share one action.
  EXPECT_EQ(entry.action, "GET /api/v1/jobs/:id");
  EXPECT_EQ(entry.status_code, 404);
  EXPECT_EQ(entry.detail, "Not found: nope");

  HttpReply deleted = http_request("DELETE", url("/api/v1/jobs/nope"), {bearer()});
  EXPECT_EQ(deleted.status, 404);
  EXPECT_EQ(deleted.body, R"({"error":"Job not found"})");
  EXPECT_EQ(last_entry().action, "DELETE /api/v1/jobs/:id");
  EXPECT_EQ(last_entry().detail, "Not found: nope");

  // %ff decodes to a byte that cannot occur in UTF-8. That makes it a bad request and not an
  // unknown job.
  EXPECT_EQ(get("/api/v1/jobs/%ff").status, 400);
}

TEST_F(AgentHttp, TheJobListIsTheSortedValueOfEveryRecord) {
  queue::RenderJobRecord full;
  full.id = "00000000-0000-4000-8000-00000000000a";
  full.source = "mcp";
  full.prompt = "a \"quoted\" prompt";
  full.prompt_neg = "blur";
  full.width = 768;
  full.seed = -3;
  // 0.1f has no exact binary form and 12.5f below has one, so both kinds of number are compared in
  // the output.
  full.cfg = 0.1f;
  full.progress_percent = 12.5f;
  full.loras = {"a.safetensors"};
  full.refs = {"/r/1.png", "/r/2.png"};
  full.status = queue::JobStatus::failed;
  full.error = "Engine exited with code 1";
  full.finished_at = full.created_at;
  full.snapback = true;
  // Keeps its defaults apart from the id, to cover fields that were never set.
  queue::RenderJobRecord bare;
  bare.id = "b";
  {
    // The scope gives the lock back before the request, which is served on another thread and
    // lists these same jobs.
    auto jobs = services.queue->jobs().lock();
    **jobs = {full, bare};
  }
  const HttpReply reply = get("/api/v1/jobs");
  // Compares the whole text, so key order and the order of the two records count as well.
  EXPECT_EQ(reply.body,
            json::write_compact(json::Object{{"jobs", queue::render_jobs_to_value({full, bare})}}));
  EXPECT_EQ(last_entry().detail, "2 job(s)");
}

TEST_F(AgentHttp, ViewsAndTheGuideAnswerWithSortedKeys) {
  // The mode asked for is not echoed: both the answer and the log say "all".
  HttpReply guide = get("/api/v1/prompting-guide?mode=fl2va");
  EXPECT_EQ(guide.status, 200);
  EXPECT_EQ(parse_body(guide).find("mode")->as_string(), "all");
  EXPECT_EQ(last_entry().detail, "all");

  HttpReply system = get("/api/v1/system");
  EXPECT_EQ(system.status, 200);
  // "engines" has to be the first key, which a prefix check is enough to show.
  EXPECT_THAT(system.body, StartsWith(R"({"engines":{)"));
  EXPECT_EQ(last_entry().action, "GET /api/v1/system");
  EXPECT_EQ(last_entry().detail, "OK");

  HttpReply models = get("/api/v1/models");
  EXPECT_THAT(models.body, StartsWith(R"({"licenses":{"ideogram46":{)"));

  // Done after the views that must succeed. The 500 below carries the text the fixture gave to
  // this guard.
  services.settings->poison();
  HttpReply broken = get("/api/v1/system");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, R"({"error":"Settings lock poisoned"})");
  EXPECT_EQ(last_entry().status_code, 500);
  EXPECT_EQ(last_entry().detail, "Settings lock poisoned");
}

TEST_F(AgentHttp, GenerateRoutesRefuseBadRequestsWithTheReadersText) {
  // Sent with the token and as JSON, so the request gets past the HTTP layer and fails on its
  // content.
  HttpReply no_prompt = post("/api/v1/generate/ref2va", R"({"width":768})");
  EXPECT_EQ(no_prompt.status, 400);
  EXPECT_EQ(no_prompt.body, R"({"error":"Missing required field 'prompt'"})");
  EXPECT_EQ(last_entry().action, "POST /api/v1/generate/ref2va");
  EXPECT_EQ(last_entry().detail, "Missing required field 'prompt'");

  // Model names are matched with their letter case: "H3" is not "h3".
  HttpReply model = post("/api/v1/generate/image", R"({"prompt":"x","model":"H3"})");
  EXPECT_EQ(model.body, R"({"error":"Unknown image model 'H3': use 'h3' or 'ideogram46'."})");

  // Without the token the body is not read as JSON at all.
  HttpReply refused = post("/api/v1/generate/image", "{nope", {});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(last_entry().action, "POST /api/v1/generate/image");
}

TEST_F(AgentHttp, TheHttpLayerAnswersBeforeAnyHandlerAndRecordsNothing) {
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    std::string body;
    long status;
    std::string reply_start;
  };
  // One byte more than a body may have.
  const std::string big(agent::kBodyLimit + 1, ' ');
  // Most rows carry no token and still get 404, 405, 415 or 413, so these answers do not depend on
  // it. The row with broken JSON does carry one, because without it the answer would be 401. Its
  // 400 is not recorded either.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/nothing", {}, "", 404, ""},
      {"PUT", "/api/v1/jobs", {}, "", 405, ""},
      {"GET", "/api/v1/jobs/x/y", {}, "", 404, ""},
      {"POST", "/api/v1/health", {}, "", 405, ""},
      {"OPTIONS", "/mcp", {"Origin: http://127.0.0.1"}, "", 403, "{\"error\":\"Forbidden"},
      {"OPTIONS", "/mcp", {}, "", 405, ""},
      {"POST",
       "/api/v1/generate/image",
       {"Content-Type: text/plain"},
       "{}",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/mcp", {}, R"({"method":"ping"})", 415, "Expected request"},
      {"POST",
       "/api/v1/generate/image",
       {"Content-Type: application/json", bearer()},
       "{nope",
       400,
       "Failed to parse the request body as JSON: "},
      {"POST",
       "/mcp",
       {"Content-Type: application/json"},
       big,
       413,
       "Failed to buffer the request body: length limit exceeded"},
      {"GET", "/api/v1/health", {"Host: evil.example:80"}, "", 403, "{\"error\":\"Forbidden"},
      {"GET", "/api/v1/health", {"Host: localhost:" + std::to_string(port)}, "", 200, "{"},
      {"GET",
       "/api/v1/health",
       {"Origin: https://evil.example"},
       "",
       403,
       "{\"error\":\"Forbidden"},
      {"GET", "/api/v1/health", {"Origin: http://localhost:" + std::to_string(port)}, "", 200, "{"},
      // Header names in any letter case; of two, the first counts.
      {"GET",
       "/api/v1/health",
       {"oRIGIN: https://evil.example"},
       "",
       403,
       "{\"error\":\"Forbidden"},
      {"GET", "/api/v1/health", {"hOST: evil.example:80"}, "", 403, "{\"error\":\"Forbidden"},
      {"POST", "/mcp", {"CONTENT-type: text/plain"}, "{}", 415, "Expected request"},
      {"GET",
       "/api/v1/health",
       {"Origin: http://localhost:" + std::to_string(port), "Origin: https://evil.example"},
       "",
       200,
       "{"},
      {"GET",
       "/api/v1/health",
       {"Origin: https://evil.example", "Origin: http://localhost:" + std::to_string(port)},
       "",
       403,
       "{\"error\":\"Forbidden"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = http_request(c.method, url(c.path), c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << " " << reply.error;
    EXPECT_THAT(reply.body, StartsWith(c.reply_start)) << c.method << " " << c.path;
    // Every text starts with an empty prefix, so rows without an expected start need this check to
    // show that the body is empty.
    if (c.reply_start.empty()) {
      EXPECT_EQ(reply.body, "");
    }
    // No answer, not even one to an accepted origin, invites a browser page to read it.
    EXPECT_EQ(reply.headers.count("access-control-allow-origin"), 0u);
  }
  EXPECT_EQ(server->log()->count(), 0u);
}

TEST_F(AgentHttp, ABodyOfExactlyTheLimitIsRead) {
  std::string body = R"({"method":"ping"})";
  // Pads the 17 characters of JSON with spaces, which a JSON reader skips, up to the limit itself.
  // One byte more is refused in the test above.
  body.resize(agent::kBodyLimit, ' ');
  HttpReply reply = mcp(body);
  EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST_F(AgentHttp, RestartOnTheSamePortServesAtOnceAndStatusFollows) {
  LogCapture log_lines("agent");
  // The argument is the port to report while nothing runs. A running listener reports its own port
  // instead, as the URL below shows.
  agent::AgentServerStatus running = server->status(17860);
  EXPECT_TRUE(running.running);
  EXPECT_EQ(running.mcp_url, "http://127.0.0.1:" + std::to_string(port) + "/mcp");

  const std::uint16_t first = port;
  server->shutdown();
  EXPECT_NE(get("/api/v1/health", {}).status, 200);
  agent::AgentServerStatus stopped = server->status(17860);
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.port, 17860);
  EXPECT_EQ(stopped.rest_base_url, "http://127.0.0.1:17860/api/v1");

  // Asks for the port just given up. `port` is not assigned again, so the request below succeeds
  // only if that same number is served.
  auto again = server->start_listener_on_any_port(first, services, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(get("/api/v1/health", {}).status, 200);

  // 1023 is one below the lowest port allowed. The running listener is gone after this refusal: a
  // failed start leaves nothing running.
  auto refused = server->start_listener(1023, services, {});
  EXPECT_EQ(refused.error(), "Please choose an unprivileged local port (1024–65535)");
  EXPECT_FALSE(server->status(0).running);
  // Each stop is one INFO line; a listener that stopped on request is no
  // error.
  server.reset();
  // Two listeners ended since the capture began: the fixture's at shutdown(), and the restarted
  // one at the refused start. Destroying the server with none running adds no third line.
  std::size_t stops = 0;
  for (const std::string& line : log_lines.lines()) {
    EXPECT_THAT(line, ::testing::StartsWith("info ")) << line;
    // The comparison adds 1 for a match and 0 otherwise.
    stops += line == "info Zorvane Local MCP/REST Server stopped";
  }
  EXPECT_EQ(stops, 2u);
}

TEST_F(AgentHttp, ABoundPortIsRefusedWithTheSystemsReason) {
  // A start stops the running listener before it binds, so the port that
  // one held is free again: a second server holds a port instead.
  agent::AgentServer other(kTestToken, store, clock, uuids);
  // `other` keeps its listener until the test ends, so the port stays taken during the attempt
  // below.
  auto held = other.start_listener_on_any_port(0, services, {});
  ASSERT_TRUE(held);
  auto refused = server->start_listener(held->port, services, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Failed binding 127.0.0.1:" + std::to_string(held->port) + " — Address already in use");
}

TEST_F(AgentHttp, ASilentClientLosesItsConnectionAndHoldsNoWorkerMeanwhile) {
  // Restarts with a one-second limit for heads, which the half-sent request below runs into.
  start({.workers = 2, .head_timeout = std::chrono::seconds(1)});
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // 14 bytes, which end in the middle of the path, so the head stays incomplete.
  ASSERT_EQ(::send(silent, "GET /api/v1/he", 14, 0), 14);
  EXPECT_EQ(get("/api/v1/health", {}).status, 200);  // the other worker answers

  char byte;
  // Longer than the head limit, so that a server that never closes makes recv() fail with -1
  // instead of hanging the test.
  timeval wait{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const auto before = std::chrono::steady_clock::now();
  // Exactly 0 is required: closed without an answer to the unfinished request.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed by the server
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
  ::close(silent);
}

TEST_F(AgentHttp, HundredsOfIdleAndHalfSentConnectionsHoldNoWorker) {
  // Idle connections may stay for 30 seconds, so they do not make room by timing out during the
  // test.
  start({.workers = 2, .keep_alive_timeout = std::chrono::seconds(30)});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->connected());
    // Half of the 200 send a head without its closing blank line, and the other half send nothing.
    if (i % 2 == 0) idle.back()->send("GET /api/v1/jobs HTTP/1.1\r\nHost: 127.0.0.1");
  }
  // Answered well within the client's time-out although every one of the
  // 200 connections waits for more.
  EXPECT_EQ(http_request("GET", url("/api/v1/health"), {}, {}, 3000).status, 200);
  EXPECT_EQ(http_request("GET", url("/api/v1/jobs"), {bearer()}, {}, 3000).status, 200);
}

TEST_F(AgentHttp, AtTheCapIdleConnectionsMakeRoomFirstAndTrustedRequestsKeepTheirs) {
  // The cap of 4 is small enough to fill by hand; the long idle limit means that a connection
  // closed here was closed for room.
  start({.max_connections = 4, .keep_alive_timeout = std::chrono::seconds(30)});
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto served = [&](RawClient& client, const std::string& request) {
    EXPECT_TRUE(client.send(request));
    return client.receive(std::chrono::seconds(3)).first;
  };
  const std::string with_token =
      "GET /api/v1/jobs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + bearer() +
      "\r\n\r\n";
  // Drops the blank line's last two characters, adds the Connection line and ends the head anew.
  // The server then closes after the answer, so this client does not keep a place under the cap.
  const std::string with_token_once =
      with_token.substr(0, with_token.size() - 2) + "Connection: close\r\n\r\n";
  // Served once and then left waiting, which makes it the idle one. The three half-sent heads that
  // follow bring the count to 4.
  RawClient idle(port);
  ASSERT_THAT(served(idle, health_request(port)), StartsWith("HTTP/1.1 200"));
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->send("GET /api/v1/jobs HTTP/1.1\r\n"));
  }
  // The fifth connection: the idle one goes; then, with the cap reached
  // again, the sixth closes a half-sent one.
  RawClient fifth(port);
  EXPECT_THAT(served(fifth, with_token_once), StartsWith("HTTP/1.1 200"));
  // Nothing more to read, and closed: it was the one that gave way.
  EXPECT_EQ(idle.receive(std::chrono::seconds(1)), std::make_pair(std::string(), true));
  // The idle and the fifth connection are gone, so this fourth half-sent one fills the cap again.
  slow.push_back(std::make_unique<RawClient>(port));
  ASSERT_TRUE(slow.back()->send("GET /api/v1/jobs HTTP/1.1\r\n"));
  // Gives the server time to take in the newest connection before the sixth arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient sixth(port);
  EXPECT_THAT(served(sixth, with_token_once), StartsWith("HTTP/1.1 200"));
  int closed_slow = 0;
  // Counts connections the server closed: receive() returns true as its second value for them.
  for (auto& client : slow) closed_slow += client->receive(std::chrono::milliseconds(300)).second;
  EXPECT_EQ(closed_slow, 1);

  // Connections whose heads carried the token and whose bodies are on
  // their way are never closed for room: beyond them a request without
  // the token is busy, one with it is still served.
  std::vector<std::unique_ptr<RawClient>> uploading;
  // Each head is complete and carries the token, but none of the 100 announced bytes follow. The
  // four take every place under the cap, closing the half-sent ones still there.
  for (int i = 0; i < 4; ++i) {
    uploading.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(uploading.back()->send(
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + bearer() +
        "\r\nContent-Type: application/json\r\nContent-Length: "
        "100\r\n\r\n"));
  }
  // The heads must have been read by now, since it is the token in them that protects these
  // connections.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient tokenless(port);
  const auto [busy, closed] = [&] {
    // The health route needs no token, so the 503 comes from the lack of room and not from the
    // token check.
    tokenless.send(health_request(port));
    return tokenless.receive(std::chrono::seconds(3));
  }();
  EXPECT_THAT(busy, StartsWith("HTTP/1.1 503"));
  EXPECT_TRUE(closed);
  // Served as a connection beyond the cap of 4, while the four uploads stay open.
  RawClient trusted(port);
  EXPECT_THAT(served(trusted, with_token), StartsWith("HTTP/1.1 200"));
  for (auto& upload : uploading)
    EXPECT_FALSE(upload->receive(std::chrono::milliseconds(50)).second);
}

TEST_F(AgentHttp, AKeptAliveConnectionOutlivesClientPausesAndSaysHowLong) {
  RawClient client(port);
  for (int i = 0; i < 2; ++i) {
    // A pause between two requests on one connection. The default limits apply here, and the
    // header states them as 60 seconds.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(client.send(health_request(port))) << i;
    const auto [answer, closed] = client.receive(std::chrono::seconds(3));
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200")) << i;
    EXPECT_THAT(answer, HasSubstr("\r\nKeep-Alive: timeout=60\r\n")) << i;
    EXPECT_FALSE(closed) << i;
  }
}

TEST_F(AgentHttp, HeadsAndBodiesAreHeldToDeadlinesThatTrickledBytesDoNotMove) {
  // The idle limit is far longer than the test waits, so a close within 3 seconds comes from the
  // head or the body deadline.
  start({.keep_alive_timeout = std::chrono::seconds(30),
         .head_timeout = std::chrono::seconds(1),
         .body_timeout = std::chrono::seconds(1)});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    std::string name;
    std::string first;  // sent at once (a served request first, for a kept-alive one)
    std::string trickle;
  };
  // Each trickle is too long to finish in time and never completes its request: the heads lack the
  // blank line, and the body brings 40 of 100 bytes. At up to 200 ms a byte, those 40 take about 8
  // seconds.
  const std::vector<Case> cases = {
      {"head of a new connection", "",
       "GET /api/v1/jobs HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaa"},
      {"head of a kept-alive connection's next request", health_request(port),
       "GET /api/v1/jobs HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaa"},
      {"body",
       "POST /mcp HTTP/1.1\r\n" + host + bearer() +
           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n",
       std::string(40, ' ')},
  };
  for (const Case& c : cases) {
    RawClient client(port);
    if (!c.first.empty()) {
      ASSERT_TRUE(client.send(c.first)) << c.name;
    }
    // Reads the first answer away, so that what follows is measured as the connection's second
    // request. The case named "body" starts with POST and has no answer to read yet.
    if (c.first.starts_with("GET")) {
      ASSERT_THAT(client.receive(std::chrono::seconds(3)).first, StartsWith("HTTP/1.1 200"));
    }
    const auto began = std::chrono::steady_clock::now();
    bool open = true;
    for (char byte : c.trickle) {
      // Gives up with `open` still true, which fails the check below.
      if (std::chrono::steady_clock::now() - began > std::chrono::seconds(6)) break;
      if (!client.send(std::string(1, byte))) break;
      // Waits for a close and also sets the pace of the trickle.
      if (client.receive(std::chrono::milliseconds(200)).second) {
        open = false;
        break;
      }
    }
    EXPECT_FALSE(open) << c.name;
    // One second of deadline plus some slack. A deadline that started again with every byte would
    // last as long as the trickle.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3)) << c.name;
  }
}

TEST_F(AgentHttp, ARequestWithoutTheTokenIsRefusedAsSoonAsItsHeadIsIn) {
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\n";
  // No invitation to send the body: the refusal comes at once.
  RawClient asking(port);
  // The client asks before it sends its body. The first bytes back must be the 401, so no "100
  // Continue" went out ahead of it.
  ASSERT_TRUE(asking.send(head + "Content-Length: 1000\r\nExpect: 100-continue\r\n\r\n"));
  const auto [refusal, closed] = asking.receive(std::chrono::seconds(3));
  EXPECT_THAT(refusal, StartsWith("HTTP/1.1 401"));
  EXPECT_THAT(refusal, HasSubstr("\r\nWWW-Authenticate: Bearer\r\n"));
  EXPECT_THAT(refusal, HasSubstr(std::string(kUnauthorized)));
  EXPECT_TRUE(closed);

  // A client that sends its whole body without waiting still reads the
  // answer that went out before the body, instead of a reset.
  for (const std::string& extra : {std::string(), bearer() + "\r\n"}) {
    const std::size_t size = extra.empty() ? agent::kBodyLimit : agent::kBodyLimit + 4096;
    RawClient eager(port);
    ASSERT_TRUE(eager.send(head + extra + "Content-Length: " + std::to_string(size) + "\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the answer is out
    // Must be taken in full although the answer is already out: the server goes on reading, as
    // closing on unread data could reset the connection and lose the answer.
    EXPECT_TRUE(eager.send(std::string(size, ' ')));
    const auto answer = eager.receive(std::chrono::seconds(3)).first;
    EXPECT_THAT(answer, StartsWith(extra.empty() ? "HTTP/1.1 401" : "HTTP/1.1 413"));
  }
  const auto entries = log();
  // The two 401 answers are recorded, and the 413 is not.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.front().action, "POST /mcp");
  EXPECT_EQ(entries.front().status_code, 401);
}

TEST_F(AgentHttp, PathsAreMatchedAsSentAndANulAnywhereIsRefused) {
  {
    // The lock ends with this scope, before requests that work on the same list.
    auto jobs = services.queue->jobs().lock();
    queue::RenderJobRecord kept;
    kept.id = "kept";
    **jobs = {kept};
  }
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    std::string target;
    std::string answer_start;
  };
  // The route's fixed parts are compared undecoded, so %6a for "j" finds no route, while the id is
  // decoded, so "ke%70t" means "kept". That last row deletes the record and has to stay last. The
  // raw NUL needs the explicit length of 26, as the string would otherwise end at "kept".
  const std::vector<Case> cases = {
      {"/api/v1/jobs/kept%00anything", "HTTP/1.1 400"},
      {std::string("/api/v1/jobs/kept\0anything", 26), "HTTP/1.1 400"},
      {"/api/v1/%00/jobs/kept", "HTTP/1.1 400"},
      {"/api/v1/%6aobs/kept", "HTTP/1.1 404"},
      {"/api/v1/jobs/ke%70t", "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    RawClient client(port);
    // Joined as std::string, which carries the raw NUL through to the socket.
    ASSERT_TRUE(client.send("DELETE " + c.target + " HTTP/1.1\r\n" + host + bearer() +
                            "\r\nConnection: close\r\n\r\n"));
    EXPECT_THAT(client.receive(std::chrono::seconds(3)).first, StartsWith(c.answer_start))
        << c.target;
    // A refused request must not have deleted the job under its shortened or decoded name.
    if (c.answer_start != "HTTP/1.1 200") {
      EXPECT_TRUE(services.queue->get_job("kept")) << c.target;
    }
  }
  EXPECT_FALSE(services.queue->get_job("kept"));
  // The whole segment is the id, an escaped slash included.
  EXPECT_EQ(get("/api/v1/jobs/a%2Fb").status, 404);
  // The decoded slash belongs to the id and does not split the path into further segments.
  EXPECT_EQ(last_entry().detail, "Not found: a/b");
}

TEST_F(AgentHttp, AWrongMethodIsTold405WithTheMethodsAllowed) {
  // HEAD is allowed wherever GET is, and each path lists just its own methods.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/v1/jobs", "GET, HEAD"}, {"/mcp", "POST"}, {"/api/v1/jobs/x", "GET, HEAD, DELETE"}};
  for (const auto& [path, allow] : cases) {
    const HttpReply reply = http_request("PUT", url(path), {bearer()});
    EXPECT_EQ(reply.status, 405) << path;
    // A missing header is compared as empty text, since at() would throw and end the test before
    // the other paths are tried.
    EXPECT_EQ(reply.headers.count("allow") ? reply.headers.at("allow") : "", allow) << path;
  }
}

TEST_F(AgentHttp, ALengthBeyondTheLimitIsRefusedBeforeTheBodyIsSent) {
  RawClient client(port);
  // No token and no body are sent: the announced length alone, one byte over the limit, brings the
  // 413 ahead of any 401.
  ASSERT_TRUE(client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(agent::kBodyLimit + 1) + "\r\n\r\n"));
  const auto [answer, closed] = client.receive(std::chrono::seconds(3));
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 413"));
  EXPECT_THAT(answer, HasSubstr("Failed to buffer the request body: length limit exceeded"));
  EXPECT_TRUE(closed);

  // A chunked body that grows beyond the limit is refused at its end, and
  // cut off unanswered when it goes on.
  RawClient chunked(port);
  ASSERT_TRUE(chunked.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\n" + bearer() +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                           "chunked\r\n\r\n"));
  const std::string piece(64 * 1024, ' ');
  // One chunk is its size in hexadecimal, the data and a line end: 65536 bytes are announced as
  // "10000".
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
  // Stops with the first piece that passes the limit, so the body is too long by at most one
  // piece.
  for (std::size_t sent = 0; sent <= agent::kBodyLimit && chunked.send(chunk);)
    sent += piece.size();
  // The zero-length chunk ends the body; the refusal is read after it.
  ASSERT_TRUE(chunked.send("0\r\n\r\n"));
  EXPECT_THAT(chunked.receive(std::chrono::seconds(3)).first, StartsWith("HTTP/1.1 413"));
  RawClient endless(port);
  ASSERT_TRUE(endless.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\n" + bearer() +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                           "chunked\r\n\r\n"));
  // Never ends its body. send() fails once the server has cut the connection, which has to happen
  // before eight times the limit was sent.
  std::size_t sent = 0;
  while (sent < 8 * agent::kBodyLimit && endless.send(chunk)) sent += piece.size();
  EXPECT_LT(sent, 8 * agent::kBodyLimit);
  // A reset counts as closed here too, and it is likely when data was still on its way.
  EXPECT_EQ(endless.receive(std::chrono::seconds(3)).second, true);
  // Neither the announced nor the chunked bodies reach the request log, with or without the token.
  EXPECT_EQ(server->log()->count(), 0u);
}

TEST_F(AgentHttp, StopClosesKeptAliveConnectionsAndServesNothingAfter) {
  // With 30 seconds of idle time allowed, a close within the 3-second waits is the work of the
  // stop.
  start({.keep_alive_timeout = std::chrono::seconds(30)});
  RawClient kept(port);
  ASSERT_TRUE(kept.send(health_request(port)));
  const auto [first, closed_early] = kept.receive(std::chrono::seconds(3));
  ASSERT_THAT(first, StartsWith("HTTP/1.1 200"));
  ASSERT_FALSE(closed_early);
  // Its head is unfinished when the stop comes, and the rest is sent afterwards.
  RawClient half(port);
  ASSERT_TRUE(half.send("GET /api/v1/jobs HTTP/1.1\r\n"));

  server->shutdown();
  // Closed by the stop itself, long before the idle time-out.
  EXPECT_EQ(kept.receive(std::chrono::seconds(3)), std::make_pair(std::string(), true));
  // The results of these sends are ignored, as the server may already have closed the other end.
  kept.send(health_request(port));
  half.send("Host: 127.0.0.1:" + std::to_string(port) + "\r\n" + bearer() + "\r\n\r\n");
  EXPECT_EQ(half.receive(std::chrono::seconds(3)), std::make_pair(std::string(), true));
  // The completed jobs request would be recorded if it were served. The health request leaves no
  // entry in any case.
  EXPECT_EQ(server->log()->count(), 0u);
}

TEST_F(AgentHttp, TheLogKeepsTheNewestFifty) {
  // 51 requests for 50 places; the first has a detail of its own, so it can be recognised if it
  // was kept.
  for (int i = 0; i < 51; ++i) get(i == 0 ? "/api/v1/jobs/first" : "/api/v1/jobs");
  const auto entries = log();
  ASSERT_EQ(entries.size(), 50u);
  // count() includes the entry that was dropped, unlike the list.
  EXPECT_EQ(server->log()->count(), 51u);
  for (const auto& e : entries) EXPECT_NE(e.detail, "Not found: first");
  // Newest first throughout: the ids were handed out in order.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_GT(entries[i - 1].id, entries[i].id) << i;
  EXPECT_EQ(entries.front().protocol, "REST");
  // Comes from the fixture's fixed clock, so the text can be compared exactly.
  EXPECT_EQ(entries.front().timestamp, "2026-01-02T03:04:05+00:00");
  EXPECT_THAT(json::to_compact(entries.front()), StartsWith(R"({"id":"00000000-0000-4000-8000-)"));
}

}  // namespace
}  // namespace zorvane::testing
