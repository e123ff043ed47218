// Guarded child processes.
//
// Every program the application starts (the engine, ffmpeg) runs through
// this layer so that none can outlive the application or a cancelled job:
//   - each child leads its own process group (setpgid), so killing the
//     group reaches the grandchildren it started;
//   - each child gets PR_SET_PDEATHSIG(SIGKILL), so it dies when the
//     application dies (children are forked from one thread that lives as
//     long as the process, because the signal follows the forking thread);
//   - each child runs 10 nice steps below the application (capped at 19);
//   - no shell: the program and its arguments are passed as a vector.
//
// A `ProcessJob` is the kill-on-close container of one or more children:
// terminate() kills every group in it, and destroying it does the same. A
// child's group is always killed before its leader is reaped, so a process
// group id is never reused while we may still signal it. Grandchildren that
// leave the group themselves (setsid) and the grandchildren of a crashed
// application are out of reach; no cgroup is used.
//
// Thread safety: ProcessJob and GuardedChild may be used from any thread;
// one object is not used by two threads at once, except that terminate()
// may be called while another thread is in wait().
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/try.h"

namespace zorvane::platform {

// A file descriptor owned by one object; closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class Stdio { inherit, null, pipe };

struct ProcessOptions {
  // A path, or a bare name looked up in the child's PATH (after the
  // environment changes below).
  std::filesystem::path program{};
  // The arguments after the program name, one item each.
  std::vector<std::string> args{};
  // The child starts with the application's environment (or none when
  // clear_environment), then each change is applied in order: a value sets
  // the variable, nullopt removes it.
  bool clear_environment = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
  // Empty: the application's working folder.
  std::filesystem::path working_dir{};
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  // Descriptors of ours (3 and up) the child also gets, at the same
  // numbers, such as a pipe's write end named to ffmpeg as "pipe:N". Every
  // other descriptor of ours stays closed to it.
  std::vector<int> inherited_fds{};
};

// How a child ended: an exit code, or the signal that killed it.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;

  bool success() const { return code == 0; }
  // The form used after "exited with code" and in "ffmpeg failed ({})":
  // "Some(2)" for an exit code, "None (signal 9)" for a signal death.
  std::string code_text() const;
  // "{program} exited with code 2", or "{program} was ended by signal 9
  // (Killed)" with the system's name of the signal.
  std::string ending_text(std::string_view program) const;
};

struct ProcessRecord;  // one child's pid and reaping state; in the .cpp
class GuardedChild;

class ProcessJob {
 public:
  ProcessJob();
  ProcessJob(ProcessJob&&) noexcept;
  ProcessJob& operator=(ProcessJob&&) noexcept;
  ~ProcessJob();  // terminate()

  // SIGKILL to every process group in the job. Never fails; harmless for
  // children that have ended.
  void terminate();
  // Children added to this job so far, still unreaped.
  std::size_t size() const;

 private:
  friend Result<GuardedChild> spawn_guarded_process(ProcessJob& job, const ProcessOptions& options);
  struct State;
  std::shared_ptr<State> state_;
};

class GuardedChild {
 public:
  GuardedChild(GuardedChild&&) noexcept;
  GuardedChild& operator=(GuardedChild&&) noexcept;
  ~GuardedChild();

  pid_t pid() const;

  // The parent's ends of the pipes asked for; each may be taken once.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Blocks until the child has exited and answers how. The child stays
  // unreaped (a zombie keeping its pid) until its group has been killed:
  // by its job, or at the latest when both this object and the job are
  // gone. Fails only with the system's error text.
  Result<ExitStatus> wait();
  // The status when the child has exited, without blocking.
  std::optional<ExitStatus> try_wait();

  // SIGKILL to this child's group only.
  void kill_group();

 private:
  friend Result<GuardedChild> spawn_guarded_process(ProcessJob& job, const ProcessOptions& options);
  explicit GuardedChild(std::shared_ptr<ProcessRecord> record);

  std::shared_ptr<ProcessRecord> record_;
  UniqueFd stdin_, stdout_, stderr_;
};

// The error texts of a spawn. The assignment text stands for the step that
// puts the child into its own process group.
inline constexpr std::string_view kSpawnFailedPrefix = "Failed to spawn guarded process: ";
inline constexpr std::string_view kAssignFailedText =
    "Failed to assign child process to its own process group";

// An empty kill-on-close job. (Creating one cannot fail on this system.)
ProcessJob create_kill_on_close_job();

// Starts the child and adds it to `job`. Errors: "Failed to spawn guarded
// process: {}" with the system's text (for example "No such file or
// directory"), or kAssignFailedText, in which case the child has been killed
// and reaped. The job stays the caller's.
Result<GuardedChild> spawn_guarded_process(ProcessJob& job, const ProcessOptions& options);

// A new job holding just the new child; on a spawn failure nothing is left.
Result<std::pair<GuardedChild, ProcessJob>> spawn_in_new_job(const ProcessOptions& options);

// Kills every guarded child's group that is still alive anywhere in the
// program; for the exit handler.
void kill_all_guarded_processes();

// ---------------------------------------------------------------------------
// Draining pipes. Each drain reads one descriptor on a thread of its own
// until end of file (or a read error) and hands over what it read; the
// descriptor is closed when the drain ends. Run one drain per pipe so that
// a child filling one pipe never stalls while we wait on the other.

class PipeDrain {
 public:
  PipeDrain() = default;
  PipeDrain(PipeDrain&&) noexcept = default;
  PipeDrain& operator=(PipeDrain&&) noexcept;
  ~PipeDrain();  // join()

  // Waits until the reader has reached the end and delivered everything.
  void join();

 private:
  friend Result<PipeDrain> drain_bytes(UniqueFd, std::function<void(std::string_view)>);
  std::thread thread_;
};

// Calls `on_bytes` with each chunk read (up to 4096 bytes), in order, on the
// drain's thread, and once more with an empty view at the end of the stream.
// Fails with "Failed to start a pipe reader thread: {}".
Result<PipeDrain> drain_bytes(UniqueFd fd, std::function<void(std::string_view)> on_bytes);

// Calls `on_line` with each line, split at LF, CR or CR LF (the pair ends one
// line); the terminator is not included, empty lines are passed on, and a
// last line without a terminator is passed at the end.
Result<PipeDrain> drain_lines(UniqueFd fd, std::function<void(std::string_view)> on_line);

// Splits a byte stream into lines as drain_lines does; for callers that
// get their bytes elsewhere.
class LineSplitter {
 public:
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& on_line);
  void finish(const std::function<void(std::string_view)>& on_line);

 private:
  std::string line_;
  bool after_cr_ = false;
};

// The whole standard output and standard error of a child, read
// concurrently, and its exit status. The pipes not asked for are empty.
// Once the child has exited, whatever it left running in its group is
// killed, so a leftover process holding the pipes cannot keep this waiting.
struct CapturedOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  ExitStatus status;
};
Result<CapturedOutput> capture_output(GuardedChild& child);

// Writes every byte, retrying on short writes and EINTR. Fails with the
// system's text (a reader that went away gives "Broken pipe": SIGPIPE is
// ignored in this process once a child has been started).
Status write_all(int fd, std::string_view bytes);

}  // namespace zorvane::platform
