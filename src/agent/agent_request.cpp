#include "agent/agent_request.h"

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

bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 0x09 && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

bool presents_token(std::string_view stored, const std::optional<std::string_view>& header) {
  if (stored.empty() || !header || header->empty()) return false;
  const std::string_view value = *header;
  if (!is_header_text(value)) return false;
  if (value.size() <= 6) return false;
  if (!value.starts_with("Bearer ") && !value.starts_with("bearer ")) return false;
  return tokens_match(base::trim_whitespace(value.substr(7)), stored);
}

}  // namespace

std::optional<HttpAnswer> authorize_agent_request(const AgentRequestState& state,
                                                  std::string_view protocol,
                                                  std::string_view action,
                                                  const AgentRequest& request) {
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
