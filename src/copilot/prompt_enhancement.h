// One prompt enhancement: the user's idea and media go to the chat model
// in a single chat-completions request, and its cleaned reply comes back
// as the new prompt. Each call stands alone: the key is read on every call
// and nothing is cached.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/try.h"
#include "copilot/enhance_prompt_request.h"
#include "copilot/media_prep.h"
#include "json/json.h"
#include "platform/credential_store.h"

namespace zorvane::copilot {

inline constexpr std::string_view kMissingKeyMessage =
    "OpenRouter API key is not configured. Please add it in Settings first.";
// The longest enhanced prompt taken, in characters: several times the
// longest prompt the system prompts ask for, while an answer of megabytes
// would reach the prompt box, the history and the engine's prompt file.
inline constexpr std::size_t kLongestEnhancedPrompt = 10000;

// The text of the user message: mode, duration, audio mode, media counts,
// the swap lines, then the user's idea or the fixed instruction.
std::string build_copilot_user_message(const EnhancePromptRequest& request, std::size_t images,
                                       std::size_t frames);

// The reply without surrounding white space and without a code fence
// around it.
std::string strip_code_fences(std::string_view text);

// {model, temperature 0.4, messages: [system, user with its parts]}.
json::Value build_enhance_body(std::string_view model, std::string_view system_prompt,
                               std::string_view user_message, const CopilotMedia& media);

// The reply's text from the service's answer (status and body text), or
// the failure the user sees.
Result<std::string> read_enhance_answer(long status, std::string_view body);

struct EnhanceOptions {
  platform::CredentialStore* credentials = nullptr;
  std::string default_model{};  // the settings' openrouterModel
  media::FfmpegProgram ffmpeg{};
  // Replaceable for tests; runs on the calling thread.
  std::function<CopilotMedia(const CopilotMediaInputs&)> prepare_media = prepare_copilot_media;
};

// The whole exchange; blocks up to 90 seconds plus the media preparation.
Result<EnhancePromptResult> request_prompt_enhancement(const EnhanceOptions& options,
                                                       const EnhancePromptRequest& request);

}  // namespace zorvane::copilot
