// Unpacks a ZIP archive of model-like files (about 1 GiB, four
// safetensors-shaped files) with our reader and with Debian's `unzip` and
// `bsdtar`, once packed with Deflate and once with Zstandard, and prints
// time, throughput and peak memory of each side by side with the ratios.
// Each unpacker runs as a child process so that its peak resident memory
// is measured the same way (wait4).
//
//   bench_unzip [--size-mib N] [--dir FOLDER]
//
// `unzip` 6.0 cannot read Zstandard entries, and Debian 12's bsdtar
// (libarchive 3.6.2) stops on these ones with "Truncated zstd file body";
// their rows say so. BENCH_UNZIP_KEEP=1 keeps the archives.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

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

// 16-bit weights: the high bytes cluster as real exponents do, the low
// bytes are noise; a JSON header in front, as safetensors files have.
class WeightSource {
 public:
  explicit WeightSource(std::uint64_t seed) : state_(seed * 2 + 1) {}
  void fill(std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      const std::uint64_t r = next();
      static constexpr std::uint8_t kHigh[8] = {0x3c, 0x3b, 0xbb, 0xbc, 0x38, 0xb8, 0x3a, 0xba};
      out[i] = static_cast<std::uint8_t>(r);
      out[i + 1] = kHigh[(r >> 8) & 7];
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

    WeightSource source(seed);
    std::vector<std::uint8_t> plain(kChunk);
    std::vector<std::uint8_t> packed(ZSTD_compressBound(kChunk) + 1024);
    z_stream z{};
    ZSTD_CCtx* zc = nullptr;
    if (method_ == 8) {
      deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    } else {
      zc = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(zc, ZSTD_c_compressionLevel, 3);
      ZSTD_CCtx_setPledgedSrcSize(zc, size);
    }
    std::string json = "{\"weight\":{\"dtype\":\"F16\",\"shape\":[" + std::to_string(size / 2) +
                       "],\"data_offsets\":[0," + std::to_string(size) + "]}}";
    std::uint64_t left = size;
    bool first = true;
    while (left > 0 || first) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      source.fill(plain);
      if (first && n >= json.size() + 8) {
        const std::uint64_t len = json.size();
        std::memcpy(plain.data(), &len, 8);
        std::memcpy(plain.data() + 8, json.data(), json.size());
      }
      first = false;
      left -= n;
      w.crc = static_cast<std::uint32_t>(crc32(w.crc, plain.data(), static_cast<uInt>(n)));
      w.uncompressed += n;
      if (method_ == 8) {
        z.next_in = plain.data();
        z.avail_in = static_cast<uInt>(n);
        do {
          z.next_out = packed.data();
          z.avail_out = static_cast<uInt>(packed.size());
          deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
          write_bytes(packed.data(), packed.size() - z.avail_out, w);
        } while (z.avail_out == 0 || (left == 0 && z.avail_in > 0));
      } else {
        ZSTD_inBuffer in{plain.data(), n, 0};
        bool done = false;
        while (!done) {
          ZSTD_outBuffer out{packed.data(), packed.size(), 0};
          const std::size_t rest =
              ZSTD_compressStream2(zc, &out, &in, left == 0 ? ZSTD_e_end : ZSTD_e_continue);
          write_bytes(packed.data(), out.pos, w);
          done = left == 0 ? rest == 0 : in.pos == in.size;
        }
      }
      if (n == 0) break;
    }
    if (method_ == 8) deflateEnd(&z);
    if (zc) ZSTD_freeCCtx(zc);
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
  std::uint16_t method_;
  std::uint64_t offset_ = 0;
  std::vector<Written> entries_;
};

struct Run {
  bool ok = false;
  double seconds = 0;
  long max_rss_kib = 0;
};

Run run_child(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.max_rss_kib = usage.ru_maxrss;
  return r;
}

// The best of `rounds` runs, each into a fresh folder removed afterwards.
Run best_of(int rounds, const fs::path& out,
            const std::function<std::vector<std::string>()>& argv) {
  Run best;
  for (int i = 0; i < rounds; ++i) {
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
    const Run r = run_child(argv());
    fs::remove_all(out);
    if (!r.ok) return r;
    if (!best.ok || r.seconds < best.seconds) best = r;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--extract") {
    auto files = zorvane::installer::extract_zip(argv[2], argv[3]);
    if (!files) {
      std::fprintf(stderr, "%s\n", files.error().c_str());
      return 1;
    }
    return 0;
  }
  std::uint64_t size_mib = 1024;
  fs::path dir = fs::temp_directory_path() / ("bench-unzip-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--size-mib") size_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--dir") dir = argv[i + 1];
  }
  fs::create_directories(dir);
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::uint64_t per_file = (size_mib << 20) / 4;
  std::printf("bench_unzip: 4 model-like files, %llu MiB in all, in %s\n",
              static_cast<unsigned long long>(size_mib), dir.c_str());

  for (const auto& [method, label] : {std::pair<std::uint16_t, const char*>{8, "deflate"},
                                      std::pair<std::uint16_t, const char*>{93, "zstd"}}) {
    const fs::path archive = dir / (std::string(label) + ".zip");
    std::uint64_t archive_bytes;
    {
      ArchiveWriter writer(archive, method);
      for (int i = 0; i < 4; ++i) {
        writer.add("models/part-" + std::to_string(i) + ".safetensors", per_file, 1000 + i);
      }
      archive_bytes = writer.finish();
    }
    const fs::path out = dir / "out";
    struct Row {
      const char* name;
      Run run;
    };
    const int rounds = 2;
    std::vector<Row> rows = {
        {"zorvane", best_of(rounds, out,
                            [&] {
                              return std::vector<std::string>{self, "--extract", archive, out};
                            })},
        {"unzip", best_of(rounds, out,
                          [&] {
                            return std::vector<std::string>{"unzip", "-q", "-o",
                                                            archive, "-d", out};
                          })},
        {"bsdtar", best_of(rounds, out,
                           [&] {
                             return std::vector<std::string>{"bsdtar", "-xf", archive, "-C", out};
                           })},
    };
    std::printf("\n%s archive: %.0f MiB packed\n", label, archive_bytes / 1048576.0);
    std::printf("  %-8s %9s %10s %12s %16s\n", "tool", "seconds", "MiB/s", "peak RSS MiB",
                "time vs zorvane");
    for (const auto& row : rows) {
      if (!row.run.ok) {
        std::printf("  %-8s %9s   (could not unpack this archive)\n", row.name, "-");
        continue;
      }
      std::printf("  %-8s %9.2f %10.0f %12.1f %15.2fx\n", row.name, row.run.seconds,
                  static_cast<double>(size_mib) / row.run.seconds, row.run.max_rss_kib / 1024.0,
                  rows[0].run.ok ? row.run.seconds / rows[0].run.seconds : 0.0);
    }
    if (!std::getenv("BENCH_UNZIP_KEEP")) fs::remove(archive);
  }
  if (!std::getenv("BENCH_UNZIP_KEEP")) fs::remove_all(dir);
  return 0;
}
