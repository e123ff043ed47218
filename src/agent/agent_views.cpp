/*
 * Gathers two JSON snapshots, each by the same path: copy what is needed out of the locked
 * settings and then the locked catalog, run the probes and builders on those copies, and move the
 * results into one object. The two locks are taken one after the other, never nested. A failed
 * lock ends the call through ZTRY before any probe runs, so the caller gets an error, not a
 * partial object.
 */
#include "agent/agent_views.h"

#include "base/path_text.h"
#include "engine/manager.h"
#include "json/json.h"
#include "models/hub.h"
#include "models/licenses.h"
#include "models/local_files.h"
#include "models/resolver.h"
#include "system/gpu_probe.h"
#include "system/hardware_assessment.h"
#include "system/telemetry.h"

namespace zorvane::agent {

inline constexpr std::string_view kAppVersion = ZORVANE_APP_VERSION;

Result<json::Value> agent_system_status(const AgentRequestState& state) {
  const AgentServices& s = state.services;
  // Declared outside the block so that the copies outlive the settings guard, which is released
  // before the slower probes below.
  std::filesystem::path models_dir, engines_dir, outputs_dir;
  {
    auto settings = ZTRY(s.settings->lock());
    models_dir = settings->models_dir;
    engines_dir = settings->engines_dir;
    outputs_dir = settings->outputs_dir;
  }
  const catalog::RemoteManifest catalog = *ZTRY(s.catalog->lock());
  json::Value hardware = json::to_value(system::assess_hardware(models_dir));
  json::Value telemetry =
      json::to_value(system::live_telemetry_sample(s.engine_slot->engine_job_active()));
  json::Value engines =
      json::to_value(engine::build_engine_status(engines_dir, catalog, kAppVersion));
  return json::Object{{"hardware", std::move(hardware)},
                      {"telemetry", std::move(telemetry)},
                      {"engines", std::move(engines)},
                      {"outputsDir", base::path_text(outputs_dir)},
                      {"modelsDir", base::path_text(models_dir)}};
}

Result<json::Value> agent_models_overview(const AgentRequestState& state) {
  const AgentServices& s = state.services;
  const std::filesystem::path models_dir = ZTRY(s.settings->lock())->models_dir;
  const catalog::RemoteManifest catalog = *ZTRY(s.catalog->lock());
  const catalog::QuantVariant quant =
      models::choose_active_quant(std::nullopt, system::detect_gpu().compute_major);
  // A null credential store or a failed read both count as no token; only this flag goes into the
  // view, never the token's text.
  const bool has_hf_token = s.credentials && models::read_hf_token(*s.credentials).has_value();
  json::Value overview =
      json::to_value(models::build_models_overview(catalog, quant, models_dir, has_hf_token));
  json::Value loras = json::to_value(models::list_loras_core(models_dir));
  // Looked up under the queue's data folder, not `models_dir`; a failure here discards the
  // overview and LoRA list already built.
  const models::LicenseStatus licence =
      ZTRY(models::model_license_status(s.queue->data_dir(), "ideogram46"));
  return json::Object{{"overview", std::move(overview)},
                      {"licenses", json::Object{{"ideogram46", json::to_value(licence)}}},
                      {"loras", std::move(loras)}};
}

}  // namespace zorvane::agent
