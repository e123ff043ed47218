// The prompt copilot's commands: its configuration, the stored key, the
// chat service's model list and the prompt enhancement. The key itself
// never leaves the back end.

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "copilot/api_key.h"
#include "copilot/chat_models.h"
#include "copilot/model_list.h"
#include "copilot/prompt_enhancement.h"
#include "engine/manager.h"

namespace zorvane::app {
namespace {

Result<std::string> get_copilot_config(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  copilot::CopilotConfig config;
  config.active_model = ZTRY(state->settings->lock())->openrouter_model;
  config.has_api_key = copilot::load_openrouter_api_key(*state->credentials).has_value();
  config.recommended_models = copilot::recommended_chat_models();
  return json::to_compact(config);
}

Result<std::string> set_openrouter_api_key(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  const std::string key = ZTRY(c.args().text("apiKey"));
  const bool stored = ZTRY(copilot::set_openrouter_api_key(*state->credentials, key));
  return json::write_compact(json::Value(stored));
}

Result<std::string> list_openrouter_models(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  return json::to_compact(ZTRY(copilot::list_openrouter_models(*state->credentials)));
}

Result<std::string> enhance_prompt(CommandContext& c) {
  AppState* state = ZTRY(c.state());
  auto request = ZTRY(c.args().required<copilot::EnhancePromptRequest>("input"));
  copilot::EnhanceOptions options;
  options.credentials = state->credentials.get();
  std::filesystem::path engines_dir;
  {
    auto settings = ZTRY(state->settings->lock());
    options.default_model = settings->openrouter_model;
    engines_dir = settings->engines_dir;
  }
  const catalog::EngineCatalog engines = ZTRY(clone_catalog(*state)).engines;
  options.ffmpeg = engine::find_ffmpeg_exe(engines_dir, engines);
  return json::to_compact(ZTRY(copilot::request_prompt_enhancement(options, request)));
}

}  // namespace

std::span<const CommandSpec> copilot_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      // Each reads or writes the keyring, which may wait for its unlock
      // prompt: off the command thread, so no other command waits.
      {"get_copilot_config", task, get_copilot_config},
      {"set_openrouter_api_key", task, set_openrouter_api_key},
      {"list_openrouter_models", task, list_openrouter_models},
      {"enhance_prompt", task, enhance_prompt},
  };
  return kCommands;
}

}  // namespace zorvane::app
