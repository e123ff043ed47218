// Reading the arguments of one command request, with the texts the front
// end sees. A body reads its arguments in its declared order and stops at
// the first failure:
//
//   auto job_id = ZTRY(args.text("jobId"));
//   auto scale = ZTRY(args.optional_u32("scale"));
//
// Every failure of a JSON argument comes framed as
// "invalid args `{key}` for command `{name}`: {why}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/try.h"
#include "handles/command_handler.h"
#include "json/json.h"

namespace zorvane::app {

class CommandArgs {
 public:
  // Parses the request's argument text once; text that is not a JSON object
  // has no keys.
  explicit CommandArgs(const handles::CommandRequest& request);

  const std::string& command() const { return command_; }
  bool is_raw() const { return raw_; }

  Result<std::string> text(std::string_view key) const { return required<std::string>(key); }
  Result<std::uint32_t> u32(std::string_view key) const { return required<std::uint32_t>(key); }
  Result<bool> boolean(std::string_view key) const { return required<bool>(key); }
  // A JSON array of integers 0 to 255.
  Result<std::vector<std::uint8_t>> bytes(std::string_view key) const {
    return required<std::vector<std::uint8_t>>(key);
  }
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const {
    return optional<std::uint32_t>(key);
  }
  Result<std::optional<std::uint16_t>> optional_u16(std::string_view key) const {
    return optional<std::uint16_t>(key);
  }

  // Any kind the JSON layer reads (records, enumerations, ...). Absent keys
  // fail; null is a type mismatch unless T itself accepts null.
  template <class T>
  Result<T> required(std::string_view key) const {
    const json::Value* value = ZTRY(lookup(key));
    if (value == nullptr)
      return frame(key, fmt::format("command {} missing required key {}", command_, key));
    auto read = json::from_value<T>(*value);
    if (!read) return frame(key, read.error());
    return std::move(*read);
  }

  // Absent and null both give none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const json::Value* value = ZTRY(lookup(key));
    if (value == nullptr || value->is_null()) return std::optional<T>();
    auto read = json::from_value<T>(*value);
    if (!read) return frame(key, read.error());
    return std::optional<T>(std::move(*read));
  }

 private:
  // The value under `key`, nullptr when absent, or the framed bytes-payload
  // failure for a raw request without that key (a raw request may carry a
  // few small arguments beside its bytes).
  Result<const json::Value*> lookup(std::string_view key) const;
  std::unexpected<std::string> frame(std::string_view key, std::string_view why) const;

  std::string command_;
  bool raw_ = false;
  json::Value payload_;
};

}  // namespace zorvane::app
