// Bodies of the hardware commands, for the command layer to register. Each
// answers the compact JSON of its record; the command layer reads the
// arguments (and reports their errors) and runs these blocking bodies on
// the blocking pool.
#pragma once

#include <filesystem>
#include <string>

#include "system/render_budget.h"

namespace zorvane::app {

// get_live_telemetry: `engine_running` is the engine slot's running test,
// taken just before the sample.
std::string get_live_telemetry_body(bool engine_running);

// run_hardware_check: `models_dir` copied from the settings under their lock.
std::string run_hardware_check_body(const std::filesystem::path& models_dir);

// check_render_preflight, with its argument `req` already read.
std::string check_render_preflight_body(const system::RenderBudgetRequest& req);

// get_storage_choices (the drive scan); the default folders are those of
// the default settings.
std::string get_storage_choices_body(const std::filesystem::path& default_models_dir,
                                     const std::filesystem::path& default_outputs_dir);

}  // namespace zorvane::app
