// The event-driven HTTP server on its own, with work that blocks until the
// test lets it go: a full worker queue and a stop while work runs.

#include "agent/event_http_server.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>

#include "support/http_fetch.h"

namespace zorvane::testing {
namespace {

using ::testing::HasSubstr;

// Tests control time through two members: `started` tells that work occupies a worker, and
// `release` lets that work finish. The server itself listens on a port the system picks.
class EventServer : public ::testing::Test {
 protected:
  // GET "/slow" runs on a worker until `release` is set; anything else
  // is answered at once.
  void start(agent::EventServerOptions options) {
    auto server = agent::EventHttpServer::start(
        0,
        [this](const agent::RequestHead& head) {
          // Copied as a bool because `head` is a reference belonging to this call, while `serve`
          // is called afterwards.
          const bool slow = head.path() == "/slow";
          return agent::Admission{.refusal = std::nullopt,
                                  .serve = [this, slow](std::string) -> agent::BodyOutcome {
                                    if (!slow) return agent::HttpAnswer{200, "text/plain", "quick"};
                                    return agent::BlockingWork([this] {
                                      // Raised before the wait, so started == 1 means a worker is
                                      // taken and stays blocked.
                                      ++started;
                                      gate.wait();
                                      return agent::HttpAnswer{200, "text/plain", "slow done"};
                                    });
                                  }};
        },
        std::move(options));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  bool eventually(const std::function<bool()>& done) {
    // At most 500 pauses of 10 ms, about 5 seconds; the condition is then asked one last time.
    for (int i = 0; i < 500 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  // Must stay above `gate`, whose initializer takes its future. The shared future lets one
  // set_value() free every waiting piece of work; a promise can be set just once.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  // Declared last and so destroyed first, while the gate and the counter its handlers use still
  // exist.
  std::unique_ptr<agent::EventHttpServer> server_;
};

TEST_F(EventServer, WorkBeyondTheWorkersAndTheirQueueIsAnswered503AtOnce) {
  // Room for two in total: one running and one waiting. The third "/slow" is therefore the first
  // to find no place.
  start({.workers = 1, .waiting_work = 1});
  auto first = std::async(std::launch::async, [&] { return http_get(url("/slow")); });
  auto second = std::async(std::launch::async, [&] { return http_get(url("/slow")); });
  // Cannot pass 1 before the release, as the single worker is held by whichever request came
  // first.
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the second is queued
  const HttpReply third = http_request("GET", url("/slow"), {}, {}, 3000);
  EXPECT_EQ(third.status, 503);
  // Answers that need no worker still go out.
  EXPECT_EQ(http_request("GET", url("/quick"), {}, {}, 3000).body, "quick");
  release.set_value();
  EXPECT_EQ(first.get().body, "slow done");
  EXPECT_EQ(second.get().body, "slow done");
}

TEST_F(EventServer, AStopLetsRunningWorkAnswerAndThenEnds) {
  start({});
  auto running = std::async(std::launch::async, [&] { return http_get(url("/slow")); });
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  // Returns although the work is still blocked; finished() turns true only after the release
  // below.
  server_->stop();
  EXPECT_EQ(http_request("GET", url("/quick"), {}, {}, 2000).status, 0);  // not listening
  EXPECT_FALSE(server_->finished());
  release.set_value();
  const HttpReply answer = running.get();
  EXPECT_EQ(answer.body, "slow done");
  ASSERT_EQ(answer.headers.count("connection"), 1u);
  // The late answer tells the client not to reuse a connection to a server that is going away.
  EXPECT_THAT(answer.headers.at("connection"), HasSubstr("close"));
  EXPECT_TRUE(eventually([&] { return server_->finished(); }));
}

}  // namespace
}  // namespace zorvane::testing
