#include "support/fake_gpu.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace zorvane::testing {
namespace {

// Both a variable of its own, set to 1 when the driver is loaded, and the start of the other
// library variables' names, which lets is_machine_variable find them by prefix.
constexpr const char* kPrefix = "ZORVANE_FAKE_NVML";
constexpr const char* kMeminfoVariable = "ZORVANE_MEMINFO_PATH";
// Doesn't begin with kPrefix, so clearing the machine variables leaves it in place.
constexpr const char* kReexecMarker = "ZORVANE_FAKE_GPU_REEXEC";

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// An unset optional or empty list yields no variable at all, rather than an empty one. The device
// count is written even when it is 0.
std::vector<std::pair<std::string, std::string>> library_variables(const FakeMachine& m) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (m.driver_loaded) vars.emplace_back(kPrefix, "1");
  if (m.driver_version) vars.emplace_back("ZORVANE_FAKE_NVML_DRIVER", *m.driver_version);
  if (m.cuda_version) vars.emplace_back("ZORVANE_FAKE_NVML_CUDA", std::to_string(*m.cuda_version));
  if (!m.failing.empty()) vars.emplace_back("ZORVANE_FAKE_NVML_FAIL", joined(m.failing));
  if (!m.call_log.empty()) vars.emplace_back("ZORVANE_FAKE_NVML_LOG", m.call_log.native());
  vars.emplace_back("ZORVANE_FAKE_NVML_DEVICES", std::to_string(m.devices.size()));
  for (std::size_t i = 0; i < m.devices.size(); ++i) {
    const FakeGpuDevice& d = m.devices[i];
    // The second device has index 1, so its name goes into ZORVANE_FAKE_NVML_GPU1_NAME.
    const std::string key = "ZORVANE_FAKE_NVML_GPU" + std::to_string(i) + "_";
    vars.emplace_back(key + "NAME", d.name);
    if (d.vram_total_mb) vars.emplace_back(key + "VRAM_TOTAL_MB", std::to_string(*d.vram_total_mb));
    if (d.vram_free_mb) vars.emplace_back(key + "VRAM_FREE_MB", std::to_string(*d.vram_free_mb));
    if (d.compute) vars.emplace_back(key + "COMPUTE", *d.compute);
    if (d.temperature_c) vars.emplace_back(key + "TEMP_C", std::to_string(*d.temperature_c));
    if (!d.failing.empty()) vars.emplace_back(key + "FAIL", joined(d.failing));
  }
  return vars;
}

// Writes the machine's meminfo; empty path when the machine keeps real RAM.
std::filesystem::path write_meminfo(const FakeMachine& m, const std::filesystem::path& dir) {
  if (!m.ram_total_mb) return {};
  // meminfo counts in kB, so MB are shifted by 10 bits: 16384 MB becomes 16777216 kB.
  const std::uint64_t total = *m.ram_total_mb << 10;
  const std::uint64_t available = m.ram_available_mb << 10;
  const std::uint64_t swap_total = m.swap_total_mb << 10;
  const std::uint64_t swap_free = m.swap_free_mb << 10;
  // Memory in use plus swap in use. Both differences are unsigned, so each is held at 0 when more
  // is free than exists; otherwise it would wrap to a huge number.
  const std::uint64_t committed =
      (total > available ? total - available : 0) + (swap_total - std::min(swap_total, swap_free));
  std::filesystem::create_directories(dir);
  const auto path = dir / "meminfo";
  std::ofstream out(path, std::ios::trunc);
  out << "MemTotal:       " << total << " kB\n"
      << "MemFree:        " << available << " kB\n"
      << "MemAvailable:   " << available << " kB\n"
      << "SwapTotal:      " << swap_total << " kB\n"
      << "SwapFree:       " << swap_free << " kB\n"
      << "CommitLimit:    " << total + swap_total << " kB\n"
      << "Committed_AS:   " << committed << " kB\n";
  return path;
}

std::string library_path_with_fake() {
  std::string value = fake_gpu_library_dir().native();
  // An empty old value is skipped because a trailing colon would make the loader search the
  // current directory too.
  if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old)
    value += std::string(":") + old;
  return value;
}

bool fake_first_on_library_path() {
  const char* current = std::getenv("LD_LIBRARY_PATH");
  if (!current) return false;
  // Only the first entry counts, since the loader takes the first match; with no colon, find gives
  // npos and substr keeps the whole value.
  const std::string_view path(current);
  return path.substr(0, path.find(':')) == fake_gpu_library_dir().native();
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  // Each argument ends in a NUL, so empty arguments survive as empty strings.
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\0', start);
    args.push_back(bytes.substr(start, end - start));
    // Without this, npos + 1 would wrap to 0 and the loop would start over.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

bool is_machine_variable(std::string_view name) {
  return name.starts_with(kPrefix) || name == kMeminfoVariable;
}

// Collects copies of the names first, because unsetting variables while walking environ would
// change the array underfoot.
std::vector<std::string> machine_variable_names() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (is_machine_variable(name)) names.push_back(name);
  }
  return names;
}

}  // namespace

FakeMachine& FakeMachine::with_ram(std::uint64_t total_mb, std::uint64_t available_mb) {
  ram_total_mb = total_mb;
  ram_available_mb = available_mb;
  return *this;
}

FakeMachine FakeMachine::tier_s() {
  FakeMachine m;
  m.devices = {FakeGpuDevice{}};
  return m.with_ram(65536, 50000);
}

FakeMachine FakeMachine::tier_a() {
  FakeMachine m;
  m.devices = {FakeGpuDevice{"NVIDIA GeForce RTX 4070", 12282, 11000, "8.9", 50, {}}};
  return m.with_ram(32768, 24000);
}

FakeMachine FakeMachine::tier_b() {
  FakeMachine m;
  m.devices = {FakeGpuDevice{"NVIDIA GeForce RTX 3070", 8192, 7500, "8.6", 50, {}}};
  return m.with_ram(32768, 24000);
}

FakeMachine FakeMachine::tier_c() {
  FakeMachine m;
  m.devices = {FakeGpuDevice{"NVIDIA GeForce RTX 3060 Laptop GPU", 6144, 5600, "8.6", 55, {}}};
  return m.with_ram(16384, 12000);
}

FakeMachine FakeMachine::blackwell() {
  FakeMachine m;
  m.devices = {FakeGpuDevice{"NVIDIA GeForce RTX 5090", 32607, 31000, "12.0", 40, {}}};
  return m.with_ram(65536, 50000);
}

FakeMachine FakeMachine::no_gpu() {
  FakeMachine m;
  // The versions are reset along with the flag because library_variables writes each of them
  // regardless of it.
  m.driver_loaded = false;
  m.driver_version.reset();
  m.cuda_version.reset();
  return m;
}

std::filesystem::path fake_gpu_library_dir() { return ZORVANE_FAKE_NVML_DIR; }

// The scratch folder must last as long as the started process may read meminfo, as only its path
// is passed on.
std::vector<std::pair<std::string, std::string>> fake_machine_environment(
    const FakeMachine& machine, const std::filesystem::path& scratch_dir) {
  auto vars = library_variables(machine);
  vars.emplace_back("LD_LIBRARY_PATH", library_path_with_fake());
  if (const auto meminfo = write_meminfo(machine, scratch_dir); !meminfo.empty()) {
    vars.emplace_back(kMeminfoVariable, meminfo.native());
  }
  return vars;
}

// Leaves LD_LIBRARY_PATH alone, as changing it now wouldn't affect this process's loader. Clearing
// comes before setting: after a two-GPU machine, a one-GPU machine would otherwise keep the GPU1_
// variables.
ScopedFakeMachine::ScopedFakeMachine(const FakeMachine& machine) {
  // Readings of an earlier machine must not leak into this one.
  for (const std::string& name : machine_variable_names()) env_.unset(name);
  for (const auto& [name, value] : library_variables(machine)) env_.set(name, value);
  if (const auto meminfo = write_meminfo(machine, scratch_.path()); !meminfo.empty()) {
    env_.set(kMeminfoVariable, meminfo.native());
  }
}

// Call it before doing work that must not be lost or repeated: a successful restart runs the
// program again from main with the same arguments.
bool use_fake_gpu_library() {
  if (fake_first_on_library_path() || std::getenv(kReexecMarker)) return true;
  // The loader reads LD_LIBRARY_PATH once, at start-up: start over with it.
  setenv("LD_LIBRARY_PATH", library_path_with_fake().c_str(), 1);
  // Ends the cycle after one restart, even if the path check still fails in the new process.
  setenv(kReexecMarker, "1", 1);
  std::vector<std::string> args = own_command_line();
  // These pointers borrow from args, which must stay unchanged until execv; the closing null marks
  // the end of the list.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Names the running binary itself, whatever argv[0] or the working directory says. Control comes
  // back only if the call fails.
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "cannot re-execute with the stand-in GPU library: %s\n",
               std::strerror(errno));
  return true;
}

}  // namespace zorvane::testing
