// Fuzzes the JSON reader: any input must be read or refused without a
// crash, and whatever is read must read back the same after writing it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace {

using namespace zorvane;

enum class Colour { Red, Green, Blue };

struct Inner {
  std::optional<std::string> name;
  // The standard library packs vector<bool> into bits, so an element has no bool& to read into;
  // this field puts that case before the reader.
  std::vector<bool> bits;
};

// Gathers scalars of several widths, an enum, optionals, a list, a map of nested records, a
// date-time and a raw value, so that one input can reach the reading of each. It has no equality
// operator, which is why check_record compares written text.
struct Sample {
  std::string id;
  Colour colour = Colour::Red;
  std::uint16_t port = 0;
  std::int32_t offset = 0;
  std::uint64_t size = 0;
  float ratio = 0;
  double score = 0;
  bool on = false;
  std::optional<Colour> tint;
  std::vector<std::string> tags;
  std::map<std::string, Inner> inner;
  std::optional<json::DateTime> at;
  json::Value extra;
};

}  // namespace

// The unnamed namespace is closed around these specialisations because they belong to
// zorvane::json. They stand before check_record, whose from_text<Sample> must find them already
// declared.
template <>
struct zorvane::json::Enum<Colour> {
  static constexpr std::array names = {
      EnumName<Colour>{Colour::Red, "red"}, EnumName<Colour>{Colour::Red, "rouge"},
      EnumName<Colour>{Colour::Green, "green"}, EnumName<Colour>{Colour::Blue, "blue"}};
};
template <>
struct zorvane::json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::make_tuple(opt("name", &Inner::name), def("bits", &Inner::bits));
};
template <>
struct zorvane::json::Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::make_tuple(
      req("id", &Sample::id), req("colour", &Sample::colour), def("port", &Sample::port),
      def("offset", &Sample::offset), def("size", &Sample::size), def("ratio", &Sample::ratio),
      def("score", &Sample::score), def("on", &Sample::on).alias("enabled"),
      opt("tint", &Sample::tint), def("tags", &Sample::tags), def("inner", &Sample::inner),
      opt_omit("at", &Sample::at), def("extra", &Sample::extra));
};

namespace {

// Aborts so that the fuzzer takes a wrong result for a crash and keeps the input; unlike assert,
// it also works with NDEBUG defined.
[[noreturn]] void mismatch(const char* what) {
  std::fprintf(stderr, "JSON fuzz mismatch: %s\n", what);
  std::abort();
}

void check_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) {
    if (v.error().find(" at line ") == std::string::npos) mismatch("error without position");
    return;
  }
  for (bool pretty : {false, true}) {
    std::string written = pretty ? json::write_pretty(*v) : json::write_compact(*v);
    auto back = json::parse(written);
    // The test of back comes first, since *back may only be read when the second parse succeeded.
    if (!back || !(*back == *v)) mismatch("value round trip");
  }
}

void check_record(std::string_view text) {
  auto r = json::from_text<Sample>(text);
  if (!r) return;
  // A float beyond the 32-bit range reads as infinity, which is written as
  // null and so cannot come back.
  if (!std::isfinite(r->ratio)) return;
  // This text is the yardstick: one copy goes through pretty text and another through a
  // json::Value, and both must write these same bytes.
  std::string compact = json::to_compact(*r);
  auto back = json::from_text<Sample>(json::to_pretty(*r));
  if (!back || json::to_compact(*back) != compact) mismatch("record round trip");
  auto via_value = json::from_value<Sample>(json::to_value(*r));
  if (!via_value || json::to_compact(*via_value) != compact) mismatch("record value round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_value(text);
  check_record(text);
  if (auto v = json::parse(text)) (void)json::from_value<Sample>(*v);
  if (auto t = json::parse_datetime(text)) {
    // A formatted text that cannot be read back is unequal to the filled t, so it is reported too.
    if (json::parse_datetime(json::format_datetime(*t)) != t) mismatch("date-time round trip");
  }
  return 0;
}
