#include "agent/json_rpc_request.h"

#include <array>

namespace zorvane::agent {
namespace {

// Texts of the record reader that mean "JSON, but the wrong shape"; every
// other failure is the text itself not being JSON.
bool is_shape_error(std::string_view message) {
  constexpr std::array<std::string_view, 6> kShape = {
      "invalid type: ",   "invalid value: ", "missing field ",
      "duplicate field ", "invalid length ", "unknown variant "};
  for (std::string_view prefix : kShape) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view without_position(std::string_view message) {
  if (auto at = message.rfind(" at line "); at != std::string_view::npos) {
    return message.substr(0, at);
  }
  return message;
}

// Which member a type or range failure belongs to: the one text member
// whose own reading fails with the same text.
std::string failing_member(std::string_view text, std::string_view message) {
  if (!message.starts_with("invalid type: ") && !message.starts_with("invalid value: ")) return {};
  auto value = json::parse(text);
  if (!value || !value->is_object()) return {};
  const std::string_view bare = without_position(message);
  for (const char* key : {"method", "jsonrpc"}) {
    const json::Value* member = value->find(key);
    if (member == nullptr || (member->is_null() && std::string_view(key) == "jsonrpc")) continue;
    auto as_text = json::from_value<std::string>(*member);
    if (!as_text && as_text.error() == bare) return key;
  }
  return {};
}

}  // namespace

std::expected<JsonRpcRequest, JsonRpcReadError> read_json_rpc_request(std::string_view text) {
  auto request = json::from_text<JsonRpcRequest>(text);
  if (request) return std::move(*request);
  JsonRpcReadError error;
  error.message = std::move(request.error());
  error.syntax = !is_shape_error(error.message);
  if (!error.syntax) error.path = failing_member(text, error.message);
  return std::unexpected(std::move(error));
}

}  // namespace zorvane::agent
