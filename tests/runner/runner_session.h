// A live session with the headless command runner: requests go in on its
// standard input while answers and events are collected from its output as
// they come, so a test can wait for a job's events between requests.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"

extern char** environ;

namespace zorvane::testing {

class RunnerSession {
 public:
  // `args` go to the runner after its name.
  explicit RunnerSession(const std::vector<std::string>& args = {})
      : RunnerSession(std::string(ZORVANE_BINARY_DIR) + "/tools/command-runner/command-runner",
                      args) {}

  // Another program that speaks the runner's lines (a script that starts it).
  RunnerSession(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_runner_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }

  ~RunnerSession() { finish(); }

  // Closes the runner's input, waits for it to exit, and answers its status.
  int finish() {
    if (to_runner_ >= 0) {
      ::close(to_runner_);
      to_runner_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
    return status_;
  }

  // Sends `signal` to the runner, waits for it to end (its input still
  // open, so only the signal can end it), and answers its status.
  int end_with(int signal) {
    if (pid_ > 0) {
      ::kill(pid_, signal);
      for (int i = 0; i < 6000; ++i) {
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
          pid_ = 0;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return finish();
  }

  // Ends the runner at once, as a crash or a power cut would.
  void kill_now() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    finish();
  }

  void send(int id, const std::string& cmd, const std::string& args = "{}") {
    write_line("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}");
  }
  void send_raw(int id, const std::string& cmd, const std::string& base64) {
    write_line("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"raw\":\"" + base64 +
               "\"}");
  }

  using Clock = std::chrono::steady_clock;

  // The first output line that `match` accepts, waiting for it.
  std::optional<json::Value> wait_for(const std::function<bool(const json::Value&)>& match,
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto timed = wait_for_timed(match, limit);
    if (!timed) return std::nullopt;
    return timed->first;
  }

  // The same with the moment the line arrived.
  std::optional<std::pair<json::Value, Clock::time_point>> wait_for_timed(
      const std::function<bool(const json::Value&)>& match,
      std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    std::optional<std::pair<json::Value, Clock::time_point>> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found.emplace(lines_[i], arrivals_[i]);
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  // The answer to request `id`: {"id":..,"ok":..} or {"id":..,"err":..}.
  json::Value answer(int id) {
    auto v = wait_for([id](const json::Value& line) {
      const json::Value* i = line.find("id");
      return i && i->as_i64() == id;
    });
    return v ? *v : json::Value();
  }

  // Every output line so far.
  std::vector<json::Value> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // The payloads of event `name`, in order, so far.
  std::vector<json::Value> events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<json::Value> out;
    for (const auto& v : lines_) {
      const json::Value* e = v.find("event");
      if (e && e->as_string() == name) out.push_back(*v.find("payload"));
    }
    return out;
  }

  // Waits for a "job-updated" of `job_id` that `match` accepts.
  std::optional<json::Value> wait_for_update(const std::string& job_id,
                                             const std::function<bool(const json::Value&)>& match) {
    auto line = wait_for([&](const json::Value& v) {
      const json::Value* e = v.find("event");
      if (!e || e->as_string() != "job-updated") return false;
      const json::Value* p = v.find("payload");
      return p->find("id")->as_string() == job_id && match(*p);
    });
    if (!line) return std::nullopt;
    return *line->find("payload");
  }

 private:
  void write_line(std::string line) {
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(to_runner_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void read_lines(int fd) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        auto value = json::parse(std::string_view(buffer).substr(0, end));
        buffer.erase(0, end + 1);
        if (!value) continue;
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(*value));
        arrivals_.push_back(Clock::now());
        changed_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = 0;
  int status_ = -1;
  int to_runner_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json::Value> lines_;
  std::vector<Clock::time_point> arrivals_;
  bool closed_ = false;
};

}  // namespace zorvane::testing
