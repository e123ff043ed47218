// The chat models the service offers now, fetched when the user asks.
#pragma once

#include <vector>

#include "base/try.h"
#include "copilot/chat_models.h"
#include "platform/credential_store.h"

namespace zorvane::copilot {

// GETs the models endpoint (with the stored key when there is one; the
// list can be fetched before a key is entered) and answers
// usable_chat_models of the answer. Blocks up to 20 seconds.
Result<std::vector<ChatModelEntry>> list_openrouter_models(platform::CredentialStore& store);

}  // namespace zorvane::copilot
