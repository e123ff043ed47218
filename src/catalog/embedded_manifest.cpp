/*
 * Assembles a complete RemoteManifest from constants, without reading a file or parsing JSON.
 * build_embedded_manifest calls one helper for each engine, one for the model rows and one for the
 * features, and keeps no state between calls. The parts are tied together by text: a feature lists
 * model ids, and find_model_spec later turns an id and a quantisation into one row. An id must
 * therefore be spelled the same in both tables, and the order of the rows counts wherever several
 * could match.
 */
#include "catalog/embedded_manifest.h"

namespace zorvane::catalog {
namespace {

// Files the catalogue publishes a SHA-256 for. The release process writes
// the digest of each published file here; until then the file is taken
// without a digest check, as an absent digest means.
const std::optional<std::string> kReleaseDigest = std::nullopt;

// Ends in a slash because the archive name is appended directly. The version in this address and
// the one in pellum_artifact are separate literals, so they have to change together.
constexpr std::string_view kPellumRelease =
    "https://github.com/ostrelle-ai/pellum/releases/download/v0.5.25/";

// The variant becomes the last part of the archive name: "cu128" gives
// pellum-linux-x86_64-cu128.zip. The tag must match the published file exactly, as nothing here
// checks that the address exists.
std::string pellum_archive(std::string_view variant) {
  return std::string(kPellumRelease) + "pellum-linux-x86_64-" + std::string(variant) + ".zip";
}

EngineArtifact pellum_artifact() {
  EngineArtifact a;
  a.version = "0.5.25";
  a.compatible_app_range = ">=0.1.0, <2.0.0";
  a.url = pellum_archive("cu128");  // unused while variants exist
  a.sha256 = kReleaseDigest;
  a.binary_rel_path = "pellum";
  // Each row pairs a tag with the address built from that same tag, so the two must agree within a
  // row. The cu128 row has the same address as the url set above.
  a.variants = {
      {"cu134", pellum_archive("cu134"), kReleaseDigest, 13},
      {"cu128", pellum_archive("cu128"), kReleaseDigest, 12},
  };
  return a;
}

// No managed ffmpeg build is published for Linux: the system's ffmpeg (the
// distribution's package, found on PATH) is the one used. A release
// manifest that offers a Linux build fills in the version and address.
EngineArtifact ffmpeg_artifact() {
  // Only the range and the binary's name are set; the version, url, digest and variants keep the
  // values a new EngineArtifact starts with.
  EngineArtifact a;
  a.compatible_app_range = ">=0.1.0, <2.0.0";
  a.binary_rel_path = "ffmpeg";
  return a;
}

// Columns are matched to the fields of ModelFileSpec by position, so a new field there shifts
// them. An id may repeat once for each quantisation: "dit_ref2va" is row 6 for Int4 and row 9 for
// Nvfp4, while "video_vae" has only row 3, without a quantisation, which serves both. The
// subfolder cannot be taken from the repository path: row 6 lies under dit/ there but names
// diffusion_models here. Both nullopt and kReleaseDigest in the last column mean an absent digest.
std::vector<ModelFileSpec> model_files() {
  // id, display name, category, subfolder, file name, quantisation,
  // hub repository, path in the repository, approximate MB, digest.
  // clang-format off
  return {
      {"text_encoder", "Qwen3-VL 32B Text Encoder (INT4 Universal)", "text_encoder", "text_encoders", "qwen3vl_32b_minimax_h3_int4.safetensors", catalog::QuantVariant::Int4, "ostrelle-ai/MiniMax-H3-INT4", "text_encoders/qwen3vl_32b_minimax_h3_int4.safetensors", 14043, std::nullopt},  // 1
      {"text_encoder", "Qwen3-VL 32B Text Encoder (NVFP4-AWQ Blackwell)", "text_encoder", "text_encoders", "qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors", catalog::QuantVariant::Nvfp4, "Comfy-Org/MiniMax-H3", "text_encoders/qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors", 14963, std::nullopt},  // 2
      {"video_vae", "MiniMax-H3 Video VAE (INT8 ConvRot)", "vae", "vae", "minimax_h3_video_vae_int8_convrot.safetensors", std::nullopt, "Comfy-Org/MiniMax-H3", "vae/minimax_h3_video_vae_int8_convrot.safetensors", 1550, std::nullopt},  // 3
      {"audio_vae", "MiniMax-H3 BigVGAN Audio VAE (FP32 Stereo)", "vae", "vae", "minimax_h3_audio_vae_fp32.safetensors", std::nullopt, "Comfy-Org/MiniMax-H3", "vae/minimax_h3_audio_vae_fp32.safetensors", 480, std::nullopt},  // 4
      {"image_vae", "Quenby 2D Image VAE (FP16 — up to 16.8 MP)", "vae", "vae", "quenby_h3_image_vae_fp16.safetensors", std::nullopt, "quenby/quenby_h3_image_vae", "quenby_h3_image_vae_fp16.safetensors", 1137, std::nullopt},  // 5
      {"dit_ref2va", "MiniMax-H3 Ref2VA Video+Audio (INT4)", "dit", "diffusion_models", "minimax-h3-ref2va-int4.safetensors", catalog::QuantVariant::Int4, "ostrelle-ai/MiniMax-H3-INT4", "dit/minimax-h3-ref2va-int4.safetensors", 11228, std::nullopt},  // 6
      {"dit_fl2va", "MiniMax-H3 FL2VA First-Last Frame (INT4)", "dit", "diffusion_models", "minimax-h3-fl2va-int4.safetensors", catalog::QuantVariant::Int4, "ostrelle-ai/MiniMax-H3-INT4", "dit/minimax-h3-fl2va-int4.safetensors", 11231, std::nullopt},  // 7
      {"dit_h3_image", "MiniMax-H3 High-Res Image (INT4)", "dit", "diffusion_models", "minimax-h3-image-int4.safetensors", catalog::QuantVariant::Int4, "ostrelle-ai/MiniMax-H3-INT4", "dit/minimax-h3-image-int4.safetensors", 11239, std::nullopt},  // 8
      {"dit_ref2va", "MiniMax-H3 Ref2VA Video+Audio (NVFP4 Blackwell)", "dit", "diffusion_models", "minimax-h3-ref2va-nvfp4.safetensors", catalog::QuantVariant::Nvfp4, "ostrelle-ai/MiniMax-H3-NVFP4", "dit/minimax-h3-ref2va-nvfp4.safetensors", 12233, std::nullopt},  // 9
      {"dit_fl2va", "MiniMax-H3 FL2VA First-Last Frame (NVFP4 Blackwell)", "dit", "diffusion_models", "minimax-h3-fl2va-nvfp4.safetensors", catalog::QuantVariant::Nvfp4, "ostrelle-ai/MiniMax-H3-NVFP4", "dit/minimax-h3-fl2va-nvfp4.safetensors", 12236, std::nullopt},  // 10
      {"dit_h3_image", "MiniMax-H3 High-Res Image (NVFP4 Blackwell)", "dit", "diffusion_models", "minimax-h3-image-nvfp4.safetensors", catalog::QuantVariant::Nvfp4, "ostrelle-ai/MiniMax-H3-NVFP4", "dit/minimax-h3-image-nvfp4.safetensors", 12244, std::nullopt},  // 11
      {"lora_ref2va_pika", "Official Ref2VA 6-Step Turbo LoRA (Pika Flex)", "lora", "loras", "pika_h3_flex_ref2va_v1_bf16.safetensors", std::nullopt, "Comfy-Org/MiniMax-H3", "loras/pika_h3_flex_ref2va_v1_bf16.safetensors", 1866, std::nullopt},  // 12
      {"lora_ref2va_anyflow", "Official Ref2VA 4-Step Turbo LoRA (AnyFlow 2.0 Apache-2.0)", "lora", "loras", "anyflow2_h3_ref2va_33b_4step_bf16.safetensors", std::nullopt, "ostrelle-ai/AnyFlow2-H3-safetensors", "anyflow2_h3_ref2va_33b_4step_bf16.safetensors", 2652, std::nullopt},  // 13
      {"upscaler_relayvsr", "RelayVSR x2 Upscaler (INT8 ConvRot)", "dit", "diffusion_models", "relayvsr_x2_lightx2v_int8_convrot.safetensors", std::nullopt, "Comfy-Org/RelayVSR", "diffusion_models/relayvsr_x2_lightx2v_int8_convrot.safetensors", 4924, kReleaseDigest},  // 14
      {"upscaler_relayvsr_vae", "RelayVSR Flash VAE x2 (FP32)", "vae", "vae", "relayvsr_flash_vae_x2_fp32.safetensors", std::nullopt, "Comfy-Org/RelayVSR", "vae/relayvsr_flash_vae_x2_fp32.safetensors", 122, kReleaseDigest},  // 15
      {"preview_taeh3", "TAEH3 Live Preview Decoder (INT8)", "vae", "vae", "taeh3_decoder_int8.safetensors", std::nullopt, "ostrelle-ai/TAEH3", "taeh3_decoder_int8.safetensors", 10, kReleaseDigest},  // 16
      {"lora_ref2va_charswap", "Character Swap LoRA V1.5 (bellrow-ai, Ref2VA)", "lora", "loras", "h3_character_swap_v1.5.safetensors", std::nullopt, "bellrow-ai/MiniMax-H3-Character-Swap-LoRA", "h3_character_swap_v1.5.safetensors", 148, kReleaseDigest},  // 17
      {"lora_fl2va_turbo", "Official FL2VA 8-Step Turbo LoRA (MiniMax)", "lora", "loras", "minimax_h3_fl2v_turbo_8step_v1.0_comfyui_bf16.safetensors", std::nullopt, "Comfy-Org/MiniMax-H3", "loras/minimax_h3_fl2v_turbo_8step_v1.0_comfyui_bf16.safetensors", 1866, std::nullopt},  // 18
      {"lora_fl2va_anyflow", "Draft FL2VA 4-Step LoRA (AnyFlow 2.0 Apache-2.0)", "lora", "loras", "anyflow2_h3_t2va_33b_4step_bf16.safetensors", std::nullopt, "ostrelle-ai/AnyFlow2-H3-safetensors", "anyflow2_h3_t2va_33b_4step_bf16.safetensors", 2652, std::nullopt},  // 19
      {"ideogram_dit", "Ideogram 4.6 dev DiT (INT8 ConvRot)", "dit", "diffusion_models", "ideogram_4.6_int8_convrot.safetensors", std::nullopt, "Merrowin/Ideogram-4.6-dev-pellum", "diffusion_models/ideogram_4.6_int8_convrot.safetensors", 9144, kReleaseDigest},  // 20
      {"ideogram_text_encoder", "Qwen3-VL 8B Text Encoder for Ideogram (INT8 ConvRot)", "text_encoder", "text_encoders", "qwen3vl_8b_int8_convrot.safetensors", std::nullopt, "Merrowin/Ideogram-4.6-dev-pellum", "text_encoders/qwen3vl_8b_int8_convrot.safetensors", 8918, kReleaseDigest},  // 21
      {"ideogram_vae", "Flux.2 VAE for Ideogram (32-ch)", "vae", "vae", "flux2-vae.safetensors", std::nullopt, "Merrowin/Ideogram-4.6-dev-pellum", "vae/flux2-vae.safetensors", 321, kReleaseDigest},  // 22
  };
  // clang-format on
}

// Maps a feature to the ids of the models it needs, not to files, so one list covers both
// quantisations. With Int4, "ref2va" resolves to rows 1, 3, 4, 6 and 12, about 14043 + 1550 + 480
// + 11228 + 1866 = 29167 MB; with Nvfp4, rows 2 and 9 replace 1 and 6. "text_encoder" is shared by
// three features. The two AnyFlow LoRAs, the character swap LoRA and the preview decoder are in no
// list.
FeatureMap features() {
  return {
      {"ref2va", {"text_encoder", "video_vae", "audio_vae", "dit_ref2va", "lora_ref2va_pika"}},
      {"fl2va", {"text_encoder", "video_vae", "audio_vae", "dit_fl2va", "lora_fl2va_turbo"}},
      {"h3_image", {"text_encoder", "image_vae", "dit_h3_image"}},
      {"ideogram_image", {"ideogram_dit", "ideogram_text_encoder", "ideogram_vae"}},
      {"upscale", {"upscaler_relayvsr", "upscaler_relayvsr_vae"}},
  };
}

}  // namespace

RemoteManifest build_embedded_manifest() {
  RemoteManifest m;
  m.manifest_version = kEmbeddedManifestVersion;
  // This and the next value are two separate version thresholds, stored as text; nothing here
  // compares them.
  m.min_app_version = "0.4.0-rc.1";
  m.force_update_below = "0.2.1";
  m.engines.pellum = pellum_artifact();
  m.engines.ffmpeg = ffmpeg_artifact();
  // Assigned directly, so the rows do not pass through after_read as defined for RemoteManifest.
  // Each must already name a known model subfolder and a plain file name, or a bad row would stay
  // in the catalogue.
  m.models = model_files();
  m.features = features();
  return m;
}

}  // namespace zorvane::catalog
