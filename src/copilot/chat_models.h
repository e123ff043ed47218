// The chat models the copilot can use: the built-in recommended list, the
// copilot's configuration record, and the rules that turn the chat
// service's model list into the list the Settings screen offers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.h"

namespace zorvane::copilot {

struct ChatModelEntry {
  std::string id{};
  std::string name{};
  std::optional<std::uint64_t> context_length{};
  // Price of one prompt token in US dollars, as decimal text.
  std::optional<std::string> pricing_prompt{};
  // Unix seconds.
  std::optional<std::uint64_t> created{};

  bool operator==(const ChatModelEntry&) const = default;
};

struct CopilotConfig {
  bool has_api_key = false;
  std::string active_model{};
  std::vector<ChatModelEntry> recommended_models{};
};

// The 17 recommended models, best first; their order is also the preference
// order of the fetched list.
std::vector<ChatModelEntry> recommended_chat_models();

// The position of `id` in the recommended list (exact bytes), else 999.
std::uint32_t preference_rank(std::string_view id);

// Whether a model reads pictures and text, answers only in text, and is a
// general chat model (no variant suffix, router, image maker, moderation,
// embedding, speech ... model).
bool is_usable_chat_model(std::string_view id, std::span<const std::string> input_modalities,
                          std::span<const std::string> output_modalities);

// The usable models of the service's answer to the models endpoint, sorted
// (recommended first in their order, then newest first, then by id); the
// recommended list when there is no `data` array or nothing in it is usable.
std::vector<ChatModelEntry> usable_chat_models(const json::Value& answer);

}  // namespace zorvane::copilot

template <>
struct zorvane::json::Record<zorvane::copilot::ChatModelEntry> {
  using R = zorvane::copilot::ChatModelEntry;
  static constexpr std::string_view name = "ChatModelEntry";
  static constexpr auto fields = std::make_tuple(
      json::req("id", &R::id), json::req("name", &R::name),
      json::opt("contextLength", &R::context_length),
      json::opt("pricingPrompt", &R::pricing_prompt), json::opt("created", &R::created));
};

template <>
struct zorvane::json::Record<zorvane::copilot::CopilotConfig> {
  using R = zorvane::copilot::CopilotConfig;
  static constexpr std::string_view name = "CopilotConfig";
  static constexpr auto fields = std::make_tuple(
      json::req("hasApiKey", &R::has_api_key), json::req("activeModel", &R::active_model),
      json::req("recommendedModels", &R::recommended_models));
};
