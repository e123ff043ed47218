// Requests that come before the handler exists wait for it, in order, and
// none is lost when more arrive while the waiting ones are handed over.
#include "handles/pending_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::handles {
namespace {

CommandRequest named(const char* name) {
  CommandRequest r;
  r.name = name;
  return r;
}

// Stands in for the real handler and answers each request with its own name in double quotes, so
// "x" comes back as "\"x\"". Requests may arrive from several threads at once, so the list of
// names is guarded by the mutex.
struct Recorder final : CommandHandler {
  std::mutex mutex;
  std::vector<std::string> names;
  void handle(CommandRequest request, CommandReply reply) override {
    {
      std::lock_guard lock(mutex);
      names.push_back(request.name);
    }
    // The reply runs after the lock is released, so a reply that sends another request here would
    // not deadlock.
    reply(std::string("\"" + request.name + "\""));
  }
};

TEST(PendingCommands, EarlyRequestsWaitAndAreAnsweredInOrder) {
  PendingCommands pending;
  std::vector<std::string> answers;
  for (const char* name : {"get_settings", "get_live_telemetry"})
    pending.handle(named(name), [&](Result<std::string> r) { answers.push_back(*r); });
  EXPECT_TRUE(answers.empty());
  Recorder target;
  pending.attach(target);
  pending.handle(named("updater_status"), [&](Result<std::string> r) { answers.push_back(*r); });
  // The answers are compared without any wait, so attach must have answered both early requests
  // before it returned.
  EXPECT_EQ(answers, (std::vector<std::string>{"\"get_settings\"", "\"get_live_telemetry\"",
                                               "\"updater_status\""}));
}

TEST(PendingCommands, NoneIsLostWhileTheHandlerArrives) {
  PendingCommands pending;
  Recorder target;
  std::atomic<int> answered{0};
  constexpr int kPerThread = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) pending.handle(named("x"), [&](auto) { ++answered; });
    });
  // The senders are already running, so requests may land before, during or after this call. Each
  // must be answered once: 4 threads times 2000 makes 8000.
  pending.attach(target);
  for (auto& s : senders) s.join();
  EXPECT_EQ(answered.load(), 4 * kPerThread);
  EXPECT_EQ(target.names.size(), 4u * kPerThread);
}

}  // namespace
}  // namespace zorvane::handles
