// Random identifiers as a seam, so tests can predict them.
#pragma once

#include <algorithm>
#include <array>
#include <string>

namespace zorvane::platform {

class UuidSource {
 public:
  virtual ~UuidSource() = default;
  // A version-4 UUID as 36 characters of lowercase hyphenated text
  // ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"). Thread-safe.
  virtual std::string new_v4() = 0;
  // The same text written into `out`, which a source may do without
  // allocating.
  virtual void write_v4(std::array<char, 36>& out) {
    const std::string text = new_v4();
    std::copy_n(text.begin(), std::min(text.size(), out.size()), out.begin());
  }
};

// Random UUIDs from the system's random source. Lives for the whole program.
UuidSource& system_uuid_source();

}  // namespace zorvane::platform
