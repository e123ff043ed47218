/*
 * Pins the catalogue that is compiled into the program by comparing it with literal values. Each
 * test builds its own manifest through build_embedded_manifest, so the tests share no state and
 * can run in any order. The results are then passed to the code that consumes them: the semver and
 * range checks, the engine variant choice, the model lookup by role and quantisation, and the JSON
 * writer and reader. Model positions, the total size and the feature map are repeated here as
 * literals, so a change to the built-in table needs the matching change in these tests.
 */
#include "catalog/embedded_manifest.h"

#include <gtest/gtest.h>

#include "catalog/semver.h"
#include "engine/manager.h"

namespace zorvane::updater {
namespace {

TEST(EmbeddedManifest, HeaderAndEngines) {
  const catalog::RemoteManifest m = catalog::build_embedded_manifest();
  EXPECT_EQ(m.manifest_version, 10u);
  EXPECT_EQ(m.min_app_version, "0.4.0-rc.1");
  EXPECT_EQ(m.force_update_below, "0.2.1");

  // The running version takes this catalogue, is not forced to update and
  // is inside both engines' ranges.
  const catalog::SemVer app = *catalog::parse_semver("0.4.0");
  // Holds because a pre-release ranks below its release: 0.4.0 is above 0.4.0-rc.1. Comparing the
  // two as plain strings would give the opposite answer, as the shorter one is a prefix of the
  // longer.
  EXPECT_GE(app, *catalog::parse_semver(m.min_app_version));
  EXPECT_FALSE(app < *catalog::parse_semver(m.force_update_below));
  for (const auto* a : {&m.engines.pellum, &m.engines.ffmpeg}) {
    EXPECT_EQ(a->compatible_app_range, ">=0.1.0, <2.0.0");
    EXPECT_EQ(engine::check_compatible_app_range("0.4.0", a->compatible_app_range), true);
    EXPECT_TRUE(a->extra_dll_urls.empty());
  }

  const auto& p = m.engines.pellum;
  EXPECT_EQ(p.version, "0.5.25");
  EXPECT_EQ(p.binary_rel_path, "pellum");
  // ASSERT rather than EXPECT, since the lines below index both entries.
  ASSERT_EQ(p.variants.size(), 2u);
  EXPECT_EQ(p.variants[0].id, "cu134");
  EXPECT_EQ(p.variants[0].min_driver_cuda_major, 13u);
  EXPECT_EQ(p.variants[0].url,
            "https://github.com/ostrelle-ai/pellum/releases/download/v0.5.25/"
            "pellum-linux-x86_64-cu134.zip");
  EXPECT_EQ(p.variants[1].id, "cu128");
  EXPECT_EQ(p.variants[1].min_driver_cuda_major, 12u);
  // The artifact's own url and digest repeat the cu128 entry, the one with the lower driver
  // requirement, so code that ignores the variants still gets an archive listed among them.
  EXPECT_EQ(p.url, p.variants[1].url);
  EXPECT_EQ(p.sha256, p.variants[1].sha256);

  // No managed ffmpeg on Linux: the system's package is used.
  const auto& f = m.engines.ffmpeg;
  EXPECT_EQ(f.binary_rel_path, "ffmpeg");
  EXPECT_FALSE(catalog::offers_download(f));
  EXPECT_TRUE(catalog::offers_download(p));
}

TEST(EmbeddedManifest, VariantChoiceByDriverCudaMajor) {
  const auto pellum = catalog::build_embedded_manifest().engines.pellum;
  // An empty major stands for a driver whose CUDA version is not known; variant is the tail
  // expected in the archive name.
  struct Case {
    std::optional<std::uint32_t> major;
    const char* variant;
  };
  // Majors 13 and 14 both reach cu134, whose minimum is 13, and 12 reaches only cu128. Major 11
  // meets neither minimum and an absent major can't be compared, yet both still get cu128 instead
  // of an error.
  for (const auto& c : {Case{13, "cu134"}, Case{14, "cu134"}, Case{12, "cu128"}, Case{11, "cu128"},
                        Case{std::nullopt, "cu128"}}) {
    EXPECT_TRUE(engine::select_engine_variant(pellum, c.major)
                    .url.ends_with(std::string(c.variant) + ".zip"))
        << (c.major ? std::to_string(*c.major) : "none");
  }
  // Without variants the artifact's own archive.
  catalog::EngineArtifact ffmpeg;
  // A default-built artifact has no variants, so even major 13, enough for cu134 above, has
  // nothing to choose from.
  ffmpeg.url = "https://releases.example/ffmpeg-linux.zip";
  EXPECT_EQ(engine::select_engine_variant(ffmpeg, 13).url, ffmpeg.url);
}

TEST(EmbeddedManifest, ModelsInOrderAndSafe) {
  const catalog::RemoteManifest m = catalog::build_embedded_manifest();
  // An id names a role and not a single file, so it repeats where a role comes in two
  // quantisations: text_encoder at 0 and 1, the dit roles at 5 to 7 and again at 8 to 10.
  // QuantisationLookups refers to entries by these positions, so inserting a row shifts the
  // indices there too.
  const std::vector<std::string> ids = {"text_encoder",
                                        "text_encoder",
                                        "video_vae",
                                        "audio_vae",
                                        "image_vae",
                                        "dit_ref2va",
                                        "dit_fl2va",
                                        "dit_h3_image",
                                        "dit_ref2va",
                                        "dit_fl2va",
                                        "dit_h3_image",
                                        "lora_ref2va_pika",
                                        "lora_ref2va_anyflow",
                                        "upscaler_relayvsr",
                                        "upscaler_relayvsr_vae",
                                        "preview_taeh3",
                                        "lora_ref2va_charswap",
                                        "lora_fl2va_turbo",
                                        "lora_fl2va_anyflow",
                                        "ideogram_dit",
                                        "ideogram_text_encoder",
                                        "ideogram_vae"};
  // Stops here on a mismatch, because the loop indexes both lists with the same counter.
  ASSERT_EQ(m.models.size(), ids.size());
  std::uint64_t total_mb = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(m.models[i].id, ids[i]) << i;
    EXPECT_TRUE(catalog::validate_model_file_spec(m.models[i]).has_value()) << m.models[i].filename;
    // Digests come with the release process; until then none is checked.
    EXPECT_EQ(m.models[i].sha256, std::nullopt);
    total_mb += m.models[i].approx_size_mb;
  }
  // Only the sum is compared, so a failure tells that some size changed but not in which row.
  EXPECT_EQ(total_mb, 135207u);  // the sizes of the table, summed

  const auto& image_vae = m.models[4];
  EXPECT_EQ(image_vae.display_name, "Quenby 2D Image VAE (FP16 — up to 16.8 MP)");
  EXPECT_EQ(image_vae.hf_repo, "quenby/quenby_h3_image_vae");
  EXPECT_EQ(image_vae.hf_path, "quenby_h3_image_vae_fp16.safetensors");
  // The first of the two dit_ref2va entries. Its hf_path starts with dit/ while its subfolder is
  // diffusion_models, so one can't be derived from the other.
  const auto& dit = m.models[5];
  EXPECT_EQ(dit.subfolder, "diffusion_models");
  EXPECT_EQ(dit.hf_path, "dit/minimax-h3-ref2va-int4.safetensors");
  EXPECT_EQ(dit.quant_variant, catalog::QuantVariant::Int4);
}

TEST(EmbeddedManifest, QuantisationLookups) {
  const catalog::RemoteManifest m = catalog::build_embedded_manifest();
  // Comparing addresses shows that the lookup returns a pointer into m.models and not a copy. Such
  // a pointer is valid only while m lives and its model list is left unchanged.
  EXPECT_EQ(catalog::find_model_spec(m, "text_encoder", catalog::QuantVariant::Nvfp4),
            &m.models[1]);
  EXPECT_EQ(catalog::find_model_spec(m, "text_encoder", catalog::QuantVariant::Int4), &m.models[0]);
  // video_vae has a single entry, so both quantisations resolve to index 2. dit_h3_image has two,
  // and Nvfp4 has to pass over index 7 to reach index 10.
  EXPECT_EQ(catalog::find_model_spec(m, "video_vae", catalog::QuantVariant::Int4), &m.models[2]);
  EXPECT_EQ(catalog::find_model_spec(m, "video_vae", catalog::QuantVariant::Nvfp4), &m.models[2]);
  EXPECT_EQ(catalog::find_model_spec(m, "dit_h3_image", catalog::QuantVariant::Nvfp4),
            &m.models[10]);
  EXPECT_EQ(catalog::find_model_spec(m, "nothing", catalog::QuantVariant::Int4), nullptr);
  EXPECT_EQ(catalog::find_model_spec(m, "Video_vae", catalog::QuantVariant::Int4), nullptr);

  // With only an int4 entry of a role, nvfp4 falls back to it.
  catalog::RemoteManifest only_int4 = m;
  // Erases from a copy, which leaves the Int4 text encoder as the role's only entry.
  std::erase_if(only_int4.models, [](const catalog::ModelFileSpec& s) {
    return s.id == "text_encoder" && s.quant_variant == catalog::QuantVariant::Nvfp4;
  });
  EXPECT_EQ(
      catalog::find_model_spec(only_int4, "text_encoder", catalog::QuantVariant::Nvfp4)->filename,
      "qwen3vl_32b_minimax_h3_int4.safetensors");
}

TEST(EmbeddedManifest, Features) {
  const catalog::RemoteManifest m = catalog::build_embedded_manifest();
  const catalog::FeatureMap expected = {
      {"ref2va", {"text_encoder", "video_vae", "audio_vae", "dit_ref2va", "lora_ref2va_pika"}},
      {"fl2va", {"text_encoder", "video_vae", "audio_vae", "dit_fl2va", "lora_fl2va_turbo"}},
      {"h3_image", {"text_encoder", "image_vae", "dit_h3_image"}},
      {"ideogram_image", {"ideogram_dit", "ideogram_text_encoder", "ideogram_vae"}},
      {"upscale", {"upscaler_relayvsr", "upscaler_relayvsr_vae"}},
  };
  EXPECT_EQ(m.features, expected);
  // Roles are plain strings with nothing tying them to model ids, so a misspelt one would show up
  // only as a failed lookup. Both quantisations are tried for each role; audio_vae, for example,
  // has one entry that must serve both.
  for (const auto& [key, roles] : m.features) {
    for (const auto& role : roles) {
      EXPECT_NE(catalog::find_model_spec(m, role, catalog::QuantVariant::Int4), nullptr)
          << key << " " << role;
      EXPECT_NE(catalog::find_model_spec(m, role, catalog::QuantVariant::Nvfp4), nullptr)
          << key << " " << role;
    }
  }
}

TEST(EmbeddedManifest, EveryCallGivesAFreshCopy) {
  catalog::RemoteManifest first = catalog::build_embedded_manifest();
  // Damages the first result before the second is built, so a change that leaked into later calls
  // would show in the count or the version.
  first.models.clear();
  first.engines.pellum.version = "changed";
  const catalog::RemoteManifest second = catalog::build_embedded_manifest();
  EXPECT_EQ(second.models.size(), 22u);
  EXPECT_EQ(second.engines.pellum.version, "0.5.25");
  // Its written form reads back as the same catalogue.
  auto reread = catalog::parse_remote_manifest(json::to_compact(second));
  ASSERT_TRUE(reread.has_value()) << reread.error();
  // Compared with second, since first was altered above.
  EXPECT_EQ(*reread, second);
}

}  // namespace
}  // namespace zorvane::updater
