// bench_move: the program's real models-folder move (both plans, the journal
// saved beside the target, the pointer for the next start, the setting
// committed, the finishing step that deletes the sources) beside shell
// commands doing the same work, in interleaved rounds on settled files
// (written and synced before each timing).
//
//   bench_move [--rounds N] [--work DIR] [--small N] [--large-mib N] [--other DIR]
//              [--mixed-files N] [--mixed-large-mib N] [--volumes loop|tmpfs]
//
// Shapes: many small files (N x 64 KiB, default 1,000) across file systems
// and within one, 8 large files (default 320 MiB each) across, and a mixed
// tree (default 3,000 files of 1 KiB-8 MiB and two of 500 MiB; 0 files
// leaves it out) from a volume of its own to the other file system. Those
// volumes are ext4 images the benchmark makes, loop-mounts and unmounts (as
// root), or tmpfs with --volumes tmpfs; failing that a tmpfs it mounts,
// failing that --other or /dev/shm, as its output says. Every figure is
// ours / the anchor's time, the median of the rounds with their spread.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "config/app_settings.h"
#include "config/settings_file.h"
#include "relocation/move_task.h"
#include "relocation/path_tests.h"
#include "runtime/guarded.h"

namespace fs = std::filesystem;
using namespace zorvane;

namespace {

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool try_run(const std::string& command) { return std::system(command.c_str()) == 0; }

void run(const std::string& command) {
  if (!try_run(command)) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Incompressible bytes, so no layer can shortcut them.
void write_model(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::uint64_t> block(std::min<std::uint64_t>(size, 8u << 20) / 8 + 1);
  std::mt19937_64 random(seed);
  for (std::uint64_t done = 0; done < size;) {
    for (auto& word : block) word = random();
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - done, block.size() * 8));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::exit(1);
    done += n;
  }
  ::close(fd);
}

void make_tree(const fs::path& root, int files, std::uint64_t size) {
  const char* subs[] = {"diffusion_models", "text_encoders", "vae", "loras"};
  for (int i = 0; i < files; ++i) {
    write_model(root / subs[i % 4] / ("model" + std::to_string(i) + ".safetensors"), size,
                static_cast<std::uint64_t>(i) + 1);
  }
}

// A models folder as it grows: `files` files of 1 KiB to 8 MiB (sizes
// spread evenly on a log scale: configs, tokenizers, small LoRAs) and
// `large` of `large_size` bytes each.
std::uint64_t make_mixed_tree(const fs::path& root, int files, int large,
                              std::uint64_t large_size) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> exponent(10.0, 23.0);  // 2^10 .. 2^23 bytes
  const char* subs[] = {"loras", "text_encoders", "vae", "tokenizers", "configs"};
  std::uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    const auto size = static_cast<std::uint64_t>(std::exp2(exponent(random)));
    write_model(root / subs[i % 5] / ("part" + std::to_string(i / 100)) /
                    ("file" + std::to_string(i) + ".bin"),
                size, static_cast<std::uint64_t>(i) + 7);
    total += size;
  }
  for (int i = 0; i < large; ++i) {
    write_model(root / "diffusion_models" / ("large" + std::to_string(i) + ".safetensors"),
                large_size, 1000u + static_cast<std::uint64_t>(i));
    total += large_size;
  }
  return total;
}

// The move as the program runs it, with its own settings and data folder.
class Studio {
 public:
  explicit Studio(const fs::path& state) : state_(state) {
    fs::create_directories(state);
    config::AppSettings initial = config::default_settings();
    settings_ =
        std::make_shared<runtime::Guarded<config::AppSettings>>(initial, "Settings lock poisoned");
  }

  void move(const fs::path& source, const fs::path& target) {
    (*settings_->lock())->models_dir = source;
    relocation::MoveServices s;
    s.settings = settings_;
    s.settings_file = state_ / "settings.json";
    s.data_folder = state_;
    s.cancel = std::make_shared<std::atomic<bool>>(false);
    s.busy = [] { return handles::ActiveWorkCounts{}; };
    s.release_engine = [] { return Status{}; };
    s.emit = [](const relocation::ModelsMoveProgress&) {};
    if (auto moved = relocation::move_models_dir(s, target.string()); !moved) {
      std::fprintf(stderr, "move failed: %s\n", moved.error().c_str());
      std::exit(1);
    }
  }

 private:
  fs::path state_;
  std::shared_ptr<runtime::Guarded<config::AppSettings>> settings_;
};

struct Figures {
  std::vector<double> ours, anchor;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One shape against one or more anchors: each run starts from a fresh copy
// of the master tree, synced, and leaves the target empty again. A round
// runs ours once and each anchor once, the order turning from round to
// round; every anchor's figures pair with the same round's run of ours.
std::vector<Figures> measure(int rounds, const fs::path& master, const fs::path& source,
                             const fs::path& target, const std::function<void()>& ours,
                             const std::vector<std::string>& anchors) {
  std::vector<Figures> f(anchors.size());
  auto fresh = [&] {
    run("rm -rf " + quoted(source) + " " + quoted(target));
    run("cp -a " + quoted(master) + " " + quoted(source));
    run("sync");
  };
  const std::size_t turns = anchors.size() + 1;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t turn = 0; turn < turns; ++turn) {
      const std::size_t who = (turn + static_cast<std::size_t>(r)) % turns;
      fresh();
      if (who == anchors.size()) {
        const double t = seconds(ours);
        for (auto& figures : f) figures.ours.push_back(t);
      } else {
        f[who].anchor.push_back(seconds([&] { run(anchors[who]); }));
      }
    }
  }
  run("rm -rf " + quoted(source) + " " + quoted(target));
  return f;
}

Figures measure(int rounds, const fs::path& master, const fs::path& source, const fs::path& target,
                const std::function<void()>& ours, const std::string& anchor) {
  return measure(rounds, master, source, target, ours, std::vector<std::string>{anchor})[0];
}

void print_ratio(const char* label, const Figures& f, const std::string& anchor, const char* goal) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < f.ours.size(); ++i) ratios.push_back(f.ours[i] / f.anchor[i]);
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "  %-34s %6.2f x  (rounds %.2f-%.2f; ours %.3f s, anchor %.3f s)  goal %s\n"
      "    anchor: %s\n",
      label, median(ratios), *lo, *hi, median(f.ours), median(f.anchor), goal, anchor.c_str());
}

// The second file system: a loop-mounted ext4 image, else a tmpfs, else a
// folder given or /dev/shm. Unmounted and removed by the destructor.
class OtherVolume {
 public:
  OtherVolume(const fs::path& work, const fs::path& given, std::uint64_t bytes, bool loop,
              const std::string& name = "other") {
    if (!given.empty()) {
      path_ = given;
      kind_ = "the folder given";
      return;
    }
    path_ = work / name;
    fs::create_directories(path_);
    image_ = work / (name + ".img");
    const std::string size = std::to_string(bytes / (1u << 20) + 512) + "M";
    if (loop && ::geteuid() == 0 && try_run("truncate -s " + size + " " + quoted(image_)) &&
        try_run("mkfs.ext4 -q -F " + quoted(image_) + " >/dev/null 2>&1") &&
        try_run("mount -o loop " + quoted(image_) + " " + quoted(path_) + " 2>/dev/null")) {
      mounted_ = true;
      kind_ = "a loop-mounted ext4 image";
      return;
    }
    fs::remove(image_);
    image_.clear();
    const std::string options = "size=" + size;
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
      kind_ = loop ? "a tmpfs (no loop device: not root, or mount refused)" : "a tmpfs";
      return;
    }
    path_ = fs::path("/dev/shm") / ("bench-move-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(path_);
    kind_ = "/dev/shm (could not mount a file system: not root?)";
  }
  ~OtherVolume() {
    if (mounted_) {
      (void)::umount2(path_.c_str(), MNT_DETACH);
      std::error_code ignored;
      fs::remove(path_, ignored);  // the mount point it made
    } else if (path_.string().starts_with("/dev/shm/")) {
      fs::remove_all(path_);
    }
    if (!image_.empty()) fs::remove(image_);
  }
  const fs::path& path() const { return path_; }
  const std::string& kind() const { return kind_; }

 private:
  fs::path path_, image_;
  std::string kind_;
  bool mounted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int small_files = 1000;
  std::uint64_t large_mib = 320;
  int mixed_files = 3000;
  std::uint64_t mixed_large_mib = 500;
  fs::path work = fs::path("/var/tmp") / ("bench-move-" + std::to_string(::getpid()));
  fs::path given_other;
  bool loop = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--work") work = argv[i + 1];
    if (key == "--small") small_files = std::max(1, std::atoi(argv[i + 1]));
    if (key == "--large-mib") large_mib = std::strtoull(argv[i + 1], nullptr, 10);
    if (key == "--other") given_other = argv[i + 1];
    if (key == "--volumes") loop = std::string(argv[i + 1]) != "tmpfs";
    if (key == "--mixed-files") mixed_files = std::max(0, std::atoi(argv[i + 1]));
    if (key == "--mixed-large-mib") mixed_large_mib = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const std::uint64_t large = large_mib << 20;
  fs::create_directories(work);
  // Room for one large or mixed tree and the anchor's copy of it (the mixed
  // tree's small files average under 1 MiB).
  const std::uint64_t mixed_bytes =
      static_cast<std::uint64_t>(mixed_files) * (1u << 20) + 2 * (mixed_large_mib << 20);
  auto other_volume =
      std::make_unique<OtherVolume>(work, given_other, 2 * std::max(8 * large, mixed_bytes), loop);
  const OtherVolume& other = *other_volume;
  if (!relocation::on_different_volumes(work, other.path())) {
    std::fprintf(stderr, "%s and %s share a file system\n", work.c_str(), other.path().c_str());
    return 1;
  }
  Studio studio(work / "state");
  std::printf(
      "bench_move: %d rounds, interleaved; source on the disk (%s), other file system: %s "
      "(%s)\n",
      rounds, work.c_str(), other.path().c_str(), other.kind().c_str());
  std::printf(
      "ours: the program's move (plans, journal saved, setting committed, sources "
      "deleted; every copied chunk checked)\n\n");

  const fs::path source = work / "models";
  const fs::path small_master = work / "master-small";
  make_tree(small_master, small_files, 64u << 10);
  const std::string small_label = std::to_string(small_files) + " x 64 KiB";

  {
    const fs::path target = other.path() / "models";
    const std::string plain =
        "cp -a " + quoted(source) + " " + quoted(target) + " && sync && rm -rf " + quoted(source);
    const Figures f = measure(
        rounds, small_master, source, target, [&] { studio.move(source, target); }, plain);
    std::printf("across file systems\n");
    print_ratio((small_label + ", cp -a + sync + rm").c_str(), f, plain, "<= 2.00 x");
  }
  {
    const fs::path target = work / "same" / "models";
    fs::create_directories(target.parent_path());
    const std::string mv = "mv " + quoted(source) + " " + quoted(target);
    const Figures f = measure(
        rounds, small_master, source, target, [&] { studio.move(source, target); }, mv);
    std::printf("within one file system\n");
    print_ratio((small_label + ", mv").c_str(), f, mv, "(none; time below)");
    std::printf("  %-34s %6.3f s  (rounds %.3f-%.3f)  goal <= 0.100 s\n",
                (small_label + ", our time").c_str(), median(f.ours),
                *std::min_element(f.ours.begin(), f.ours.end()),
                *std::max_element(f.ours.begin(), f.ours.end()));
  }
  fs::remove_all(small_master);

  {
    const fs::path large_master = work / "master-large";
    make_tree(large_master, 8, large);
    const fs::path target = other.path() / "models";
    const std::string label = "8 x " + std::to_string(large_mib) + " MiB";
    const std::string plain =
        "cp -a " + quoted(source) + " " + quoted(target) + " && sync && rm -rf " + quoted(source);
    const std::string compared = "cp -a " + quoted(source) + " " + quoted(target) +
                                 " && sync && diff -rq " + quoted(source) + " " + quoted(target) +
                                 " && rm -rf " + quoted(source);
    const Figures f = measure(
        rounds, large_master, source, target, [&] { studio.move(source, target); }, plain);
    const Figures c = measure(
        rounds, large_master, source, target, [&] { studio.move(source, target); }, compared);
    std::printf("across file systems, large files\n");
    print_ratio((label + ", cp -a + sync + rm").c_str(), f, plain, "<= 1.20 x");
    print_ratio((label + ", with the compare").c_str(), c, compared, "<= 1.20 x");
    fs::remove_all(large_master);
  }
  if (mixed_files > 0) {
    // From a volume of its own to the other one (the master copy stays on
    // the disk), so that what else the disk does weighs on both sides
    // alike.
    OtherVolume from(work, {}, mixed_bytes, loop, "mixed-source");
    const fs::path master = work / "master-mixed";
    const std::uint64_t total = make_mixed_tree(master, mixed_files, 2, mixed_large_mib << 20);
    const fs::path mixed_source = from.path() / "models";
    const fs::path target = other.path() / "models";
    const std::string label = std::to_string(mixed_files) + " x 1 KiB-8 MiB + 2 x " +
                              std::to_string(mixed_large_mib) + " MiB";
    const std::string plain = "cp -a " + quoted(mixed_source) + " " + quoted(target) +
                              " && sync && rm -rf " + quoted(mixed_source);
    const std::string compared = "cp -a " + quoted(mixed_source) + " " + quoted(target) +
                                 " && sync && diff -rq " + quoted(mixed_source) + " " +
                                 quoted(target) + " && rm -rf " + quoted(mixed_source);
    const auto f = measure(rounds, master, mixed_source, target,
                           [&] { studio.move(mixed_source, target); }, {plain, compared});
    std::printf("across file systems, a mixed tree (%.1f GiB; from %s to %s, %s)\n",
                double(total) / double(1u << 30), from.path().c_str(), other.path().c_str(),
                from.kind().c_str());
    print_ratio((label + ", cp -a + sync + rm").c_str(), f[0], plain, "<= 1.30 x");
    print_ratio((label + ", with the compare").c_str(), f[1], compared, "<= 1.20 x");
    fs::remove_all(master);
  }
  fs::remove_all(work / "state");
  fs::remove_all(work / "same");
  other_volume.reset();
  std::error_code ignored;
  fs::remove(work, ignored);  // when nothing else is left in it
  return 0;
}
