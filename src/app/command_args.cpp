/*
 * Parses a request's argument text once and answers key lookups from the stored value, wrapping
 * failures in one common text.
 */
#include "app/command_args.h"

namespace zorvane::app {

CommandArgs::CommandArgs(const handles::CommandRequest& request)
    : command_(request.name), raw_(request.raw_body.has_value()) {
  // A parse failure is dropped and payload_ keeps its default, so bad text surfaces later as
  // absent keys.
  if (auto parsed = json::parse(request.args_json)) payload_ = std::move(*parsed);
}

Result<const json::Value*> CommandArgs::lookup(std::string_view key) const {
  const json::Value* value = payload_.find(std::string(key));
  // This stops optional reads too: a raw request without the key fails instead of giving none.
  if (raw_ && value == nullptr) {
    return frame(key, fmt::format("command {} expected a value for key {} but the IPC call used a "
                                  "bytes payload",
                                  command_, key));
  }
  return value;
}

std::unexpected<std::string> CommandArgs::frame(std::string_view key, std::string_view why) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

}  // namespace zorvane::app
