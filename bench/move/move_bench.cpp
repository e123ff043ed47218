// bench_move: a models folder of 8 files (4 GiB by default) moved to
// another volume and within one, beside cp -a and mv of the same tree in
// the same run.
//
//   bench_move [--gib N] [--work DIR] [--other DIR]
//
// --work is on the disk (default: a folder under /var/tmp); --other is a
// folder on another volume (default: a tmpfs mounted for the run when
// allowed, else /dev/shm). The cross-volume figure of the move includes
// the check of every copied chunk against its source and the finishing step
// that deletes the sources.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "relocation/path_tests.h"
#include "relocation/plan.h"
#include "relocation/transfer.h"

namespace fs = std::filesystem;
using namespace zorvane::relocation;

namespace {

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Incompressible bytes, so no layer can shortcut them.
void write_model(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::uint64_t> block((8u << 20) / 8);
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

void make_tree(const fs::path& root, std::uint64_t total) {
  const char* subs[] = {"diffusion_models", "text_encoders", "vae", "loras"};
  for (int i = 0; i < 8; ++i) {
    write_model(root / subs[i % 4] / ("model" + std::to_string(i) + ".safetensors"), total / 8,
                static_cast<std::uint64_t>(i) + 1);
  }
}

double transfer_seconds = 0;  // of the last move, without planning and finishing

double our_move(const fs::path& source, const fs::path& target) {
  return seconds([&] {
    auto plan = plan_models_relocation(source, target, false);
    if (!plan) std::exit(1);
    TransferOptions options;
    options.copy_only = on_different_volumes(source, target);
    const auto t0 = std::chrono::steady_clock::now();
    auto journal = run_move_or_merge(*plan, options);
    transfer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!journal) {
      std::fprintf(stderr, "%s\n", journal.error().c_str());
      std::exit(1);
    }
    if (auto synced = sync_transfer_targets(*journal, zorvane::platform::real_file_ops());
        !synced) {
      std::exit(1);
    }
    if (auto note = finish_transfer(*journal, zorvane::platform::real_file_ops())) {
      std::fprintf(stderr, "note: %s\n", note->c_str());
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  double gib = 4;
  fs::path work = fs::path("/var/tmp") / ("bench-move-" + std::to_string(::getpid()));
  fs::path other;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--gib") gib = std::atof(argv[i + 1]);
    if (key == "--work") work = argv[i + 1];
    if (key == "--other") other = argv[i + 1];
  }
  const auto total = static_cast<std::uint64_t>(gib * 1073741824.0);
  fs::create_directories(work);
  bool mounted = false;
  if (other.empty()) {
    other = work / "other";
    fs::create_directories(other);
    const std::string size = "size=" + std::to_string(2 * total + (256u << 20));
    mounted = ::mount("tmpfs", other.c_str(), "tmpfs", 0, size.c_str()) == 0;
    if (!mounted) other = fs::path("/dev/shm") / ("bench-move-" + std::to_string(::getpid()));
  }
  fs::create_directories(other);
  if (!on_different_volumes(work, other)) {
    std::fprintf(stderr, "%s and %s share a volume\n", work.c_str(), other.c_str());
    return 1;
  }
  const fs::path source = work / "models";
  std::printf("tree: 8 files, %.2f GiB; disk %s, other volume %s\n", gib, work.c_str(),
              other.c_str());
  make_tree(source, total);

  // Across volumes, each from the same warm source.
  const double cp = seconds([&] { run("cp -a " + quoted(source) + " " + quoted(other / "cp")); });
  run("rm -rf " + quoted(other / "cp"));
  const double ours = our_move(source, other / "ours");
  const double cross_transfer = transfer_seconds;
  fs::remove(source);                                          // emptied by the move
  run("mv " + quoted(other / "ours") + " " + quoted(source));  // back, untimed
  const double mv = seconds([&] { run("mv " + quoted(source) + " " + quoted(other / "mv")); });
  run("mv " + quoted(other / "mv") + " " + quoted(source));

  std::printf("\nacross volumes      seconds   GiB/s\n");
  std::printf("  cp -a            %8.3f %7.2f\n", cp, gib / cp);
  std::printf("  mv               %8.3f %7.2f\n", mv, gib / mv);
  std::printf("  move (ours)      %8.3f %7.2f   %.2f x cp -a (copying and checking %.3f s)\n", ours,
              gib / ours, cp / ours, cross_transfer);

  // Within one volume: renames, whatever the file sizes.
  const double ours_same = our_move(source, work / "moved");
  fs::remove(source);
  const double mv_same =
      seconds([&] { run("mv " + quoted(work / "moved") + " " + quoted(source)); });
  const fs::path small = work / "small";
  make_tree(small, 8u << 20);
  const double ours_small = our_move(small, work / "small-moved");
  std::printf("\nwithin one volume   seconds\n");
  std::printf("  mv               %8.4f\n", mv_same);
  std::printf("  move (ours)      %8.4f   (8 files of %.0f MiB)\n", ours_same, gib * 1024 / 8);
  std::printf("  move (ours)      %8.4f   (8 files of 1 MiB)\n", ours_small);

  fs::remove_all(source);
  fs::remove_all(work / "small-moved");
  fs::remove_all(small);
  if (mounted)
    (void)::umount2(other.c_str(), MNT_DETACH);
  else
    fs::remove_all(other);
  fs::remove_all(work);
  return 0;
}
