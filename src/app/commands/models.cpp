// Commands that keep the user's secrets in the credential store. No lock
// of the state is taken.

#include "app/commands/commands.h"
#include "app/dispatcher.h"
#include "models/hub.h"

namespace zorvane::app {
namespace {

// Stores the model-hub token trimmed (a blank one removes it) and answers
// whether a usable token is stored now.
Result<std::string> save_hf_token(CommandContext& c) {
  std::string token = ZTRY(c.args().text("token"));
  AppState* state = ZTRY(c.state());
  ZTRY_VOID(models::store_hf_token(*state->credentials, token));
  return std::string(models::read_hf_token(*state->credentials) ? "true" : "false");
}

}  // namespace

std::span<const CommandSpec> model_commands() {
  using enum CommandRuns;
  static constexpr CommandSpec kCommands[] = {
      {"save_hf_token", now, save_hf_token},
      // Not built yet.
      {"get_models_overview", now},
      {"download_feature_models", now},
      {"download_single_model", now},
      {"list_model_downloads", now},
      {"pause_model_download", now},
      {"cancel_model_download", now},
      {"delete_model_file", now},
      {"get_model_license_status", now},
      {"accept_model_license", now},
      {"list_local_loras", now},
  };
  return kCommands;
}

}  // namespace zorvane::app
