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

void register_secret_commands(Dispatcher& dispatcher) {
  dispatcher.add("save_hf_token", CommandRuns::now, save_hf_token);
}

}  // namespace zorvane::app
