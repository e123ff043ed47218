#include "agent/json_rpc_request.h"

#include <array>
#include <cstdint>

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

// The usual message, read in place: one flat object whose members are
// only "jsonrpc", "id" and "method", each at most once, with plain text
// values (printable ASCII without escapes) and an id that is such a text
// or a small whole number. Anything else, however valid, is none, and the
// general reader decides; what this reads is what the general reader reads.
class PlainMessage {
 public:
  explicit PlainMessage(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Reads into `request`, a fresh one; false (and `request` to be thrown
  // away) for any other text.
  bool read(JsonRpcRequest& request) {
    bool seen_jsonrpc = false, seen_id = false, seen_method = false;
    if (!take('{')) return false;
    do {
      std::string_view key;
      if (!text(key) || !take(':')) return false;
      if (key == "jsonrpc" && !seen_jsonrpc) {
        seen_jsonrpc = true;
        std::string_view value;
        if (!text(value)) return false;
        request.jsonrpc = std::string(value);
      } else if (key == "method" && !seen_method) {
        seen_method = true;
        std::string_view value;
        if (!text(value)) return false;
        request.method = std::string(value);
      } else if (key == "id" && !seen_id) {
        seen_id = true;
        if (!id(request)) return false;
      } else {
        return false;
      }
    } while (take(','));
    if (!take('}') || !seen_method) return false;
    skip_space();
    if (p_ != end_) return false;
    return true;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool text(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
      const auto byte = static_cast<unsigned char>(*p_);
      if (byte < 0x20 || byte > 0x7E || byte == '\\') return false;
      ++p_;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  bool id(JsonRpcRequest& request) {
    skip_space();
    if (p_ < end_ && *p_ == '"') {
      std::string_view value;
      if (!text(value)) return false;
      request.id = json::Value(value);
      return true;
    }
    // At most 18 digits, without a leading zero: within range, and read
    // as the same whole number by the general reader.
    const char* start = p_;
    std::uint64_t number = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9' && p_ - start < 19) {
      number = number * 10 + static_cast<std::uint64_t>(*p_ - '0');
      ++p_;
    }
    const auto digits = p_ - start;
    if (digits == 0 || digits > 18 || (*start == '0' && digits > 1)) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    request.id = json::Value(number);
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<JsonRpcRequest> read_plain_json_rpc_request(std::string_view text) {
  JsonRpcRequest request;
  if (!PlainMessage(text).read(request)) return std::nullopt;
  return request;
}

std::expected<JsonRpcRequest, JsonRpcReadError> read_json_rpc_request(std::string_view text) {
  // One result, read into in place and returned from every path.
  std::expected<JsonRpcRequest, JsonRpcReadError> result(std::in_place);
  if (PlainMessage(text).read(*result)) return result;
  auto request = json::from_text<JsonRpcRequest>(text);
  if (request) {
    *result = std::move(*request);
    return result;
  }
  JsonRpcReadError error;
  error.message = std::move(request.error());
  error.syntax = !is_shape_error(error.message);
  if (!error.syntax) error.path = failing_member(text, error.message);
  result = std::unexpected(std::move(error));
  return result;
}

}  // namespace zorvane::agent
