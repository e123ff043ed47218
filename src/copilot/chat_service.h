// Where the chat service is and how the copilot speaks to it: the built-in
// base address (a setting of the deployment), ZORVANE_CHAT_BASE_URL for
// tests and private deployments, the headers every request carries, and
// the rule that the key travels only over https (or to this machine).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "net/http_client.h"

namespace zorvane::copilot {

inline constexpr std::string_view kBuiltInChatServiceBase = "https://openrouter.ai";
// Sent as HTTP-Referer: the maker's web site.
inline constexpr std::string_view kMakerSite = "https://zorvane.app";
inline constexpr std::string_view kChatTitle = "Zorvane AI Studio";
inline constexpr std::string_view kModelsPath = "/api/v1/models";
inline constexpr std::string_view kCompletionsPath = "/api/v1/chat/completions";
// Larger answers are refused rather than held in memory.
inline constexpr std::uint64_t kMaxAnswerBytes = 8 * 1024 * 1024;

// The override when set, valid UTF-8 and not blank (trimmed, without
// trailing "/"), else the built-in base; read afresh on every call.
std::string chat_service_base();

// `path` under the base address.
std::string chat_service_url(std::string_view path);

// Success when a key may be sent to `url`: https, or http to a loopback
// host. Otherwise "the chat service address must use https".
Status check_key_transport(std::string_view url);

// HTTP-Referer, X-Title and, with a key, Authorization (dropped by a
// redirect to another host).
std::vector<net::Header> chat_headers(const std::optional<std::string>& key);

// "the answer of the chat service is larger than 8 MiB" for a refused large
// body, else the client's own text.
std::string describe_failure(const net::Error& error);

}  // namespace zorvane::copilot
