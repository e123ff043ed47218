// The body of one request to the agent server's MCP endpoint.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.h"

namespace zorvane::agent {

struct JsonRpcRequest {
  std::optional<std::string> jsonrpc;  // read, never examined
  std::optional<json::Value> id;       // absent and null are both none
  std::string method;
  json::Value params;  // null when absent

  bool operator==(const JsonRpcRequest&) const = default;
};

// Why a body is not a JsonRpcRequest.
struct JsonRpcReadError {
  // True when the text is not JSON at all (syntax, end of input, nesting);
  // false when it is JSON of the wrong shape.
  bool syntax = false;
  // The key of the member that failed ("method", "jsonrpc"); empty when the
  // fault is the body as a whole (a missing or repeated key, not an object).
  std::string path;
  // The reader's text, with " at line L column C".
  std::string message;
};

std::expected<JsonRpcRequest, JsonRpcReadError> read_json_rpc_request(std::string_view text);

// The common message (a flat object of "jsonrpc", "id" and "method" with
// plain values) read without building a value; none for any other text,
// which read_json_rpc_request then reads in full. Whatever it reads, the
// full reader reads the same.
std::optional<JsonRpcRequest> read_plain_json_rpc_request(std::string_view text);

}  // namespace zorvane::agent

template <>
struct zorvane::json::Record<zorvane::agent::JsonRpcRequest> {
  using R = zorvane::agent::JsonRpcRequest;
  static constexpr std::string_view name = "JsonRpcRequest";
  static constexpr auto fields =
      std::make_tuple(json::opt("jsonrpc", &R::jsonrpc), json::opt("id", &R::id),
                      json::req("method", &R::method), json::def("params", &R::params));
};
