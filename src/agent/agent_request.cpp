/*
 * Builds the agent server's answers and decides whether a request carries the right bearer token.
 * Unless the request is already marked as authorized, the decision falls to presents_token, which
 * checks the header's bytes, then its scheme, and last the token itself. A refusal is written to
 * the request log before it is returned, while an accepted request leaves no log entry here.
 */
#include "agent/agent_request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "agent/agent_token.h"
#include "base/trim.h"
#include "json/writer.h"

namespace zorvane::agent {

HttpAnswer json_reply(int status, const json::Value& value) {
  return {status, std::string(kJsonType), json::write_compact(value)};
}

HttpAnswer error_reply(int status, std::string text) {
  return json_reply(status, json::Value(json::Object{{"error", json::Value(std::move(text))}}));
}

HttpAnswer text_reply(int status, std::string text) {
  return {status, std::string(kPlainTextType), std::move(text)};
}

namespace {

bool is_header_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
}

bool is_header_text(std::string_view value) {
  // Eight bytes at a time while every one is 0x20..0x7E; a word with any
  // other byte (a tab, say) is looked at byte by byte.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, value.data() + i, 8);
    // Subtracting 0x20 sets the top bit of a byte below it: a tab gives 0x09 - 0x20 = 0xE9. The
    // ~word term drops bytes that had the top bit already. A borrow may also flag the byte above a
    // low one, which is harmless because the exact check below decides.
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    // Adding one turns 0x7F into 0x80, while 0x7E becomes 0x7F and stays unflagged; or-ing in word
    // catches the bytes from 0x80 up.
    const std::uint64_t above_tilde = ((word + kOnes) | word) & kHighs;
    if ((below_space | above_tilde) != 0 &&
        !std::ranges::all_of(value.substr(i, 8), is_header_byte))
      return false;
  }
  return std::ranges::all_of(value.substr(i), is_header_byte);
}

bool presents_token(std::string_view stored, const std::optional<std::string_view>& header) {
  // An empty stored token refuses every request, so an empty presented one can never match it.
  if (stored.empty() || !header || header->empty()) return false;
  const std::string_view value = *header;
  if (!is_header_text(value)) return false;
  if (value.size() <= 6) return false;
  if (!value.starts_with("Bearer ") && !value.starts_with("bearer ")) return false;
  // The prefix test guarantees seven characters, so substr(7) is in range even for "Bearer "
  // alone, which leaves an empty text to compare.
  return tokens_match(base::trim_whitespace(value.substr(7)), stored);
}

}  // namespace

std::optional<HttpAnswer> authorize_agent_request(const AgentRequestState& state,
                                                  std::string_view protocol,
                                                  std::string_view action,
                                                  const AgentRequest& request) {
  if (request.authorized) return std::nullopt;
  return authorize_agent_request(state, protocol, action, request.authorization_text());
}

std::optional<HttpAnswer> authorize_agent_request(const AgentRequestState& state,
                                                  std::string_view protocol,
                                                  std::string_view action,
                                                  std::optional<std::string_view> authorization) {
  if (state.token->with(
          [&](std::string_view stored) { return presents_token(stored, authorization); }))
    return std::nullopt;
  record_agent_request(state, protocol, action, 401, false, "Unauthorized");
  HttpAnswer refusal =
      error_reply(401, "Unauthorized \u2014 provide valid 'Authorization: Bearer <token>' header");
  refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
  return refusal;
}

}  // namespace zorvane::agent
