/*
 * Builds small model and cache trees in temporary folders and checks which total of the storage
 * breakdown each file's bytes land in. The cache location comes from the PELLUM_CACHE environment
 * variable, so the tests that depend on it set it through a ScopedEnv before they ask for a
 * result. The last test checks the list of cache folders by itself, with blank, unset and
 * malformed values.
 */
#include "models/storage.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::models {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr auto file_of = [](const fs::path& p, std::uint64_t size) {
  testing::sparse_test_file(p, size);
};

TEST(Storage, CountsEachKindOfFileOnce) {
  TempDir tmp;
  ScopedEnv env;
  const fs::path m = tmp.path() / "models";
  const fs::path cache = tmp.path() / "cache";
  env.set("PELLUM_CACHE", cache.string());

  // The sizes differ so that a misplaced file shows in the sums: counting the nested 7-byte file
  // would turn 1000 into 1007.
  file_of(m / "diffusion_models" / "dit.safetensors", 1000);
  file_of(m / "diffusion_models" / "nested" / "deep.safetensors", 7);  // counts nowhere
  file_of(m / "diffusion_models" / "nested" / "deep.safetensors.part", 20);
  file_of(m / "text_encoders" / "te", 300);                // no extension
  file_of(m / "vae" / "v.safetensors.part", 50);           // a partial only
  file_of(m / "vae" / "v.safetensors.part.meta.json", 4);  // counts in vae
  file_of(m / "vae" / "V.PART", 8);                        // not a partial
  file_of(m / "vae" / ".part", 2);                         // no extension
  file_of(m / "loras" / "l.safetensors", 60);
  file_of(m / "refmods" / "r.bin", 5000);  // not measured
  file_of(m / "refmods" / "r.bin.part", 9);
  file_of(m / "loose.bin", 4000);
  file_of(m / "loose.bin.part", 1);
  // Cache files count at any depth and under any name: 11 + 12 gives the 23 expected below.
  file_of(cache / "a" / "b" / "any.name", 11);
  file_of(cache / "top", 12);
  fs::create_directory_symlink(m, m / "diffusion_models" / "loop");  // never walked

  const StorageBreakdown s = storage_breakdown_with_disk(m, 40, 500);
  EXPECT_EQ(s.models_dir, m.string());
  EXPECT_EQ(s.disk_available_gb, 40u);
  EXPECT_EQ(s.disk_total_gb, 500u);
  EXPECT_EQ(s.diffusion_models_bytes, 1000u);
  EXPECT_EQ(s.text_encoders_bytes, 300u);
  // The partial ending is matched by case and needs a name before it, so V.PART and .part stay in
  // vae.
  EXPECT_EQ(s.vae_bytes, 4u + 8u + 2u);
  EXPECT_EQ(s.loras_bytes, 60u);
  // Partials are gathered from the root, from nested folders and from refmods, whose other files
  // are not measured.
  EXPECT_EQ(s.partial_downloads_bytes, 20u + 50u + 9u + 1u);
  EXPECT_EQ(s.pellum_cache_path, cache.string());
  EXPECT_EQ(s.pellum_cache_paths, std::vector<std::string>{cache.string()});
  EXPECT_EQ(s.pellum_cache_bytes, 23u);
  EXPECT_EQ(s.total_managed_bytes, 1000u + 300u + 14u + 60u + 80u + 23u);
  EXPECT_TRUE(json::to_compact(s).starts_with(R"({"modelsDir":")"));
}

TEST(Storage, MissingFoldersCountZero) {
  TempDir tmp;
  ScopedEnv env;
  env.set("PELLUM_CACHE", (tmp.path() / "no-cache").string());
  // Neither folder is created, so this measures two missing paths.
  const StorageBreakdown s = storage_breakdown_with_disk(tmp.path() / "no-models", 0, 0);
  EXPECT_EQ(s.total_managed_bytes, 0u);
  EXPECT_EQ(s.pellum_cache_paths.size(), 1u);  // listed although missing
}

TEST(Storage, MeasuresTheDiskOfTheModelsFolder) {
  TempDir tmp;
  const StorageBreakdown s = storage_breakdown(tmp.path());
  EXPECT_LE(s.disk_available_gb, s.disk_total_gb);
  EXPECT_EQ(s.models_dir, tmp.path().string());
}

TEST(Storage, EngineCacheFolders) {
  ScopedEnv env;
  env.set("HOME", "/home/someone");
  // A value of nothing but white space acts as unset and gives the two defaults under HOME.
  for (const char* blank : {"", "   ", "\t\n"}) {
    env.set("PELLUM_CACHE", blank);
    EXPECT_EQ(engine_cache_dirs(),
              (std::vector<fs::path>{"/home/someone/.cache/pellum", "/home/someone/.cache/h3"}));
  }
  env.unset("PELLUM_CACHE");
  EXPECT_EQ(engine_cache_dirs().size(), 2u);
  env.set("PELLUM_CACHE", " /data/cache ");  // taken as written
  EXPECT_EQ(engine_cache_dirs(), std::vector<fs::path>{" /data/cache "});
  env.set("PELLUM_CACHE", "/bad\xff");  // not valid UTF-8
  EXPECT_EQ(engine_cache_dirs().size(), 2u);
}

}  // namespace
}  // namespace zorvane::models
