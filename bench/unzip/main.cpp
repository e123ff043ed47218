// Unpacks an engine-like ZIP archive (about 1 GiB: a few large libraries,
// some medium files and thousands of small ones, packed with Deflate), and
// one of 100,000 tiny files, with our reader and with Debian's bsdtar, which checks every entry's
// CRC-32 as ours does. Rounds alternate between the two (the order flips every round), each into a
// fresh folder after a sync; the figure is the median of the per-round time ratios, ours / bsdtar,
// with their spread and the anchor's command. Each side runs as a child process, so peak resident
// memory and CPU time (user + system) are measured the same way (wait4). A stored archive of the
// same tree is timed the same way for information.
//
//   bench_unzip [--size-mib N] [--tiny-files N] [--rounds N] [--dir FOLDER]
//
// BENCH_UNZIP_KEEP=1 keeps the archives.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer/safe_extract.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Bytes shaped like program code: runs of "instructions" taken from a
// small table, with operands of low entropy between them, so Deflate packs
// them to about half, as it does real libraries.
class CodeSource {
 public:
  explicit CodeSource(std::uint64_t seed) : state_(seed * 2 + 1) {
    for (auto& op : table_) op = next();
  }
  // The first `size` bytes of `out` (rounded up to whole words).
  void fill(std::vector<std::uint8_t>& out, std::size_t size) {
    for (std::size_t i = 0; i < size && i + 8 <= out.size(); i += 8) {
      const std::uint64_t r = next();
      const std::uint64_t word = (r & 3) != 0 ? table_[(r >> 8) & 255] : r & 0x0F0F0F0F3F3F3F3Full;
      std::memcpy(out.data() + i, &word, 8);
    }
  }

 private:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t state_;
  std::uint64_t table_[256];
};

// Streams one entry's compressed data to the archive file, then goes back
// to write its sizes and CRC into the local header.
struct Written {
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
  std::string name;
};

class ArchiveWriter {
 public:
  ArchiveWriter(const fs::path& path, std::uint16_t method) : method_(method) {
    file_ = std::fopen(path.c_str(), "wb");
  }
  ~ArchiveWriter() {
    if (file_) finish();
  }

  void add(const std::string& name, std::uint64_t size, std::uint64_t seed) {
    Written w;
    w.name = name;
    w.offset = offset_;
    std::string header;
    put32(header, 0x04034b50);
    put16(header, 20);
    put16(header, 0x0800);
    put16(header, method_);
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<std::uint32_t>(name.size()));
    put16(header, 0);
    header += name;
    write(header);

    CodeSource source(seed);
    z_stream z{};
    if (method_ == 8) deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::uint64_t left = size;
    bool first = true;
    while (left > 0 || first) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      source.fill(plain_, n);
      first = false;
      left -= n;
      w.crc = static_cast<std::uint32_t>(crc32(w.crc, plain_.data(), static_cast<uInt>(n)));
      w.uncompressed += n;
      if (method_ == 8) {
        z.next_in = plain_.data();
        z.avail_in = static_cast<uInt>(n);
        do {
          z.next_out = packed_.data();
          z.avail_out = static_cast<uInt>(packed_.size());
          deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
          write_bytes(packed_.data(), packed_.size() - z.avail_out, w);
        } while (z.avail_out == 0 || (left == 0 && z.avail_in > 0));
      } else {
        write_bytes(plain_.data(), n, w);
      }
      if (n == 0) break;
    }
    if (method_ == 8) deflateEnd(&z);
    std::string sizes;
    put32(sizes, w.crc);
    put32(sizes, static_cast<std::uint32_t>(w.compressed));
    put32(sizes, static_cast<std::uint32_t>(w.uncompressed));
    std::fseek(file_, static_cast<long>(w.offset + 14), SEEK_SET);
    std::fwrite(sizes.data(), 1, sizes.size(), file_);
    std::fseek(file_, 0, SEEK_END);
    entries_.push_back(w);
  }

  std::uint64_t finish() {
    std::string central;
    for (const auto& w : entries_) {
      put32(central, 0x02014b50);
      put16(central, 3u << 8 | 20);
      put16(central, 20);
      put16(central, 0x0800);
      put16(central, method_);
      put32(central, 0);
      put32(central, w.crc);
      put32(central, static_cast<std::uint32_t>(w.compressed));
      put32(central, static_cast<std::uint32_t>(w.uncompressed));
      put16(central, static_cast<std::uint32_t>(w.name.size()));
      put16(central, 0);
      put16(central, 0);
      put16(central, 0);
      put16(central, 0);
      put32(central, 0100644u << 16);
      put32(central, static_cast<std::uint32_t>(w.offset));
      central += w.name;
    }
    const std::uint64_t at = offset_;
    write(central);
    std::string end;
    put32(end, 0x06054b50);
    put32(end, 0);
    put16(end, static_cast<std::uint32_t>(entries_.size()));
    put16(end, static_cast<std::uint32_t>(entries_.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(at));
    put16(end, 0);
    write(end);
    std::fclose(file_);
    file_ = nullptr;
    return offset_;
  }

 private:
  void write(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), file_);
    offset_ += s.size();
  }
  void write_bytes(const std::uint8_t* p, std::size_t n, Written& w) {
    std::fwrite(p, 1, n, file_);
    offset_ += n;
    w.compressed += n;
  }

  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> plain_ = std::vector<std::uint8_t>(kChunk);
  std::vector<std::uint8_t> packed_ = std::vector<std::uint8_t>(compressBound(kChunk) + 1024);
  std::uint16_t method_;
  std::uint64_t offset_ = 0;
  std::vector<Written> entries_;
};

struct Run {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long max_rss_kib = 0;
};

// Runs `argv` (output to /dev/null) and measures it. A child's peak
// resident size counts what its parent had mapped when it forked (the
// mark survives exec), so the command is started by a fresh, small copy
// of this program (--measure) rather than from this one, which holds the
// file lists; that copy reports the figures on its standard output.
Run run_child(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<std::string> helper = {fs::canonical("/proc/self/exe").string(), "--measure"};
    helper.insert(helper.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (const auto& a : helper) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run r;
  int ok = 0;
  if (std::sscanf(text.c_str(), "%d %lf %lf %ld", &ok, &r.seconds, &r.cpu_seconds,
                  &r.max_rss_kib) == 4)
    r.ok = ok != 0;
  return r;
}

// The --measure side: runs the command and prints whether it succeeded,
// its wall and CPU seconds and its peak resident KiB.
int measure_command(char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  std::printf("%d %.6f %.6f %ld\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0, wall,
              seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss);
  return 0;
}

// One run into a fresh folder, removed afterwards; written data is synced
// first so that neither side pays for the other's write-back.
Run run_into(const fs::path& out, const std::vector<std::string>& argv) {
  fs::remove_all(out);
  fs::create_directories(out);
  ::sync();
  const Run r = run_child(argv);
  fs::remove_all(out);
  ::sync();
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// An engine build's shape: four large libraries (80 % of the bytes), two
// dozen medium ones (10 %) and thousands of small files (10 %).
struct TreeFile {
  std::string name;
  std::uint64_t size;
};
std::vector<TreeFile> engine_tree(std::uint64_t total) {
  std::vector<TreeFile> files;
  const char* large[] = {"libpellum_core.so", "libcublasLt.so.13", "libcudnn_engines.so.9",
                         "libnccl.so.2"};
  const std::uint64_t shares[] = {40, 20, 12, 8};
  for (int i = 0; i < 4; ++i)
    files.push_back({std::string("pellum/lib/") + large[i], total * shares[i] / 100});
  for (int i = 0; i < 24; ++i) {
    files.push_back({"pellum/lib/ext/libext_" + std::to_string(i) + ".so", total / 10 / 24});
  }
  const std::uint64_t small_bytes = total / 10;
  std::uint64_t used = 0;
  for (int i = 0; used < small_bytes; ++i) {
    const std::uint64_t size = 1024 + (static_cast<std::uint64_t>(i) * 7919) % (60 * 1024);
    files.push_back({"pellum/python/pkg_" + std::to_string(i / 100) + "/module_" +
                         std::to_string(i % 100) + ".py",
                     std::min(size, small_bytes - used)});
    used += size;
  }
  return files;
}

// Many tiny files, as a Python environment or a set of headers unpacks:
// `count` files of 16 B to 1 KiB in folders of 100, with names as long as
// such trees have.
std::vector<TreeFile> tiny_tree(std::size_t count) {
  std::vector<TreeFile> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back({"pellum/python/site-packages/package_" + std::to_string(i / 100) + "/module_" +
                         std::to_string(i % 100) + ".py",
                     16 + (i * 7919) % 1008});
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--measure") return measure_command(argv + 2);
  if (argc == 4 && std::string(argv[1]) == "--extract") {
    auto files = zorvane::installer::extract_zip(argv[2], argv[3]);
    if (!files) {
      std::fprintf(stderr, "%s\n", files.error().c_str());
      return 1;
    }
    return 0;
  }
  std::uint64_t size_mib = 1024;
  std::size_t tiny_count = 100000;
  int rounds = 5;
  fs::path dir = fs::temp_directory_path() / ("bench-unzip-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--tiny-files") tiny_count = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--dir") dir = argv[i + 1];
  }
  fs::create_directories(dir);
  const std::string self = fs::canonical("/proc/self/exe").string();
  const auto tree = engine_tree(size_mib << 20);
  std::printf(
      "bench_unzip: engine-like tree of %llu MiB in %zu files (4 large, 24 medium, %zu "
      "small), in %s; %d interleaved rounds\n",
      static_cast<unsigned long long>(size_mib), tree.size(), tree.size() - 28, dir.c_str(),
      rounds);

  struct Shape {
    const char* label;
    std::uint16_t method;
    const std::vector<TreeFile>* files;
    const char* goal;
  };
  const auto tiny = tiny_tree(tiny_count);
  const Shape shapes[] = {
      {"deflate", 8, &tree, ", goal <= 0.70"},
      {"stored", 0, &tree, " (no goal)"},
      {"tiny", 8, &tiny, ", goal: kept"},
  };
  std::printf("the tiny shape: %zu files of 16 B to 1 KiB, packed with Deflate\n", tiny.size());
  for (const auto& [label, method, files, goal] : shapes) {
    const fs::path archive = dir / (std::string(label) + ".zip");
    std::uint64_t archive_bytes;
    {
      ArchiveWriter writer(archive, method);
      std::uint64_t seed = 1000;
      for (const auto& file : *files) writer.add(file.name, file.size, seed++);
      archive_bytes = writer.finish();
    }
    const fs::path out = dir / "out";
    const std::vector<std::string> ours = {self, "--extract", archive, out};
    const std::vector<std::string> anchor = {"bsdtar", "-xf", archive, "-C", out};
    std::vector<double> ratios, cpu_ratios, our_s, anchor_s, our_cpu, anchor_cpu;
    long our_rss = 0, anchor_rss = 0;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
      Run a, b;
      if (r % 2 == 0) {
        a = run_into(out, ours);
        b = run_into(out, anchor);
      } else {
        b = run_into(out, anchor);
        a = run_into(out, ours);
      }
      ok = a.ok && b.ok;
      if (!ok) {
        std::printf("%s: %s could not unpack the archive\n", label, a.ok ? "bsdtar" : "ours");
        break;
      }
      our_s.push_back(a.seconds);
      anchor_s.push_back(b.seconds);
      our_cpu.push_back(a.cpu_seconds);
      anchor_cpu.push_back(b.cpu_seconds);
      ratios.push_back(a.seconds / b.seconds);
      cpu_ratios.push_back(a.cpu_seconds / b.cpu_seconds);
      our_rss = std::max(our_rss, a.max_rss_kib);
      anchor_rss = std::max(anchor_rss, b.max_rss_kib);
    }
    if (!ok) continue;
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf(
        "\nunzip %s (%.0f MiB packed, %zu files): ours %.2f s wall, %.2f s CPU, peak RSS %.1f "
        "MiB; bsdtar %.2f s wall, %.2f s CPU, peak RSS %.1f MiB\n",
        label, archive_bytes / 1048576.0, files->size(), median(our_s), median(our_cpu),
        our_rss / 1024.0, median(anchor_s), median(anchor_cpu), anchor_rss / 1024.0);
    std::printf(
        "unzip %s: wall ours / bsdtar %.2f (rounds %.2f-%.2f)%s; CPU ours / bsdtar %.2f;"
        " peak RSS ours / bsdtar %.2f%s; anchor: bsdtar -xf %s -C %s\n",
        label, median(ratios), *lo, *hi, goal, median(cpu_ratios),
        double(our_rss) / double(anchor_rss), method == 8 && files == &tiny ? ", goal <= 2.00" : "",
        archive.c_str(), out.c_str());
    if (!std::getenv("BENCH_UNZIP_KEEP")) fs::remove(archive);
  }
  if (!std::getenv("BENCH_UNZIP_KEEP")) fs::remove_all(dir);
  return 0;
}
