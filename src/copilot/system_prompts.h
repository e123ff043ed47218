// The instructions the chat model is given for each kind of prompt it
// writes: Ref2VA video (the default), FL2VA video, H3 still photographs,
// Ideogram pictures, and character swaps (plain or with the blurred guide,
// each with the goal of the chosen preset).
#pragma once

#include <string>
#include <string_view>

#include "copilot/enhance_prompt_request.h"

namespace zorvane::copilot {

// By `taskKind`, compared exactly: "ideogram", "h3_image", "fl2va", "swap";
// anything else gets the Ref2VA prompt.
std::string select_copilot_system_prompt(const EnhancePromptRequest& request);

// The sentence after "GOAL: " of a swap: "face" (face and hair), "costume"
// (character and scene), anything else or none (the full character).
std::string_view swap_goal(const std::optional<std::string>& preset);

}  // namespace zorvane::copilot
