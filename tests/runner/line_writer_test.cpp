// The command runner's line writer: a reader that stops taking lines makes
// writers wait once the queue is full, instead of growing without end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <thread>

#include "json_lines.h"

namespace zorvane::runner {
namespace {

using namespace std::chrono_literals;

// An output that takes nothing until opened, then collects everything.
class GatedBuffer : public std::stringbuf {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool writer_blocked() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    wait_until_open();
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    wait_until_open();
    return std::stringbuf::overflow(c);
  }

 private:
  void wait_until_open() {
    std::unique_lock lock(mutex_);
    waiting_ = !open_;
    changed_.wait(lock, [&] { return open_; });
    waiting_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool waiting_ = false;
};

TEST(LineWriter, AFullQueueMakesWritersWaitForTheReader) {
  GatedBuffer buffer;
  std::ostream out(&buffer);
  std::atomic<int> written{0};
  {
    LineWriter writer(out, 10);  // room for two lines of 5 bytes
    std::thread producer([&] {
      for (const char* line : {"aaaaa", "bbbbb", "ccccc", "ddddd", "eeeee"}) {
        writer.write(line);
        ++written;
      }
    });
    // The writer thread holds the first line at the closed output and two
    // more wait in the queue; the fourth cannot get in.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while ((written < 3 || !buffer.writer_blocked()) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(written.load(), 3);

    buffer.open();
    producer.join();
    writer.flush();
    EXPECT_EQ(buffer.str(), "aaaaa\nbbbbb\nccccc\nddddd\neeeee\n");
  }
}

TEST(LineWriter, ALineLongerThanTheBoundStillGoesThrough) {
  std::ostringstream out;
  LineWriter writer(out, 4);
  writer.write("a line of many bytes");
  writer.write("b");
  writer.flush();
  EXPECT_EQ(out.str(), "a line of many bytes\nb\n");
}

}  // namespace
}  // namespace zorvane::runner
