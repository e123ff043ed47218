// The prompting guide: the engines' prompt schema as one JSON object,
// built on every call, optionally narrowed to one mode.
#pragma once

#include <string_view>

#include "json/value.h"

namespace zorvane::agent {

// "ref2va", "fl2va", "h3_image" and "swap" give that mode's template with
// the shared schema and rules; "ideogram" gives its own sources, template
// and licence; anything else (compared byte for byte) the whole guide with
// "mode" "all".
json::Value build_prompting_guide(std::string_view mode);

}  // namespace zorvane::agent
