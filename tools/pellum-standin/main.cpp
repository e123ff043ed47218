// pellum stand-in: behaves like the engine on the outside.
//
//   pellum render --models DIR --checkpoint FILE --prompt @FILE ... -o OUT
//   pellum render --models DIR -i IN --upscaler relayvsr:x2 ... -o OUT
//   pellum doctor --models DIR
//
// It prints the engine's progress lines (redrawn with carriage returns and
// painted with escape sequences, as on a terminal), the live-preview stream
// on standard error when PELLUM_PREVIEW_PROTO is "ansi" or "kitty", and
// writes the output with the ffmpeg found on PATH: a test video of the
// requested size and frame count, a PNG still, or a 2x upscale of -i.
//
// Environment switches (all optional):
//   PELLUM_STANDIN_RECORD=FILE   append argv, environment and prompt texts
//   PELLUM_STANDIN_EXIT=N        exit with N after the progress, no output
//   PELLUM_STANDIN_STDERR_LINES=K, PELLUM_STANDIN_STDOUT_LINES=K
//                                print K numbered error lines before exiting
//   PELLUM_STANDIN_SPECTRAL_FAIL=1  with --spectral: "spectral:" error, exit 3
//   PELLUM_STANDIN_HANG=1        after the first progress line, wait to be killed
//   PELLUM_STANDIN_GRANDCHILD=FILE  fork a child that sleeps (keeping the
//                                output pipes open) and write its pid to FILE
//   PELLUM_STANDIN_NO_OUTPUT=1   exit 0 without writing the output
//   PELLUM_STANDIN_EMPTY_OUTPUT=1  exit 0 leaving an empty output file
//   PELLUM_STANDIN_STDERR_ONLY=1 print everything on standard error
//   PELLUM_STANDIN_QUIET=1       print nothing but the requested error lines
//   PELLUM_STANDIN_STEPS=N       denoising steps (default 4)
//   PELLUM_STANDIN_STEP_MS=N     pause after each step (default 0)
//   PELLUM_STANDIN_PREVIEW_FRAMES=N  preview pictures (default: one per step)
//   PELLUM_STANDIN_PREVIEW=linear|sharp  picture kind (default: sharp with
//                                kitty, linear with ansi)
//   PELLUM_STANDIN_FRAME_MS=N    pause between preview pictures (default 130)
//   PELLUM_STANDIN_SHARP_SIZE=WxH  size of the sharp pictures (default 64x48)
//   PELLUM_STANDIN_CPU_FILE=FILE write "user_us system_us" of this process
//   PELLUM_STANDIN_DOCTOR_STDOUT, PELLUM_STANDIN_DOCTOR_STDERR
//                                the doctor's text on each stream
//   PELLUM_STANDIN_STDERR_BYTES=N  doctor: N bytes on stderr before stdout
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Shown in the banner, the preview header and the doctor's report.
constexpr const char* kVersion = "0.5.25";

// Keeps an unset variable apart from one set to an empty string; the doctor's text and NO_COLOR
// depend on the difference.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Falls back only when the variable is unset or empty. Other text goes through strtol, so "12x"
// gives 12 and "abc" gives 0, not the fallback.
long env_number(const char* name, long fallback) {
  const auto v = env(name);
  if (!v || v->empty()) return fallback;
  return std::strtol(v->c_str(), nullptr, 10);
}

// Only the exact text "1" switches a flag on; "true" or "yes" leaves it off.
bool env_flag(const char* name) { return env(name).value_or("") == "1"; }

// Writes straight to the descriptor, so progress appears at once, output on the two streams keeps
// its order, and a forked child inherits no half-filled buffer. Partial writes continue where they
// stopped, and an error other than EINTR drops the rest silently.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

int out_fd() { return env_flag("PELLUM_STANDIN_STDERR_ONLY") ? 2 : 1; }
bool quiet() { return env_flag("PELLUM_STANDIN_QUIET"); }
// Normal output: PELLUM_STANDIN_QUIET silences it and PELLUM_STANDIN_STDERR_ONLY redirects it.
// complain() below ignores both switches, so error texts still appear in a quiet run.
void say(std::string_view text) {
  if (!quiet()) write_all(out_fd(), text);
}
void complain(std::string_view text) { write_all(2, text); }

void sleep_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// pause() returns after a handled signal, hence the loop; only a signal that ends the process gets
// out of it.
[[noreturn]] void hang() {
  for (;;) ::pause();
}

// Keeps a recorded value on one line and free of tabs, which separate key and value in the record.
// Backslashes are doubled so the text can be restored: a line break becomes \n, while a typed
// backslash followed by n becomes \\n.
std::string escape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// ok tells whether the file could be opened, so an empty file (ok true, empty text) differs from a
// missing one.
std::string read_file(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps every value of a repeated flag in order. After "--ref a --ref b", get() returns b, while
// options holds both for code that counts them.
struct Args {
  std::string command;
  std::map<std::string, std::vector<std::string>> options;

  // The pointer refers into the map, so it is valid only as long as this Args lives and the flag's
  // values stay unchanged.
  const std::string* get(const std::string& flag) const {
    const auto it = options.find(flag);
    return it == options.end() || it->second.empty() ? nullptr : &it->second.back();
  }
  bool has(const std::string& flag) const { return options.count(flag) > 0; }
};

std::optional<Args> parse_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args args{argv[1], {}};
  // Arguments are taken in pairs, so every flag needs a value, --spectral included. The value
  // itself may start with a dash, but a flag at the very end is refused.
  for (int i = 2; i < argc; i += 2) {
    if (argv[i][0] != '-' || i + 1 >= argc) {
      complain(std::string("error: unexpected argument '") + argv[i] + "'\n");
      return std::nullopt;
    }
    args.options[argv[i]].push_back(argv[i + 1]);
  }
  return args;
}

void record(int argc, char** argv, const Args& args) {
  const auto path = env("PELLUM_STANDIN_RECORD");
  if (!path) return;
  // Appends, so several runs can share one record file; the "run" line with the pid marks where
  // each begins.
  std::ofstream out(*path, std::ios::app);
  out << "run\t" << ::getpid() << "\n";
  for (int i = 1; i < argc; ++i) out << "argv\t" << escape(argv[i]) << "\n";
  for (char** e = environ; *e; ++e) out << "env\t" << escape(*e) << "\n";
  for (const auto& [flag, key] : {std::pair{"--prompt", "prompt"}, {"--prompt-neg", "negprompt"}}) {
    const std::string* ref = args.get(flag);
    // Values without a leading @ name no file; they still appear among the argv lines.
    if (!ref || ref->empty() || (*ref)[0] != '@') continue;
    bool ok = false;
    // Copies the prompt's text now, so the record does not depend on the prompt file staying in
    // place.
    const std::string text = read_file(ref->substr(1), ok);
    if (ok) out << key << "\t" << escape(text) << "\n";
  }
}

// Writes microseconds: 2 s and 5 us become 2000005. RUSAGE_SELF counts this process alone, not
// ffmpeg or the grandchild.
void write_cpu_time() {
  const auto path = env("PELLUM_STANDIN_CPU_FILE");
  if (!path) return;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::ofstream out(*path);
  out << usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec << " "
      << usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec << "\n";
}

// The commands return their exit code to main instead of exiting, so the CPU times are written on
// each of those paths. A run that is killed writes none.
[[noreturn]] void finish(int code) {
  write_cpu_time();
  std::exit(code);
}

void spawn_grandchild() {
  const auto path = env("PELLUM_STANDIN_GRANDCHILD");
  if (!path) return;
  const pid_t pid = ::fork();
  // The child neither execs nor closes anything, so whoever reads this program's pipes sees no end
  // of file until the child is gone too, even after the parent has exited.
  if (pid == 0) hang();  // keeps the inherited output pipes open
  std::ofstream(*path) << pid << "\n";
}

// Runs ffmpeg from PATH with the given arguments; true on exit status 0.
bool run_ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> items = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"};
  // With -nostdin ffmpeg cannot ask about an existing output file. Without -y it refuses to
  // replace it and fails, which render reports as exit code 1.
  if (env("PELLUM_OVERWRITE").value_or("") == "1") items.push_back("-y");
  items.insert(items.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of items, so items must not change from here until the spawn.
  for (auto& s : items) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Drops ffmpeg's standard output so it cannot mix with the progress lines; its errors still
  // reach the inherited standard error.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number, so rc is what strerror gets, not errno.
  if (rc != 0) {
    complain(std::string("error: cannot start ffmpeg: ") + std::strerror(rc) + "\n");
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An ffmpeg ended by a signal counts as a failure as well.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Accepts text such as "1024x768" with both numbers above zero. A null text returns false before w
// and h are touched, so the caller's defaults stay.
bool parse_size(const std::string* text, int& w, int& h) {
  return text && std::sscanf(text->c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

// Compares the ending case-sensitively, so "a.PNG" is treated as a video. The length check keeps
// the subtraction from wrapping on short paths.
bool is_still(const std::string& path) {
  for (const char* ext : {".png", ".jpg", ".jpeg", ".webp"}) {
    const std::size_t n = std::strlen(ext);
    if (path.size() >= n && path.compare(path.size() - n, n, ext) == 0) return true;
  }
  return false;
}

std::string colour(std::string_view text) {
  // NO_COLOR counts as soon as it is set, even to an empty string. It removes the colours only;
  // the line-clearing and title sequences are still sent.
  if (env("NO_COLOR")) return std::string(text);
  return "\x1b[1;36m" + std::string(text) + "\x1b[0m";
}

// --- live preview -----------------------------------------------------------

struct Preview {
  std::string proto;  // "ansi", "kitty", or empty when off
  bool sharp = false;
  // Counts down the pictures still to be drawn, while index counts up so that successive pictures
  // differ.
  long frames_left = 0;
  long frame_ms = 130;
  int index = 0;
};

void linear_picture(int index) {
  constexpr int kCols = 32, kRows = 16;
  std::string s;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      // v stays within 64 to 253, so 255 - v is a valid colour value too. The top left cell starts
      // at 64 in picture 0 and moves to 101 in picture 1.
      const int v = 64 + (index * 37 + r * 5 + c * 3) % 190;
      s += "\x1b[38;2;" + std::to_string(v) + ";" + std::to_string(255 - v) + ";128m";
      s += "\x1b[48;2;" + std::to_string(255 - v) + ";" + std::to_string(v) + ";64m";
      s += "\xE2\x96\x80";
    }
    s += "\x1b[0m\n";
  }
  // Moves the cursor back up over the 16 rows, so the next picture is drawn over this one.
  s += "\x1b[" + std::to_string(kRows) + "A";
  write_all(2, s);
}

void sharp_picture(int index) {
  int kW = 64, kH = 48;
  if (const auto size = env("PELLUM_STANDIN_SHARP_SIZE"))
    std::sscanf(size->c_str(), "%dx%d", &kW, &kH);
  // Three bytes per pixel: the default 64x48 picture takes 9216 bytes, or 12288 Base64 characters,
  // which makes exactly three chunks below.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &rgb[(y * kW + x) * 3];
      p[0] = static_cast<unsigned char>(64 + (x * 3 + index * 11) % 190);
      p[1] = static_cast<unsigned char>(64 + (y * 4 + index * 7) % 190);
      p[2] = 200;
    }
  }
  std::string b64(sodium_base64_ENCODED_LEN(rgb.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), rgb.data(), rgb.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes a terminating zero, which must not end up in the escape sequence.
  b64.pop_back();
  constexpr std::size_t kChunk = 4096;
  std::string s;
  // Sends the picture in the kitty graphics protocol's chunks of at most 4096 characters. Only the
  // first carries the format and size; m=1 announces more and m=0 ends the picture. By default the
  // chunks start at 0, 4096 and 8192, and the last is recognised because 8192 + 4096 reaches
  // 12288.
  for (std::size_t at = 0; at < b64.size(); at += kChunk) {
    const bool first = at == 0, last = at + kChunk >= b64.size();
    s += "\x1b_G";
    if (first) s += "a=T,f=24,s=" + std::to_string(kW) + ",v=" + std::to_string(kH) + ",";
    s += last ? "m=0;" : "m=1;";
    s += b64.substr(at, kChunk);
    s += "\x1b\\";
  }
  write_all(2, s);
}

void preview_step(Preview& p, int step, int steps) {
  if (p.proto.empty()) return;
  // The carriage return lets the next status line overwrite this one; step 1 of 4 shows 25%. steps
  // must not be zero, which render ensures.
  write_all(2, "step " + std::to_string(step) + "/" + std::to_string(steps) + " \xC2\xB7\xC2\xB7 " +
                   std::to_string(step * 100 / steps) + "%\r");
  // Once the pictures are used up, later steps show the status line alone and skip the picture
  // pause.
  if (p.frames_left <= 0) return;
  --p.frames_left;
  if (p.sharp)
    sharp_picture(p.index++);
  else
    linear_picture(p.index++);
  sleep_ms(p.frame_ms);
}

// --- commands ---------------------------------------------------------------

void print_failure_lines() {
  const long err_lines = env_number("PELLUM_STANDIN_STDERR_LINES", 0);
  const long out_lines = env_number("PELLUM_STANDIN_STDOUT_LINES", 0);
  for (long i = 1; i <= out_lines; ++i) write_all(out_fd(), "out line " + std::to_string(i) + "\n");
  for (long i = 1; i <= err_lines; ++i) write_all(2, "error line " + std::to_string(i) + "\n");
}

// Checks its arguments before printing progress and returns the exit code: 2 for bad arguments, 3
// for the spectral failure, 1 when the output cannot be written, otherwise 0 or the requested
// code. With -i it upscales, and needs neither prompt nor checkpoint.
int render(const Args& args) {
  const std::string* output = args.get("-o");
  const std::string* models = args.get("--models");
  if (!output || !models) {
    complain("error: render needs --models and -o\n");
    return 2;
  }
  const std::string* input = args.get("-i");
  if (!input) {
    const std::string* prompt = args.get("--prompt");
    bool ok = false;
    // The order matters: the prompt is known to exist and to start with @ before substr runs, and
    // the comma operator reads the file before ok is tested.
    if (!prompt || prompt->empty() || (*prompt)[0] != '@' ||
        (read_file(prompt->substr(1), ok), !ok)) {
      complain("error: --prompt must name a readable prompt file as @FILE\n");
      return 2;
    }
    if (!args.get("--checkpoint")) {
      complain("error: render needs --checkpoint\n");
      return 2;
    }
  }

  Preview preview;
  preview.proto = env("PELLUM_PREVIEW_PROTO").value_or("");
  // An unknown protocol or a quiet run switches the whole preview off, which the code below
  // recognises by the empty name.
  if ((preview.proto != "ansi" && preview.proto != "kitty") || quiet()) preview.proto.clear();
  const auto kind = env("PELLUM_STANDIN_PREVIEW");
  // An explicit kind wins over the protocol, so linear pictures can be had with kitty; any value
  // other than "sharp" means linear.
  preview.sharp = kind ? *kind == "sharp" : preview.proto == "kitty";
  // At least one step, so the percentage never divides by zero.
  const long steps = std::max(1L, env_number("PELLUM_STANDIN_STEPS", 4));
  // The number holds for the whole run, not for each window: with 4 steps and 2 windows, the
  // default 4 pictures all fall in the first window.
  preview.frames_left = env_number("PELLUM_STANDIN_PREVIEW_FRAMES", steps);
  preview.frame_ms = env_number("PELLUM_STANDIN_FRAME_MS", 130);
  const long step_ms = env_number("PELLUM_STANDIN_STEP_MS", 0);

  say(std::string("pellum ") + kVersion + " (stand-in)\n");
  if (!preview.proto.empty()) {
    write_all(2, std::string("pellum ") + kVersion + " live preview " + preview.proto + "\n");
    write_all(2, "vram 2.1 GB \xE2\x96\x88\xE2\x96\x88\xE2\x96\x91\xE2\x96\x91\n");
  }
  // Comes before the spectral failure, the hang and the requested exit code, so the grandchild
  // exists in those runs too.
  spawn_grandchild();

  if (args.has("--spectral") && env_flag("PELLUM_STANDIN_SPECTRAL_FAIL")) {
    complain("spectral: speed mode is not supported for this render\n");
    return 3;
  }

  if (!input) {
    say("loading text encoder qwen3vl\n");
    for (int b = 1; b <= 4; ++b) {
      // Clears the line and returns to its start, so the counter is redrawn in place: 3/12, 6/12,
      // 9/12, 12/12.
      say("\x1b[2K\r" + colour("Loading DiT blocks " + std::to_string(b * 3) + "/12"));
    }
    say("\n");
    say("gpu res 1.1s vram 6.2gb step=1/2\n");  // a resource line: not progress
  }
  if (env_flag("PELLUM_STANDIN_HANG")) {
    say("step 1/" + std::to_string(steps) + "\n");
    hang();
  }

  long frames = 0;
  if (const std::string* f = args.get("--frames")) frames = std::strtol(f->c_str(), nullptr, 10);
  // Only the presence of --window-frames matters here, not its value; without a positive --frames
  // the run counts as a single window.
  const bool windowed = args.has("--window-frames") && frames > 0;
  // Rounds up to windows of 121 frames: 121 frames give 241 / 121 = 1 window, 122 give 242 / 121 =
  // 2.
  const long windows = windowed ? (frames + 120) / 121 : 1;
  for (long w = 1; w <= windows; ++w) {
    for (long s = 1; s <= steps; ++s) {
      if (windowed) {
        say("\x1b[2K\rwindow_step window=" + std::to_string(w) + "/" + std::to_string(windows) +
            " step=" + std::to_string(s) + "/" + std::to_string(steps));
      } else {
        say("\x1b[2K\r" + colour("step " + std::to_string(s) + "/" + std::to_string(steps)) +
            " \x1b]0;pellum\x07");
      }
      preview_step(preview, static_cast<int>(s), static_cast<int>(steps));
      sleep_ms(step_ms);
    }
    say("\r\n");
  }
  if (!preview.proto.empty()) write_all(2, "\n");

  // Comes after all the progress and before the output is written, so a failing run looks normal
  // until its end and leaves no file from ffmpeg.
  if (const long code = env_number("PELLUM_STANDIN_EXIT", 0); code != 0) {
    print_failure_lines();
    return static_cast<int>(code);
  }
  say("VAE decoding\n");
  if (env_flag("PELLUM_STANDIN_NO_OUTPUT")) return 0;
  if (env_flag("PELLUM_STANDIN_EMPTY_OUTPUT")) {
    // Truncates a file already there, so the output ends up empty in that case too.
    const int fd = ::open(output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    return 0;
  }

  bool ok = false;
  if (input) {
    // Doubles both sides, so 640x384 becomes 1280x768. The output's name is not examined on this
    // path.
    ok = run_ffmpeg({"-i", *input, "-vf", "scale=iw*2:ih*2", *output});
  } else if (is_still(*output)) {
    int w = 0, h = 0;
    const auto refs = args.options.find("--ref");
    // A valid --size comes first. Otherwise exactly one --ref is copied at its own size, and with
    // none or several the still is 1024x1024.
    if (parse_size(args.get("--size"), w, h)) {
      ok = run_ffmpeg({"-f", "lavfi", "-i",
                       "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v",
                       "1", *output});
    } else if (refs != args.options.end() && refs->second.size() == 1) {
      ok = run_ffmpeg({"-i", refs->second.front(), "-frames:v", "1", *output});
    } else {
      ok = run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1024x1024", "-frames:v", "1", *output});
    }
  } else {
    // These defaults stand when --size is missing. Without a positive --frames the clip has 25
    // frames, just over a second at 24 per second.
    int w = 640, h = 384;
    parse_size(args.get("--size"), w, h);
    ok = run_ffmpeg({"-f", "lavfi", "-i",
                     "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=24",
                     "-frames:v", std::to_string(frames > 0 ? frames : 25), "-pix_fmt", "yuv420p",
                     *output});
  }
  if (!ok) {
    complain("error: writing " + *output + " failed\n");
    return 1;
  }
  say("saved " + *output + "\n");
  return 0;
}

int doctor(const Args& args) {
  // Written before anything on standard output: once N exceeds what a pipe holds, this blocks
  // until the caller reads standard error, so a caller that first reads standard output to its end
  // would hang. The filler is cut to exactly N bytes; for N = 30, two 28-byte lines are built and
  // 30 bytes sent.
  if (const long n = env_number("PELLUM_STANDIN_STDERR_BYTES", 0); n > 0) {
    std::string blob;
    while (static_cast<long>(blob.size()) < n) blob += "warning: stderr filler line\n";
    complain(blob.substr(0, static_cast<std::size_t>(n)));
  }
  const auto text = env("PELLUM_STANDIN_DOCTOR_STDOUT");
  // A variable set to an empty string also replaces the report, which then prints nothing.
  if (text) {
    say(*text);
  } else {
    const std::string* models = args.get("--models");
    say(std::string("pellum ") + kVersion + " doctor\n");
    // A missing folder, or no --models at all, changes only this text; the exit code comes from
    // PELLUM_STANDIN_EXIT alone.
    say(models && ::access(models->c_str(), F_OK) == 0 ? "models folder: ok\n"
                                                       : "models folder: missing\n");
    say("gpu: warning: no NVIDIA GPU detected\n");
  }
  if (const auto err = env("PELLUM_STANDIN_DOCTOR_STDERR")) complain(*err);
  return static_cast<int>(env_number("PELLUM_STANDIN_EXIT", 0));
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_args(argc, argv);
  if (!args) {
    complain("usage: pellum render|doctor [--flag value]...\n");
    finish(2);
  }
  // Recorded before the command runs, so runs that fail, hang or name an unknown command are in
  // the record; those whose arguments do not parse are not.
  record(argc, argv, *args);
  // finish() does not return, so the lines after the two commands are reached only for an unknown
  // one.
  if (args->command == "render") finish(render(*args));
  if (args->command == "doctor") finish(doctor(*args));
  complain("error: unknown command '" + args->command + "'\n");
  finish(2);
}
