// studio-layout STUDIO ENGINE: lays out a studio in the folder STUDIO for
// trying the program without a GPU or downloads: ENGINE (the stand-in
// engine) installed as the active engine build in STUDIO/engines, a
// stand-in for every model file of the built-in catalogue and for the
// upscale weights in STUDIO/models (sparse files of the size a file counts
// as installed from), STUDIO/outputs, and settings that point at them with
// the set-up done and live preview on, saved where the program looks for
// them ($XDG_DATA_HOME).
#include <cstdio>
#include <filesystem>
#include <string>

#include "catalog/embedded_manifest.h"
#include "config/settings_file.h"
#include "engine/manager.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvane;

constexpr const char* kEngineVersion = "0.5.25";

int failed(const std::string& what) {
  std::fprintf(stderr, "studio-layout: %s\n", what.c_str());
  return 1;
}

bool put_model_file(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  if (!fs::exists(path, ec)) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
  }
  fs::resize_file(path, 2'000'000, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return failed("usage: studio-layout STUDIO ENGINE");
  const fs::path studio = fs::absolute(argv[1]), standin = argv[2];
  const fs::path engines = studio / "engines", models = studio / "models",
                 outputs = studio / "outputs";
  std::error_code ec;

  const auto build = engine::engine_build_dir(engines, "pellum", kEngineVersion);
  if (!build) return failed("no engine build folder");
  fs::create_directories(*build, ec);
  fs::copy_file(standin, *build / "pellum", fs::copy_options::overwrite_existing, ec);
  if (ec) return failed("copying the engine: " + ec.message());
  engine::EngineRegistryState registry;
  registry.active_pellum_version = kEngineVersion;
  if (auto saved = engine::write_active_engines(engines, registry); !saved)
    return failed(saved.error());

  for (const auto& spec : catalog::build_embedded_manifest().models)
    if (!put_model_file(models / spec.subfolder / spec.filename))
      return failed("cannot write " + (models / spec.subfolder / spec.filename).string());
  for (const char* upscale : {"diffusion_models/relayvsr_x2_lightx2v_int8_convrot.safetensors",
                              "vae/relayvsr_flash_vae_x2_fp32.safetensors"})
    if (!put_model_file(models / upscale)) return failed(std::string("cannot write ") + upscale);
  fs::create_directories(outputs, ec);

  config::AppSettings settings = config::default_settings();
  settings.engines_dir = engines;
  settings.models_dir = models;
  settings.outputs_dir = outputs;
  settings.setup_completed = true;
  // Off by default for real users; a studio to try shows what a render
  // looks like while it runs.
  settings.live_preview = true;
  if (auto saved = config::save_settings(config::settings_file_path(), settings); !saved)
    return failed(saved.error());
  std::printf("studio laid out in %s\n", studio.c_str());
  return 0;
}
