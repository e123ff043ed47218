#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace zorvane::platform {
namespace {

class SystemUuidSource final : public UuidSource {
 public:
  std::string new_v4() override {
    uuid_t id;
    uuid_generate_random(id);  // getrandom-backed, thread-safe
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
  }
};

}  // namespace

UuidSource& system_uuid_source() {
  static SystemUuidSource source;
  return source;
}

}  // namespace zorvane::platform
