#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace zorvane::platform {

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

}  // namespace

// --- UniqueFd ----------------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// --- exit status -------------------------------------------------------------

std::string ExitStatus::code_text() const {
  if (code) return "Some(" + std::to_string(*code) + ")";
  return "None (signal " + std::to_string(signal) + ")";
}

std::string ExitStatus::ending_text(std::string_view program) const {
  if (code) return fmt::format("{} exited with code {}", program, *code);
  const char* name = ::sigdescr_np(signal);  // thread-safe, unlike strsignal
  return fmt::format("{} was ended by signal {} ({})", program, signal,
                     name ? name : "unknown signal");
}

// --- records and the registry ------------------------------------------------

struct ProcessRecord {
  pid_t pid = 0;
  pid_t reaper = -1;  // the group's reaper (see run_reaper), -1 when none started
  std::mutex mutex;
  std::optional<ExitStatus> status;

  void kill_group() const { ::kill(-pid, SIGKILL); }

  // The group (the reaper with it) is killed before the leader is reaped:
  // while the leader is unreaped its pid, and so the group id, cannot be
  // reused.
  ~ProcessRecord() {
    kill_group();
    int ignored = 0;
    if (reaper > 0) {
      while (::waitpid(reaper, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
};

namespace {

std::mutex registry_mutex;
std::vector<std::weak_ptr<ProcessRecord>>& registry() {
  static auto* records = new std::vector<std::weak_ptr<ProcessRecord>>();
  return *records;
}

void register_record(const std::shared_ptr<ProcessRecord>& record) {
  std::lock_guard lock(registry_mutex);
  auto& all = registry();
  std::erase_if(all, [](const auto& w) { return w.expired(); });
  all.push_back(record);
}

}  // namespace

void kill_all_guarded_processes() {
  std::lock_guard lock(registry_mutex);
  for (const auto& weak : registry())
    if (auto record = weak.lock()) record->kill_group();
}

// --- ProcessJob --------------------------------------------------------------

struct ProcessJob::State {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<ProcessRecord>> children;
};

ProcessJob::ProcessJob() : state_(std::make_shared<State>()) {}
ProcessJob::ProcessJob(ProcessJob&&) noexcept = default;
ProcessJob& ProcessJob::operator=(ProcessJob&& other) noexcept {
  if (this != &other) {
    terminate();
    state_ = std::move(other.state_);
  }
  return *this;
}
ProcessJob::~ProcessJob() { terminate(); }

void ProcessJob::terminate() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  for (const auto& child : state_->children) child->kill_group();
}

std::size_t ProcessJob::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->children.size();
}

ProcessJob create_kill_on_close_job() { return ProcessJob(); }

// --- GuardedChild ------------------------------------------------------------

GuardedChild::GuardedChild(std::shared_ptr<ProcessRecord> record) : record_(std::move(record)) {}
GuardedChild::GuardedChild(GuardedChild&&) noexcept = default;
GuardedChild& GuardedChild::operator=(GuardedChild&&) noexcept = default;
GuardedChild::~GuardedChild() = default;

pid_t GuardedChild::pid() const { return record_->pid; }

void GuardedChild::kill_group() { record_->kill_group(); }

namespace {

std::optional<ExitStatus> status_from(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;
  ExitStatus status;
  if (info.si_code == CLD_EXITED)
    status.code = info.si_status;
  else
    status.signal = info.si_status;
  return status;
}

}  // namespace

Result<ExitStatus> GuardedChild::wait() {
  {
    std::lock_guard lock(record_->mutex);
    if (record_->status) return *record_->status;
  }
  siginfo_t info{};
  while (::waitid(P_PID, record_->pid, &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  std::lock_guard lock(record_->mutex);
  record_->status = status_from(info);
  return *record_->status;
}

std::optional<ExitStatus> GuardedChild::try_wait() {
  std::lock_guard lock(record_->mutex);
  if (record_->status) return record_->status;
  siginfo_t info{};
  if (::waitid(P_PID, record_->pid, &info, WEXITED | WNOWAIT | WNOHANG) < 0) return std::nullopt;
  record_->status = status_from(info);
  return record_->status;
}

// --- spawning ----------------------------------------------------------------

namespace {

// PR_SET_PDEATHSIG fires when the thread that forked the child ends, not
// the process. Forking from this one thread, which is never stopped, makes
// the signal mean "the application died".
class Spawner {
 public:
  static Spawner& get() {
    static auto* spawner = new Spawner();  // never destroyed: see above
    return *spawner;
  }

  template <class F>
  auto run(F f) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back([&task] { task(); });
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    ::signal(SIGPIPE, SIG_IGN);  // writes to a dead child's stdin fail instead of killing us
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [&] { return !queue_.empty(); });
          job = std::move(queue_.front());
          queue_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

enum class ChildStage : int { setup = 1, assign = 2 };

struct ChildReport {
  int stage;
  int err;
};

[[noreturn]] void child_fail(int report_fd, ChildStage stage, int err) {
  ChildReport report{static_cast<int>(stage), err};
  ssize_t ignored = ::write(report_fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

// Everything the child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed.
struct ChildPlan {
  std::string path;
  std::vector<std::string> argv_storage;
  std::vector<std::string> envp_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string working_dir;
  std::array<int, 3> stdio{-1, -1, -1};  // fd to put at 0, 1, 2; -1 = keep
  std::vector<int> inherited;            // only read after the fork
  int nice_value = 10;
  pid_t parent = 0;
  int report_fd = -1;
  // The child waits for one byte here before it runs anything: the parent
  // sends it once the group's reaper is in place.
  int go_read_fd = -1;
  int go_write_fd = -1;
};

[[noreturn]] void run_child(const ChildPlan& plan) {
  if (::setpgid(0, 0) != 0) child_fail(plan.report_fd, ChildStage::assign, errno);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The application may have died before the line above took effect.
  if (::getppid() != plan.parent) ::_exit(127);
  // Nothing may start before the reaper holds the group: what the program
  // started would outlive a kill of the application that came in between.
  // Our copy of the write end goes first, so the parent's death reads as
  // the end of the pipe.
  ::close(plan.go_write_fd);
  char go = 0;
  ssize_t got;
  while ((got = ::read(plan.go_read_fd, &go, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) ::_exit(127);
  ::close(plan.go_read_fd);
  ::setpriority(PRIO_PROCESS, 0, plan.nice_value);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  for (int target = 0; target < 3; ++target) {
    const int fd = plan.stdio[target];
    if (fd < 0) continue;
    if (fd == target) {
      ::fcntl(fd, F_SETFD, 0);
    } else if (::dup2(fd, target) < 0) {
      child_fail(plan.report_fd, ChildStage::setup, errno);
    }
  }
  if (!plan.working_dir.empty() && ::chdir(plan.working_dir.c_str()) != 0)
    child_fail(plan.report_fd, ChildStage::setup, errno);
  // Descriptors other threads opened without O_CLOEXEC must not leak in.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    const long max_fd = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  for (const int fd : plan.inherited)
    if (::fcntl(fd, F_SETFD, 0) != 0) child_fail(plan.report_fd, ChildStage::setup, errno);
  ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  child_fail(plan.report_fd, ChildStage::setup, errno);
}

// The reaper of one child's group: a fork of ours (no exec) that joins the
// group and waits for our death signal, then kills the whole group, itself
// included. PR_SET_PDEATHSIG only ends the child; what the child started
// would outlive a SIGKILL of the application, where no code of ours runs.
// Being a member, the reaper also keeps the group id from being reused
// while it lives. It makes raw system calls only: after a fork of a
// threaded process even the libc wrappers a sanitizer intercepts could
// wait on a lock no thread will release.
[[noreturn]] void run_reaper(pid_t group, pid_t parent) {
  constexpr long kSigsetBytes = _NSIG / 8;
  sigset_t all;
  sigfillset(&all);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, kSigsetBytes);
  // Holding no descriptor of ours, above all no end of the child's pipes.
  if (::syscall(SYS_close_range, 0, ~0U, 0) != 0) {
    for (int fd = 0; fd < 65536; ++fd) ::syscall(SYS_close, fd);
  }
  if (::syscall(SYS_setpgid, 0, group) != 0) ::syscall(SYS_exit_group, 0);  // the child is gone
  ::syscall(SYS_prctl, PR_SET_NAME, "zorvane-reaper", 0, 0, 0);
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
  if (::syscall(SYS_getppid) == parent) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    while (::syscall(SYS_rt_sigtimedwait, &term, nullptr, nullptr, kSigsetBytes) < 0) {
    }
  }
  ::syscall(SYS_kill, -group, SIGKILL);
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> env;
  if (!options.clear_environment)
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [key, value] : options.environment) {
    const std::string prefix = key + "=";
    std::erase_if(env, [&](const std::string& item) { return item.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view key) {
  for (const auto& item : env)
    if (item.size() > key.size() && item.starts_with(key) && item[key.size()] == '=')
      return item.substr(key.size() + 1);
  return std::nullopt;
}

// A bare name is looked up in the child's PATH, as a shell would.
Result<std::string> resolve_program(const std::filesystem::path& program,
                                    const std::vector<std::string>& env) {
  const std::string name = program.string();
  if (name.empty()) return fail(errno_text(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  const std::string path = env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  int best_error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      best_error = EACCES;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fail(errno_text(best_error));
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string spawn_error(std::string_view text) {
  return std::string(kSpawnFailedPrefix) + std::string(text);
}

}  // namespace

Result<GuardedChild> spawn_guarded_process(ProcessJob& job, const ProcessOptions& options) {
  ChildPlan plan;
  plan.envp_storage = child_environment(options);
  auto path = resolve_program(options.program, plan.envp_storage);
  if (!path) return fail(spawn_error(path.error()));
  plan.path = *path;
  plan.argv_storage.push_back(options.program.string());
  for (const auto& arg : options.args) plan.argv_storage.push_back(arg);
  for (auto& a : plan.argv_storage) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : plan.envp_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.working_dir = options.working_dir.string();
  for (const int fd : options.inherited_fds) {
    if (fd < 3) return fail(spawn_error("a descriptor below 3 cannot be handed on"));
    plan.inherited.push_back(fd);
  }
  plan.parent = ::getpid();
  errno = 0;
  const int own_nice = ::getpriority(PRIO_PROCESS, 0);
  plan.nice_value = std::min(19, (errno == 0 ? own_nice : 0) + 10);

  // Child-side descriptors live until the fork is done; parent-side ones go
  // to the GuardedChild.
  std::array<UniqueFd, 3> child_ends;
  std::array<UniqueFd, 3> parent_ends;
  UniqueFd null_fd;
  const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::null) {
      if (!null_fd.valid()) {
        null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_fd.valid()) return fail(spawn_error(errno_text(errno)));
      }
      plan.stdio[i] = null_fd.get();
    } else if (modes[i] == Stdio::pipe) {
      auto pipe = make_pipe();
      if (!pipe) return fail(spawn_error(pipe.error()));
      if (i == 0) {
        child_ends[i] = std::move(pipe->read);
        parent_ends[i] = std::move(pipe->write);
      } else {
        child_ends[i] = std::move(pipe->write);
        parent_ends[i] = std::move(pipe->read);
      }
      plan.stdio[i] = child_ends[i].get();
    }
  }
  auto report = make_pipe();
  if (!report) return fail(spawn_error(report.error()));
  plan.report_fd = report->write.get();
  auto go = make_pipe();
  if (!go) return fail(spawn_error(go.error()));
  plan.go_read_fd = go->read.get();
  plan.go_write_fd = go->write.get();

  struct Forked {
    pid_t child;
    int err;
    pid_t reaper;
  };
  const Forked forked = Spawner::get().run([&plan]() -> Forked {
    const pid_t child = ::fork();
    if (child == 0) run_child(plan);
    const int err = errno;
    if (child < 0) return {child, err, -1};
    ::setpgid(child, child);  // both sides, so no signal can miss the group
    // Without a reaper the child still dies with us; only its own children
    // would not.
    const pid_t reaper = ::fork();
    if (reaper == 0) run_reaper(child, plan.parent);
    // Joined from this side too, so a kill of the group that follows at
    // once cannot miss the reaper (which would then wait for ever).
    if (reaper > 0 && ::setpgid(reaper, child) != 0) ::kill(reaper, SIGKILL);
    const char start = 1;
    while (::write(plan.go_write_fd, &start, 1) < 0 && errno == EINTR) {
    }
    return {child, err, reaper};
  });
  if (forked.child < 0) return fail(spawn_error(errno_text(forked.err)));

  auto record = std::make_shared<ProcessRecord>();
  record->pid = forked.child;
  record->reaper = forked.reaper;
  go->read.reset();
  go->write.reset();
  report->write.reset();
  for (auto& end : child_ends) end.reset();
  null_fd.reset();

  ChildReport child_report{};
  ssize_t got;
  while ((got = ::read(report->read.get(), &child_report, sizeof child_report)) < 0 &&
         errno == EINTR) {
  }
  if (got == sizeof child_report) {
    record.reset();  // kills and reaps the failed child
    if (child_report.stage == static_cast<int>(ChildStage::assign))
      return fail(std::string(kAssignFailedText));
    return fail(spawn_error(errno_text(child_report.err)));
  }

  register_record(record);
  {
    std::lock_guard lock(job.state_->mutex);
    job.state_->children.push_back(record);
  }
  GuardedChild child(std::move(record));
  child.stdin_ = std::move(parent_ends[0]);
  child.stdout_ = std::move(parent_ends[1]);
  child.stderr_ = std::move(parent_ends[2]);
  return child;
}

Result<std::pair<GuardedChild, ProcessJob>> spawn_in_new_job(const ProcessOptions& options) {
  ProcessJob job = create_kill_on_close_job();
  auto child = ZTRY(spawn_guarded_process(job, options));
  return std::pair<GuardedChild, ProcessJob>(std::move(child), std::move(job));
}

// --- draining ----------------------------------------------------------------

PipeDrain& PipeDrain::operator=(PipeDrain&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

PipeDrain::~PipeDrain() { join(); }

void PipeDrain::join() {
  if (thread_.joinable()) thread_.join();
}

namespace {

Result<PipeDrain> start_drain(UniqueFd fd, std::function<void(std::string_view)> on_bytes,
                              std::function<void()> on_end);

}  // namespace

Result<PipeDrain> drain_bytes(UniqueFd fd, std::function<void(std::string_view)> on_bytes) {
  PipeDrain drain;
  try {
    drain.thread_ = std::thread([fd = std::move(fd), on_bytes = std::move(on_bytes)]() mutable {
      std::array<char, 4096> buffer;
      for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        on_bytes(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      }
      fd.reset();
      on_bytes(std::string_view());  // end of stream
    });
  } catch (const std::system_error& e) {
    return fail(std::string("Failed to start a pipe reader thread: ") + e.what());
  }
  return drain;
}

namespace {

Result<PipeDrain> start_drain(UniqueFd fd, std::function<void(std::string_view)> on_bytes,
                              std::function<void()> on_end) {
  return drain_bytes(std::move(fd), [on_bytes = std::move(on_bytes),
                                     on_end = std::move(on_end)](std::string_view chunk) {
    if (chunk.empty())
      on_end();
    else
      on_bytes(chunk);
  });
}

}  // namespace

Result<PipeDrain> drain_lines(UniqueFd fd, std::function<void(std::string_view)> on_line) {
  auto splitter = std::make_shared<LineSplitter>();
  auto shared_on_line = std::make_shared<std::function<void(std::string_view)>>(std::move(on_line));
  return start_drain(
      std::move(fd),
      [splitter, shared_on_line](std::string_view chunk) {
        splitter->feed(chunk, *shared_on_line);
      },
      [splitter, shared_on_line] { splitter->finish(*shared_on_line); });
}

void LineSplitter::feed(std::string_view bytes,
                        const std::function<void(std::string_view)>& on_line) {
  for (char c : bytes) {
    if (c == '\n') {
      if (!after_cr_) on_line(line_);
      line_.clear();
      after_cr_ = false;
    } else if (c == '\r') {
      on_line(line_);
      line_.clear();
      after_cr_ = true;
    } else {
      line_.push_back(c);
      after_cr_ = false;
    }
  }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& on_line) {
  if (!line_.empty()) on_line(line_);
  line_.clear();
  after_cr_ = false;
}

Result<CapturedOutput> capture_output(GuardedChild& child) {
  CapturedOutput out;
  PipeDrain out_drain, err_drain;
  if (auto fd = child.take_stdout(); fd.valid())
    out_drain =
        ZTRY(drain_bytes(std::move(fd), [&](std::string_view b) { out.stdout_bytes += b; }));
  if (auto fd = child.take_stderr(); fd.valid())
    err_drain =
        ZTRY(drain_bytes(std::move(fd), [&](std::string_view b) { out.stderr_bytes += b; }));
  auto status = child.wait();
  // What the child left running in its group dies with it, so a leftover
  // holding the pipes cannot keep the reads open.
  child.kill_group();
  out_drain.join();
  err_drain.join();
  out.status = ZTRY(std::move(status));
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zorvane::platform
