/*
 * Checks how the state of the models folder becomes the figures and texts shown to a user: per
 * file, per feature and for the whole catalogue. File lengths decide whether a model is installed
 * or partly fetched, feature readiness adds those up with the free disk space, and the overview
 * gathers the features and the files of the active quant. The fixture points the environment at a
 * temporary folder. Most tests build a small catalogue by hand, while two use the embedded one and
 * so depend on its file names and sizes.
 */
#include "models/resolver.h"

#include <gtest/gtest.h>

#include <fstream>

#include "catalog/embedded_manifest.h"
#include "models/chunk_meta.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::models {
namespace {

using catalog::ModelFileSpec;
using catalog::RemoteManifest;
using testing::ScopedEnv;
using testing::TempDir;

constexpr std::uint64_t MiB = 1 << 20;

// The code under test looks at file lengths here, not at content, so large models can be stood in
// for by files without real data.
constexpr auto sparse_file = [](const fs::path& p, std::uint64_t size) {
  testing::sparse_test_file(p, size);
};

catalog::ModelFileSpec spec(std::string id, std::string filename, std::uint64_t mb = 10,
                            std::optional<catalog::QuantVariant> quant = std::nullopt,
                            std::string category = "vae", std::string subfolder = "vae") {
  catalog::ModelFileSpec s;
  s.id = std::move(id);
  // The id was moved into the struct, so the name is built from s.id. The parameter itself must
  // not be read after the move, and the same goes for the filename below.
  s.display_name = "Name of " + s.id;
  s.category = std::move(category);
  s.subfolder = std::move(subfolder);
  s.filename = std::move(filename);
  s.quant_variant = quant;
  s.hf_repo = "owner/repo";
  s.hf_path = "dir/" + s.filename;
  s.approx_size_mb = mb;
  return s;
}

class ModelsFolder : public ::testing::Test {
 protected:
  // Both variables are set before a test body runs, so that settings from the shell cannot leak
  // in. cache() needs tmp_, which is a member and therefore built before this body.
  ModelsFolder() { env_.unset("ZORVANE_HUB_BASE_URL").set("PELLUM_CACHE", cache().string()); }
  fs::path models() const { return tmp_.path() / "models"; }
  fs::path cache() const { return tmp_.path() / "cache"; }
  // The default size is enough for a file to count as installed. Putting the same spec again gives
  // its file the new size.
  void put(const catalog::ModelFileSpec& s, std::uint64_t size = kInstalledMinBytes) {
    sparse_file(model_file_path(models(), s), size);
  }
  void put_all(const catalog::RemoteManifest& catalog) {
    for (const auto& s : catalog.models) put(s);
  }
  TempDir tmp_;
  ScopedEnv env_;
};

TEST_F(ModelsFolder, EntryStatusOfAMissingFile) {
  const catalog::ModelFileSpec s = spec("video_vae", "v.safetensors");
  const ModelEntryStatus e = model_entry_status(models(), s);
  EXPECT_FALSE(e.installed);
  EXPECT_EQ(e.installed_bytes, 0u);
  EXPECT_EQ(e.partial_bytes, 0u);
  EXPECT_EQ(e.local_path, (models() / "vae" / "v.safetensors").string());
  // The download address is not a field of the spec: it is put together from the repository and
  // the path in it. The local path is spliced into the expected text because the temporary folder
  // is not known beforehand.
  EXPECT_EQ(json::to_compact(e),
            R"({"id":"video_vae","displayName":"Name of video_vae","category":"vae",)"
            R"("subfolder":"vae","filename":"v.safetensors","hfRepo":"owner/repo",)"
            R"("hfPath":"dir/v.safetensors",)"
            R"("downloadUrl":"https://huggingface.co/owner/repo/resolve/main/dir/v.safetensors",)"
            R"("approxSizeMb":10,"installed":false,"installedBytes":0,"partialBytes":0,)"
            R"("localPath":")" +
                e.local_path + R"("})");
}

TEST_F(ModelsFolder, InstalledFromOneMillionBytes) {
  const catalog::ModelFileSpec s = spec("video_vae", "v.safetensors");
  // The limit is a decimal million bytes and not 1 MiB, and it belongs to the installed side: one
  // byte less does not count.
  put(s, 999'999);
  EXPECT_FALSE(model_entry_status(models(), s).installed);
  put(s, 1'000'000);
  EXPECT_TRUE(model_entry_status(models(), s).installed);
  EXPECT_EQ(model_entry_status(models(), s).installed_bytes, 1'000'000u);
}

TEST_F(ModelsFolder, PartialBytesFromTheRecordElseThePartFile) {
  const catalog::ModelFileSpec s = spec("video_vae", "v.safetensors");
  const fs::path part = partial_file_path(models(), s);
  EXPECT_EQ(part, models() / "vae" / "v.safetensors.part");
  sparse_file(part, 5 * MiB);
  // Without a record, the length of the part file stands for the progress.
  EXPECT_EQ(model_entry_status(models(), s).partial_bytes, 5 * MiB);

  const fs::path record = models() / "vae" / "v.safetensors.part.meta.json";
  // 40 MiB in chunks of 16 MiB gives lengths of 16, 16 and 8. The last flag alone therefore means
  // 8 MiB, and the 5 MiB length of the part file is ignored while the record can be read.
  ASSERT_TRUE(save_chunk_resume_meta(record, {40 * MiB, 16 * MiB, {false, false, true}}));
  EXPECT_EQ(model_entry_status(models(), s).partial_bytes, 8 * MiB);  // only up to the total

  // An installed file with leftovers reports both figures.
  put(s, 2'000'000);
  const auto e = model_entry_status(models(), s);
  EXPECT_TRUE(e.installed);
  EXPECT_EQ(e.partial_bytes, 8 * MiB);

  // A record that does not parse is passed over, and the length of the part file counts again. The
  // temporary stream closes at the end of this statement, so the text is on disk before the next
  // read.
  std::ofstream(record) << "{broken";
  EXPECT_EQ(model_entry_status(models(), s).partial_bytes, 5 * MiB);
}

TEST_F(ModelsFolder, FeatureReadinessArithmetic) {
  catalog::RemoteManifest c;
  c.models = {spec("a", "a.bin", 100), spec("b", "b.bin", 1),
              spec("l", "l.bin", 5, {}, "lora", "loras")};
  // The id nothing has no spec in this catalogue, so the feature named empty ends up without a
  // model.
  c.features = {{"f", {"a", "nothing", "b", "l"}}, {"empty", {"nothing"}}};

  sparse_file(partial_file_path(models(), c.models[0]), 60 * MiB);
  FeatureReadiness r = feature_readiness(c, "f", catalog::QuantVariant::Int4, models(), 100);
  EXPECT_EQ(r.feature_key, "f");
  ASSERT_EQ(r.models.size(), 3u);  // the id without a spec is left out
  EXPECT_EQ(r.missing_count, 3u);
  // The part file covers 60 of the 100 MB of a, which leaves 40. The other two add their full 1
  // and 5, since the missing LoRA counts here as well.
  EXPECT_EQ(r.missing_approx_mb, 40u + 1u + 5u);
  EXPECT_FALSE(r.ready);
  EXPECT_TRUE(r.has_enough_disk_space);

  // 200 MiB fetched of 100 leaves nothing to fetch for a, and just 1 + 5 remain. A plain unsigned
  // subtraction would wrap to a huge number here.
  sparse_file(partial_file_path(models(), c.models[0]), 200 * MiB);  // beyond the size
  EXPECT_EQ(feature_readiness(c, "f", catalog::QuantVariant::Int4, models(), 100).missing_approx_mb,
            6u);

  for (const auto& s : c.models) put(s);
  // With nothing missing, even a free space of 0 is enough.
  r = feature_readiness(c, "f", catalog::QuantVariant::Int4, models(), 0);
  EXPECT_TRUE(r.ready);
  EXPECT_EQ(r.missing_count, 0u);
  EXPECT_TRUE(r.has_enough_disk_space);

  // A feature without models is not ready although nothing is missing, so a missing count of 0
  // must not be taken for readiness. An unknown feature key behaves the same way and is not an
  // error.
  const FeatureReadiness none =
      feature_readiness(c, "empty", catalog::QuantVariant::Int4, models(), 0);
  EXPECT_FALSE(none.ready);
  EXPECT_TRUE(none.models.empty());
  const FeatureReadiness unknown =
      feature_readiness(c, "nope", catalog::QuantVariant::Int4, models(), 0);
  EXPECT_FALSE(unknown.ready);
  EXPECT_EQ(unknown.missing_count, 0u);
  EXPECT_EQ(unknown.missing_approx_mb, 0u);
  EXPECT_TRUE(unknown.has_enough_disk_space);
  EXPECT_EQ(json::to_compact(unknown),
            R"({"featureKey":"nope","ready":false,"missingCount":0,"missingApproxMb":0,)"
            R"("hasEnoughDiskSpace":true,"models":[]})");
}

TEST_F(ModelsFolder, DiskRule) {
  struct Case {
    std::uint64_t missing_mb;
    std::uint64_t needs_gb;
  };
  // The need is the missing MB rounded up to units of 1024, plus 2 GB in reserve: 1 and 1024 both
  // need 1 + 2, and 1025 needs 2 + 2. The first case has a missing file of size 0, so the reserve
  // still applies, unlike when no file is missing. The checks sit one GB below the need and
  // exactly at it.
  for (const auto& c : {Case{0, 2}, Case{1, 3}, Case{1024, 3}, Case{1025, 4}}) {
    catalog::RemoteManifest cat;
    cat.models = {spec("a", "a.bin", c.missing_mb)};
    cat.features = {{"f", {"a"}}};
    EXPECT_FALSE(feature_readiness(cat, "f", catalog::QuantVariant::Int4, models(), c.needs_gb - 1)
                     .has_enough_disk_space)
        << c.missing_mb;
    EXPECT_TRUE(feature_readiness(cat, "f", catalog::QuantVariant::Int4, models(), c.needs_gb)
                    .has_enough_disk_space)
        << c.missing_mb;
  }
}

TEST_F(ModelsFolder, ReadinessOfTheBuiltInCatalogue) {
  const catalog::RemoteManifest c = catalog::build_embedded_manifest();
  const auto ref2va = feature_readiness(c, "ref2va", catalog::QuantVariant::Int4, models(), 1000);
  ASSERT_EQ(ref2va.models.size(), 5u);
  EXPECT_EQ(ref2va.missing_count, 5u);
  // One figure per file, 29167 MB together. A change to these sizes in the embedded catalogue has
  // to be repeated here.
  EXPECT_EQ(ref2va.missing_approx_mb, 14043u + 1550 + 480 + 11228 + 1866);
  EXPECT_FALSE(feature_ready_any_quant(c, models(), "ref2va"));

  // The nvfp4 set on disk: ready for nvfp4 only, and so ready for some quant.
  for (const char* id :
       {"text_encoder", "video_vae", "audio_vae", "dit_ref2va", "lora_ref2va_pika"}) {
    // The same id can stand for different files, so the quant passed here decides which one is put
    // on disk.
    put(*catalog::find_model_spec(c, id, catalog::QuantVariant::Nvfp4));
  }
  EXPECT_TRUE(feature_readiness(c, "ref2va", catalog::QuantVariant::Nvfp4, models(), 0).ready);
  // The same five ids are asked for, but the int4 set includes files that were not put there. That
  // is why a check of one quant alone could call a usable feature missing.
  EXPECT_FALSE(feature_readiness(c, "ref2va", catalog::QuantVariant::Int4, models(), 0).ready);
  EXPECT_TRUE(feature_ready_any_quant(c, models(), "ref2va"));
  EXPECT_FALSE(feature_ready_any_quant(c, models(), "fl2va"));

  const auto ideogram =
      feature_readiness(c, "ideogram_image", catalog::QuantVariant::Int4, models(), 0);
  ASSERT_EQ(ideogram.models.size(), 3u);
  EXPECT_EQ(ideogram.models[0].filename, "ideogram_4.6_int8_convrot.safetensors");
}

TEST_F(ModelsFolder, OverviewOfTheBuiltInCatalogue) {
  const catalog::RemoteManifest c = catalog::build_embedded_manifest();
  put_all(c);
  // The caller measures the storage and passes it in, as it does with the token flag. The overview
  // takes over both.
  const ModelsOverview o = build_models_overview(c, catalog::QuantVariant::Nvfp4, models(), true,
                                                 storage_breakdown_with_disk(models(), 10, 20));
  EXPECT_EQ(o.active_quant, catalog::QuantVariant::Nvfp4);
  EXPECT_TRUE(o.has_hf_token);
  ASSERT_EQ(o.features.size(), 5u);
  const char* keys[] = {"ref2va", "fl2va", "h3_image", "upscale", "ideogram_image"};
  for (std::size_t i = 0; i < 5; ++i) {
    // The features come in this fixed order, which the next test relies on when it picks one by
    // its index.
    EXPECT_EQ(o.features[i].feature_key, keys[i]);
    EXPECT_TRUE(o.features[i].ready) << keys[i];
  }
  // Every file but the four int4 ones, in catalogue order.
  ASSERT_EQ(o.all_models.size(), 18u);
  EXPECT_EQ(o.all_models[0].filename, "qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors");
  EXPECT_EQ(o.all_models[4].filename, "minimax-h3-ref2va-nvfp4.safetensors");
  EXPECT_EQ(o.storage.models_dir, models().string());
  // put_all wrote the files of both quants, and the storage figure counts what lies in the folder.
  // The list of models above leaves out the int4 files.
  EXPECT_EQ(o.storage.diffusion_models_bytes, 8 * kInstalledMinBytes);
  const std::string text = json::to_compact(o);
  // The text is checked at both ends only, because the middle holds paths in the temporary folder.
  EXPECT_TRUE(text.starts_with(R"({"activeQuant":"nvfp4","features":[{"featureKey":"ref2va",)"))
      << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with(R"(,"hasHfToken":true})"));
}

TEST_F(ModelsFolder, OverviewKeepsTheFirstFileOfEachName) {
  catalog::RemoteManifest c;
  // The first two specs share a file name but not a subfolder, and the name alone decides, so b is
  // dropped. The third belongs to int4 while nvfp4 is active, which leaves one entry.
  c.models = {spec("a", "same.bin"), spec("b", "same.bin", 10, {}, "dit", "diffusion_models"),
              spec("c", "int4.bin", 10, catalog::QuantVariant::Int4)};
  c.features = {{"upscale", {"b"}}};
  const ModelsOverview o =
      build_models_overview(c, catalog::QuantVariant::Nvfp4, models(), false, StorageBreakdown{});
  ASSERT_EQ(o.all_models.size(), 1u);
  EXPECT_EQ(o.all_models[0].id, "a");
  // Index 3 is upscale even though this catalogue defines no other feature: the list of features
  // is fixed and does not come from the catalogue.
  ASSERT_EQ(o.features[3].models.size(), 1u);  // still listed by its feature
  EXPECT_EQ(o.features[3].models[0].id, "b");
}

TEST_F(ModelsFolder, SubfoldersCreatedInOrder) {
  ASSERT_TRUE(ensure_model_subfolders(models()).has_value());
  for (const char* sub : {"diffusion_models", "text_encoders", "vae", "loras", "refmods"}) {
    EXPECT_TRUE(fs::is_directory(models() / sub)) << sub;
  }
  EXPECT_TRUE(ensure_model_subfolders(models()).has_value());  // existing ones are fine

  const fs::path other = tmp_.path() / "other";
  sparse_file(other / "vae", 1);  // a file where a folder must go
  auto failed = ensure_model_subfolders(other);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed creating subfolder vae: ")) << failed.error();
  // The folders are made in the order listed above, and the first failure stops the work. What
  // came before vae stays in place, and loras after it is not reached.
  EXPECT_TRUE(fs::is_directory(other / "text_encoders"));
  EXPECT_FALSE(fs::exists(other / "loras"));
}

TEST(ActiveQuant, OverrideElseGpu) {
  EXPECT_EQ(choose_active_quant(std::nullopt, 0), catalog::QuantVariant::Int4);
  EXPECT_EQ(choose_active_quant(std::nullopt, 11), catalog::QuantVariant::Int4);
  // Without an override the choice changes between 11 and 12. With one, the number has no say, as
  // the next two lines show in both directions.
  EXPECT_EQ(choose_active_quant(std::nullopt, 12), catalog::QuantVariant::Nvfp4);
  EXPECT_EQ(choose_active_quant(catalog::QuantVariant::Int4, 12), catalog::QuantVariant::Int4);
  EXPECT_EQ(choose_active_quant(catalog::QuantVariant::Nvfp4, 0), catalog::QuantVariant::Nvfp4);
}

TEST(QuantVariantJson, FormsAndRefusals) {
  EXPECT_EQ(json::to_compact(catalog::QuantVariant::Nvfp4), R"("nvfp4")");
  EXPECT_EQ(json::from_text<catalog::QuantVariant>(R"("int4")"), catalog::QuantVariant::Int4);
  // A variant may also be written as an object with its name as the key and null as the value.
  // Writing uses the plain string.
  EXPECT_EQ(json::from_text<catalog::QuantVariant>(R"({"nvfp4": null})"),
            catalog::QuantVariant::Nvfp4);
  auto upper = json::from_text<catalog::QuantVariant>(R"("NVFP4")");
  ASSERT_FALSE(upper.has_value());
  EXPECT_TRUE(upper.error().starts_with("unknown variant `NVFP4`, expected `int4` or `nvfp4`"))
      << upper.error();
  auto none = json::from_text<std::optional<catalog::QuantVariant>>("null");
  // There are two layers here: the outer one says that the text was read, the inner one is the
  // empty optional that null stands for.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST(RenderChecks, MissingCoreFilesAndTheirTexts) {
  std::vector<ModelEntryStatus> entries(4);
  entries[0].category = "dit";
  entries[1].category = "lora";  // a missing LoRA never blocks
  entries[2].category = "vae";
  entries[2].installed = true;
  // The exemption goes by the exact lower-case category, so this entry does block. Entries start
  // out as not installed, which leaves the first and this one as missing.
  entries[3].category = "Lora";
  entries[0].id = "first";
  const auto missing = missing_core_entries(entries);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].id, "first");
  EXPECT_EQ(missing[1].category, "Lora");

  // No missing file means no refusal, although the last argument is false.
  EXPECT_EQ(render_models_refusal("ref2va", false, 0, false), std::nullopt);
  // The last argument is false again, but for a feature that is not Ideogram it does not change
  // the text.
  EXPECT_EQ(render_models_refusal("ref2va", false, 2, false),
            "Missing 2 required core model file(s) for ref2va. Please download them in Model "
            "Manager first.");
  EXPECT_EQ(render_models_refusal("ideogram_image", true, 3, true),
            "IDEOGRAM_MODELS_MISSING: 3 Ideogram 4.6 file(s) are not downloaded yet. Open "
            "Zorvane > Image > Ideogram 4.6 and download them.");
  // Here a file is missing and the licence is not accepted, and the licence text wins. Its files
  // cannot be fetched before that step, because ensure_license_accepted would refuse them.
  EXPECT_EQ(render_models_refusal("ideogram_image", true, 1, false),
            "IDEOGRAM_LICENSE_REQUIRED: open Zorvane > Image > Ideogram 4.6 and accept the "
            "licence there, then download the files. This cannot be done from MCP.");
}

}  // namespace
}  // namespace zorvane::models
