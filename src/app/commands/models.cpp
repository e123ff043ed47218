// The model manager's commands: the overview, downloads, licences, LoRAs,
// file deletion and the hub token. Each body asks the new-work gate where
// it must, copies the models folder and the catalogue under the shared
// locks (settings first, the catalogue inside), and hands the work to the
// download manager or the file services. accept_model_license is reached
// from the window only: the agent server has no way to it.

#include <fmt/format.h>

#include <algorithm>

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "base/logging.h"
#include "downloads/download_manager.h"
#include "models/hub.h"
#include "models/licenses.h"
#include "models/local_files.h"
#include "models/resolver.h"
#include "platform/known_folders.h"
#include "system/gpu_probe.h"

namespace zorvane::app {
namespace {

namespace fs = std::filesystem;

// A snapshot by value. Once it is taken, GPU detection, the licence check and the download call
// run without either lock, and a settings change made meanwhile does not alter the folder this
// command uses.
struct ModelsCopy {
  fs::path models_dir;
  catalog::RemoteManifest catalog;
};

// Both guards live until the copy is built, so the folder and the catalogue belong to the same
// moment. Code that needs both locks must take them in this order; the reverse order could leave
// two threads each waiting for the lock the other holds.
Result<ModelsCopy> copy_models_and_catalog(const AppState& state) {
  auto settings = ZTRY(state.settings->lock());
  auto catalog = ZTRY(state.catalog->lock());
  return ModelsCopy{settings->models_dir, *catalog};
}

Result<fs::path> copy_models_dir(const AppState& state) {
  // The lock lasts for this statement only; the caller gets its own path and can do slow file work
  // with it.
  return ZTRY(state.settings->lock())->models_dir;
}

// An override wins outright and the GPU is not probed at all. Without one, the probe runs on each
// call and its compute_major decides, so call this after the locks are released.
catalog::QuantVariant active_quant(std::optional<catalog::QuantVariant> override_quant) {
  if (override_quant) return *override_quant;
  return models::choose_active_quant(std::nullopt, system::detect_gpu().compute_major);
}

// Ideogram's files wait for its licence; once it is accepted its texts are
// written beside the models (again), so a moved folder gets them too.
Status ideogram_licence_guard(const std::vector<std::string>& ids, const fs::path& models_dir) {
  // One licensed id is enough to require acceptance for the whole list. With none, or with an
  // empty list, the guard succeeds without looking up the acceptance or touching the models
  // folder.
  if (std::ranges::none_of(
          ids, [](const std::string& id) { return models::is_ideogram_licensed_role(id); }))
    return {};
  // A missing acceptance ends the guard with an error, and both download commands pass that on
  // before they reach the download manager. Acceptance is looked up in the data folder, not in the
  // models folder, so moving the models does not lose it.
  ZTRY_VOID(models::ensure_license_accepted(
      ids, models::ideogram_licence_accepted(platform::data_folder())));
  // A failed copy is only logged: the licence is already accepted, so the download still goes
  // ahead.
  if (auto copied = models::write_license_copies(models_dir); !copied)
    base::logging::get("models")->warn("could not copy the Ideogram licence beside the models: {}",
                                       copied.error());
  return {};
}

// Shared end of both download commands: an error from the download manager is returned as the
// command's error, otherwise the progress records become the JSON answer.
Result<std::string> download_answer(
    const Result<std::vector<downloads::DownloadProgress>>& records) {
  return json_answer(ZTRY(records));
}

Result<std::string> get_models_overview(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto quant_override = ZTRY(c.args().optional<catalog::QuantVariant>("quantOverride"));
  ModelsCopy copy = ZTRY(copy_models_and_catalog(*state));
  const catalog::QuantVariant quant = active_quant(quant_override);
  // Only the presence of a token is passed on, so the token itself cannot end up in the overview
  // sent to the page.
  const bool has_token = models::read_hf_token(*state->credentials).has_value();
  return json_answer(
      models::build_models_overview(copy.catalog, quant, copy.models_dir, has_token));
}

Result<std::string> download_single_model(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto filename = ZTRY(c.args().text("filename"));
  // Asked before the locks are taken and before any lookup, so a refused request does no further
  // work.
  ZTRY_VOID(handles::check_new_work_allowed(state->work_gate));
  ModelsCopy copy = ZTRY(copy_models_and_catalog(*state));
  // The match is exact and the first entry with this filename wins. The iterator points into the
  // local copy of the catalogue, so that copy must outlive every use of spec.
  auto spec = std::ranges::find(copy.catalog.models, filename, &catalog::ModelFileSpec::filename);
  if (spec == copy.catalog.models.end())
    return fail(fmt::format("Model '{}' not found in manifest", filename));
  ZTRY_VOID(ideogram_licence_guard({spec->id}, copy.models_dir));
  return download_answer(
      state->downloads->download_models_with_progress({*spec}, copy.models_dir, c.app()));
}

Result<std::string> download_feature_models(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto feature_key = ZTRY(c.args().text("featureKey"));
  auto quant_override = ZTRY(c.args().optional<catalog::QuantVariant>("quantOverride"));
  ZTRY_VOID(handles::check_new_work_allowed(state->work_gate));
  ModelsCopy copy = ZTRY(copy_models_and_catalog(*state));
  // Settled before the ids are looked up, because one feature id can stand for different files
  // depending on the quant.
  const catalog::QuantVariant quant = active_quant(quant_override);
  auto feature = copy.catalog.features.find(feature_key);
  if (feature == copy.catalog.features.end())
    return fail(fmt::format("Unknown feature key: {}", feature_key));
  // A reference into the local copy, not a second list; the copy must stay alive until the loop
  // below is done.
  const std::vector<std::string>& ids = feature->second;
  ZTRY_VOID(ideogram_licence_guard(ids, copy.models_dir));
  // An id without a catalogue entry for this quant is left out: three ids of which one has no
  // match give two specs. The licence guard above has still seen all three.
  std::vector<catalog::ModelFileSpec> specs;
  for (const std::string& id : ids)
    if (const catalog::ModelFileSpec* spec = catalog::find_model_spec(copy.catalog, id, quant))
      specs.push_back(*spec);
  return download_answer(
      state->downloads->download_models_with_progress(specs, copy.models_dir, c.app()));
}

Result<std::string> list_model_downloads(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  return json_answer(state->downloads->list());
}

// Neither pausing nor cancelling asks the work gate, so a running download can still be stopped
// while new work is refused.
Result<std::string> pause_model_download(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto filename = ZTRY(c.args().text("filename"));
  return json_answer(state->downloads->pause(filename));
}

Result<std::string> cancel_model_download(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto filename = ZTRY(c.args().text("filename"));
  auto subfolder = ZTRY(c.args().text("subfolder"));
  auto delete_partial = ZTRY(c.args().required<bool>("deletePartial"));
  // The manager is handed the folder as the settings name it now, at the time of the cancel.
  const fs::path models_dir = ZTRY(copy_models_dir(*state));
  return json_answer(state->downloads->cancel(filename, subfolder, models_dir, delete_partial));
}

Result<std::string> delete_model_file(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto subfolder = ZTRY(c.args().text("subfolder"));
  auto filename = ZTRY(c.args().text("filename"));
  // Deleting counts as new work here, so a closed gate refuses it before the models folder is even
  // read.
  ZTRY_VOID(handles::check_new_work_allowed(state->work_gate));
  const fs::path models_dir = ZTRY(copy_models_dir(*state));
  return json_answer(ZTRY(models::delete_model_file_core(models_dir, subfolder, filename)));
}

// Needs no application state: the status comes from the data folder and the key alone.
Result<std::string> get_model_license_status(CommandContext& c) {
  auto key = ZTRY(c.args().text("key"));
  return json_answer(ZTRY(models::model_license_status(platform::data_folder(), key)));
}

Result<std::string> accept_model_license(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto key = ZTRY(c.args().text("key"));
  auto version = ZTRY(c.args().text("version"));
  // The acceptance must be recorded first; if that fails, the command ends here and no licence
  // texts are written.
  auto status = ZTRY(models::accept_model_license_impl(platform::data_folder(), key, version,
                                                       std::chrono::system_clock::now()));
  const fs::path models_dir = ZTRY(copy_models_dir(*state));
  // Failure is only logged and the status still answered, as ideogram_licence_guard writes the
  // copies again at the next licensed download.
  if (auto copied = models::write_license_copies(models_dir); !copied)
    base::logging::get("models")->warn("could not copy the Ideogram licence beside the models: {}",
                                       copied.error());
  return json_answer(status);
}

Result<std::string> list_local_loras(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const fs::path models_dir = ZTRY(copy_models_dir(*state));
  return json_answer(models::list_loras_core(models_dir));
}

// Stores the model-hub token trimmed (a blank one removes it) and answers
// whether a usable token is stored now.
Result<std::string> save_hf_token(CommandContext& c) {
  std::string token = ZTRY(c.args().text("token"));
  AppState* state = ZTRY(c.state());
  // The answer is read back from the credentials after this call, not worked out from the
  // argument. If storing fails, the caller gets the error instead of true or false.
  ZTRY_VOID(models::store_hf_token(*state->credentials, token));
  return std::string(models::read_hf_token(*state->credentials) ? "true" : "false");
}

}  // namespace

std::span<const CommandSpec> model_commands() {
  using enum CommandRuns;
  // Static, because the returned span only points at the table and must stay valid after the call.
  static constexpr CommandSpec kCommands[] = {
      // Reads the keyring (the hub token): off the command thread.
      {"get_models_overview", task, get_models_overview},
      {"download_feature_models", now, download_feature_models},
      {"download_single_model", now, download_single_model},
      {"list_model_downloads", now, list_model_downloads},
      {"pause_model_download", now, pause_model_download},
      {"cancel_model_download", now, cancel_model_download},
      {"delete_model_file", now, delete_model_file},
      {"save_hf_token", task, save_hf_token},
      {"get_model_license_status", now, get_model_license_status},
      {"accept_model_license", now, accept_model_license},
      {"list_local_loras", now, list_local_loras},
  };
  return kCommands;
}

}  // namespace zorvane::app
