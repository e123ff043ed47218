/*
 * Checks the mapping between C++ types and JSON. The sample types below are described by
 * specialisations of Enum, Record and Codec; from_text and from_value use these descriptions for
 * reading, and to_compact, to_pretty and to_value for writing. Failures while reading text end
 * with a line and column, while failures from an already parsed Value carry none. Job is the main
 * sample, with Chunks, Rpc, Strict and Hex covering array form, arbitrary values, stricter reading
 * and a custom codec.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace zorvane::json::test {

enum class Mode { Ref, First, Still };
enum class Quant { Int4, Nvfp4 };

struct Registry {
  std::optional<std::string> active;
  std::optional<std::string> previous;
};

// Both fields are required, so a short array or an empty object cannot be read as one.
struct Chunks {
  std::uint64_t total_bytes = 0;
  std::vector<bool> completed;
};

// Brings together the kinds of field a record can have. The initialisers matter: they are what
// remains when a key described with def is absent, for instance port 17860.
struct Job {
  std::string id;
  Mode mode = Mode::Ref;
  std::uint16_t port = 17860;
  std::int32_t offset = 0;
  // A float beside the double below, because the two are written differently: 0.1f must come out
  // as 0.1 in text.
  float cfg = 2.0f;
  double ratio = 0;
  bool flag = false;
  std::optional<Quant> quant;
  std::optional<std::string> note;
  std::vector<std::string> refs;
  std::map<std::string, Registry> engines;
  std::optional<DateTime> finished;
  std::filesystem::path output;
};

// id is an optional around an arbitrary Value and params a bare Value, so null means "absent" for
// the first and is an ordinary value for the second.
struct Rpc {
  std::optional<std::string> jsonrpc;
  std::optional<Value> id;
  std::string method;
  Value params;
};

struct Strict {
  std::uint32_t a = 0;
  std::optional<std::uint32_t> b;
};

struct Hex {
  std::uint32_t v = 0;
};

}  // namespace zorvane::json::test

namespace zorvane::json {
using namespace test;

// A specialisation must be declared in a namespace that encloses its template, which is why these
// stand outside the test namespace that holds the types.
template <>
struct Enum<Mode> {
  // Mode::Ref is listed twice: both names are read, and the first one, "ref2va", is written.
  static constexpr std::array names = {
      EnumName<Mode>{Mode::Ref, "ref2va"}, EnumName<Mode>{Mode::Ref, "viggle_remake"},
      EnumName<Mode>{Mode::First, "fl2va"}, EnumName<Mode>{Mode::Still, "h3_image"}};
};
template <>
struct Enum<Quant> {
  // With two names an error reads "expected `int4` or `nvfp4`", while the four names of Mode give
  // "expected one of".
  static constexpr std::array names = {EnumName<Quant>{Quant::Int4, "int4"},
                                       EnumName<Quant>{Quant::Nvfp4, "nvfp4"}};
};
template <>
struct Record<Registry> {
  static constexpr std::string_view name = "Registry";
  // An opt field is empty when its key is absent or null, and an empty one is written as null.
  static constexpr auto fields =
      std::make_tuple(opt("active", &Registry::active), opt("previous", &Registry::previous));
};
template <>
struct Record<Chunks> {
  static constexpr std::string_view name = "Chunks";
  // A req field has to be present. The key "completed_chunks" differs from the member's name; the
  // text follows the key.
  static constexpr auto fields = std::make_tuple(req("total_bytes", &Chunks::total_bytes),
                                                 req("completed_chunks", &Chunks::completed));
};
template <>
struct Record<Job> {
  static constexpr std::string_view name = "Job";
  // The order of this tuple is the order in which text is written and the position of each field
  // in array form. A def field may be absent but not null, as the flag case in TextFailures shows.
  // The alias fills the same field as "flag", so giving both is a duplicate. opt_omit leaves the
  // key out when the field is empty.
  static constexpr auto fields = std::make_tuple(
      req("id", &Job::id), req("mode", &Job::mode), def("port", &Job::port),
      def("offset", &Job::offset), def("cfg", &Job::cfg), def("ratio", &Job::ratio),
      def("flag", &Job::flag).alias("oldFlag"), opt("quant", &Job::quant),
      opt_omit("note", &Job::note), def("refs", &Job::refs), def("engines", &Job::engines),
      opt("finished", &Job::finished), def("output", &Job::output));
};
template <>
struct Record<Rpc> {
  static constexpr std::string_view name = "Rpc";
  static constexpr auto fields =
      std::make_tuple(opt("jsonrpc", &Rpc::jsonrpc), opt("id", &Rpc::id),
                      req("method", &Rpc::method), def("params", &Rpc::params));
};
template <>
struct Record<Strict> {
  static constexpr std::string_view name = "Strict";
  // Without this, an unknown key is skipped, as happens with "unknown" in the Job tests.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(req("a", &Strict::a), opt("b", &Strict::b));
  // Runs once the fields have been read and can still reject the record. The message has no
  // position here; reading from text adds one.
  static Status after_read(Strict& s) {
    if (s.a == 13) return fail("unlucky a");
    return {};
  }
};
// A codec works on a Value in both directions and knows nothing of text positions.
template <>
struct Codec<Hex> {
  static Result<Hex> read(const Value& v) {
    if (!v.is_string()) return fail("expected a hex string");
    // Base 16 turns "ff" into 255 without needing a 0x prefix.
    return Hex{static_cast<std::uint32_t>(std::stoul(v.as_string(), nullptr, 16))};
  }
  static Value write(const Hex& h) {
    // A 32-bit value takes at most eight hex digits and the closing NUL, so 16 bytes do not cut it
    // off.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", h.v);
    return Value(buf);
  }
};

namespace {

struct FailCase {
  std::string text;
  std::string error;
};

// T appears in no parameter, so each caller has to name it.
template <class T>
void expect_text_failures(const std::vector<FailCase>& cases) {
  for (const auto& c : cases) {
    auto r = from_text<T>(c.text);
    // A failed ASSERT leaves this helper alone: the remaining cases are skipped, but the calling
    // test goes on with its next statement.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonRecord, ReadsKeysDefaultsAndOptionals) {
  // Mixes the lenient parts of reading: an unknown key with nested content, the alias "oldFlag",
  // an integer for a float, and a map key given twice. A repeated map key replaces the whole
  // earlier Registry instead of merging with it, whereas a repeated record field is an error.
  auto r = from_text<Job>(
      R"({"id":"j1","mode":"fl2va","quant":"nvfp4","refs":["a","b"],"unknown":[1,{"x":[]}],
                              "engines":{"x":{"active":"1.0"},"x":{"previous":"0.9"}},"oldFlag":true,"cfg":7,
                              "finished":"2026-12-31T10:00:00.5+02:00","output":"/tmp/ไทย.mp4"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "j1");
  EXPECT_EQ(r->mode, Mode::First);
  EXPECT_EQ(r->port, 17860);
  EXPECT_EQ(r->quant, Quant::Nvfp4);
  EXPECT_EQ(r->note, std::nullopt);
  EXPECT_EQ(r->refs, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(r->engines.size(), 1u);
  EXPECT_EQ(r->engines["x"].active, std::nullopt);  // the later value replaced the earlier one
  EXPECT_EQ(r->engines["x"].previous, "0.9");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->cfg, 7.0f);
  using namespace std::chrono;
  // The offset is subtracted to reach UTC: 10:00:00.5 at +02:00 is 08:00:00.5.
  EXPECT_EQ(r->finished, DateTime(sys_days(2026y / 12 / 31) + 8h + 500ms));
  EXPECT_EQ(r->output, std::filesystem::path("/tmp/ไทย.mp4"));

  auto empty = from_text<Registry>("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->active || empty->previous);
}

TEST(JsonRecord, WritesFieldOrderCompactAndPretty) {
  Job j;
  j.id = "j1";
  j.mode = Mode::Ref;
  j.cfg = 0.1f;
  j.ratio = 0.5;
  j.refs = {"r"};
  j.finished = DateTime(std::chrono::seconds(1798714800)) + std::chrono::milliseconds(250);
  // quant and note are both empty, yet only quant appears, as null. The quarter second is written
  // with three digits.
  EXPECT_EQ(
      to_compact(j),
      R"({"id":"j1","mode":"ref2va","port":17860,"offset":0,"cfg":0.1,"ratio":0.5,"flag":false,)"
      R"("quant":null,"refs":["r"],"engines":{},"finished":"2026-12-31T11:00:00.250Z","output":""})");
  j.note = "n";
  auto compact = to_compact(j);
  // Once set, note takes its place from the field tuple, between quant and refs.
  EXPECT_NE(compact.find(R"("quant":null,"note":"n","refs")"), std::string::npos);
  auto pretty = to_pretty(Registry{"1.0", std::nullopt});
  EXPECT_EQ(pretty, "{\n  \"active\": \"1.0\",\n  \"previous\": null\n}");
  // Round trip through text keeps everything.
  auto back = from_text<Job>(to_pretty(j));
  ASSERT_TRUE(back) << back.error();
  // Job has no equality operator, so the two are compared through their compact text.
  EXPECT_EQ(to_compact(*back), compact);
}

TEST(JsonRecord, ValueFormSortsKeys) {
  Registry r{"2", "1"};
  Value v = to_value(r);
  EXPECT_EQ(write_compact(v), R"({"active":"2","previous":"1"})");
  Job j;
  j.cfg = 0.1f;
  Value jv = to_value(j);
  // A Value holds doubles, so 0.1f is widened and shows its exact float value, unlike the 0.1
  // written directly as text.
  EXPECT_EQ(write_compact(*jv.find("cfg")), "0.10000000149011612");
  auto s = write_compact(jv);
  // Job lists id first, but an object held as a Value is ordered by key.
  EXPECT_LT(s.find("\"cfg\""), s.find("\"engines\""));
  EXPECT_LT(s.find("\"engines\""), s.find("\"id\""));
  auto back = from_value<Job>(jv);
  ASSERT_TRUE(back) << back.error();
  // Narrowing the widened 0.1 gives back the same float, so both texts agree.
  EXPECT_EQ(to_compact(*back), to_compact(j));
}

TEST(JsonRecord, TextFailures) {
  // The column tells how far reading had come. A wrong scalar is reported at its last byte, a
  // duplicate at the end of the second key and a missing field at the closing brace. A container
  // of the wrong type is reported before it is entered: in the refs case the colon is column 32
  // and the brace 33. The numbers sit just past their limits: 65536 for u16 and 2147483648 for
  // i32.
  expect_text_failures<Job>({
      {R"("x")", "invalid type: string \"x\", expected struct Job at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct Job at line 1 column 4"},
      {R"({"mode":"h3_image"})", "missing field `id` at line 1 column 19"},
      {R"({"id":"a"})", "missing field `mode` at line 1 column 10"},
      {R"({"id":"a","id":"b","mode":"fl2va"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","mode":"fl2va","oldFlag":true,"flag":false})",
       "duplicate field `flag` at line 1 column 46"},
      {R"({"id":5,"mode":"fl2va"})",
       "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"a","mode":"fl2va","port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 37"},
      {R"({"id":"a","mode":"fl2va","port":-1})",
       "invalid value: integer `-1`, expected u16 at line 1 column 34"},
      {R"({"id":"a","mode":"fl2va","port":1.5})",
       "invalid type: floating point `1.5`, expected u16 at line 1 column 35"},
      {R"({"id":"a","mode":"fl2va","port":1e2})",
       "invalid type: floating point `100.0`, expected u16 at line 1 column 35"},
      {R"({"id":"a","mode":"fl2va","offset":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 44"},
      {R"({"id":"a","mode":"fl2va","flag":null})",
       "invalid type: null, expected a boolean at line 1 column 36"},
      {R"({"id":"a","mode":"fl2va","cfg":"2"})",
       "invalid type: string \"2\", expected f32 at line 1 column 34"},
      {R"({"id":"a","mode":"fl2va","refs":{}})",
       "invalid type: map, expected a sequence at line 1 column 32"},
      {R"({"id":"a","mode":"fl2va","refs":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 34"},
      {R"({"id":"a","mode":"fl2va","engines":[]})",
       "invalid type: sequence, expected a map at line 1 column 35"},
      {R"({"id":"a","mode":"fl2va","finished":5})",
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
       "column 37"},
      {R"({"id":"a","mode":"fl2va","finished":"2026-02-30T00:00:00Z"})",
       "no possible date and time matching input at line 1 column 58"},
      {R"({"id":"a","mode":"fl2va","output":true})",
       "invalid type: boolean `true`, expected path string at line 1 column 38"},
      {R"({"id":"a","mode":"fl2va"} 1)", "trailing characters at line 1 column 27"},
      {R"({"id":"a","mode":"fl2va",})", "trailing comma at line 1 column 26"},
  });
}

TEST(JsonRecord, ArrayForm) {
  // In array form the elements are matched to the fields by position.
  auto r = from_text<Chunks>("[10, [true, false]]");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->total_bytes, 10u);
  EXPECT_EQ(r->completed, (std::vector<bool>{true, false}));
  // Extra elements in text are met as trailing characters at the third element, in column 10. An
  // empty object names the first required field that is missing.
  expect_text_failures<Chunks>({
      {"[10]", "invalid length 1, expected struct Chunks with 2 elements at line 1 column 4"},
      {"[]", "invalid length 0, expected struct Chunks with 2 elements at line 1 column 2"},
      {"[10, [], 3]", "trailing characters at line 1 column 10"},
      {"{}", "missing field `total_bytes` at line 1 column 2"},
      {R"({"total_bytes":"5","completed_chunks":[]})",
       "invalid type: string \"5\", expected u64 at line 1 column 18"},
      {R"({"total_bytes":-1,"completed_chunks":[]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"total_bytes":1,"completed_chunks":[null]})",
       "invalid type: null, expected a boolean at line 1 column 41"},
  });
  // Defaults fill a short array; from a value, extra elements are refused.
  auto j = from_text<Job>(R"(["a","h3_image"])");
  // The array gives id and mode, and the defaults cover the next five fields, port to flag. quant
  // is an opt field and has no default in array form, so reading stops there with length 7.
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error(),
            "invalid length 7, expected struct Job with 13 elements at line 1 column 16");
  auto v = from_value<Chunks>(*parse("[1,[],2]"));
  ASSERT_FALSE(v);
  // A parsed array knows its length, so the message gives 3 instead of a position.
  EXPECT_EQ(v.error(), "invalid length 3, expected fewer elements in array");
  auto short_value = from_value<Chunks>(*parse("[1]"));
  ASSERT_FALSE(short_value);
  EXPECT_EQ(short_value.error(), "invalid length 1, expected struct Chunks with 2 elements");
}

TEST(JsonRecord, ValueFailuresHaveNoPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An enum may also be written as an object with one key, the name, whose value is null; several
  // cases break that form by giving no key, two keys or a value other than null. Names are
  // case-sensitive, so "Fl2va" is unknown.
  const Case cases[] = {
      {R"({"mode":"fl2va"})", "missing field `id`"},
      {R"({"id":"a","mode":"fl2va","flag":true,"oldFlag":true})", "duplicate field `flag`"},
      {R"({"id":"a","mode":"fl2va","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"id":"a","mode":"fl2va","port":1.5})",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"id":"a","mode":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"id":"a","mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"a","mode":{"fl2va":null,"ref2va":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"a","mode":{"fl2va":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"a","mode":"Fl2va"})",
       "unknown variant `Fl2va`, expected one of `ref2va`, `viggle_remake`, `fl2va`, `h3_image`"},
      {R"("a")", "invalid type: string \"a\", expected struct Job"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // The text of each case is valid JSON, so a failure must come from the mapping and not from
    // the parser.
    ASSERT_TRUE(v) << c.text;
    auto r = from_value<Job>(*v);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  auto mode = from_value<Mode>(*parse(R"({"h3_image":null})"));
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, Mode::Still);
}

TEST(JsonEnum, TextForms) {
  EXPECT_EQ(from_text<Mode>(R"("viggle_remake")"), Mode::Ref);
  EXPECT_EQ(from_text<Mode>(R"({"h3_image": null})"), Mode::Still);
  EXPECT_EQ(from_text<Mode>(R"( { "fl2va" : null } )"), Mode::First);
  EXPECT_EQ(to_compact(Mode::Ref), R"("ref2va")");
  // Read from text, a value that is neither a string nor an object gives just "expected value",
  // not the type message of the Value form. In the case with two keys the error is at column 12,
  // the end of the first null, where the object should have closed.
  expect_text_failures<Quant>({
      {R"("nvfp5")", "unknown variant `nvfp5`, expected `int4` or `nvfp4` at line 1 column 7"},
      {R"("Int4")", "unknown variant `Int4`, expected `int4` or `nvfp4` at line 1 column 6"},
      {"2", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {R"({"int4":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"int4":null,"nvfp4":null})", "expected value at line 1 column 12"},
  });
  expect_text_failures<Mode>({
      {R"("REF2VA")",
       "unknown variant `REF2VA`, expected one of `ref2va`, `viggle_remake`, `fl2va`, `h3_image` "
       "at line 1 column 8"},
  });
}

TEST(JsonRecord, OptionalEnumsAndAnyValues) {
  auto j = from_text<Job>(R"({"id":"a","mode":"fl2va","quant":null})");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->quant, std::nullopt);

  auto ping = from_text<Rpc>(R"({"method":"ping"})");
  ASSERT_TRUE(ping);
  EXPECT_FALSE(ping->jsonrpc || ping->id);
  EXPECT_TRUE(ping->params.is_null());
  auto with_id =
      from_text<Rpc>(R"({"jsonrpc":"2.0","id":null,"method":"ping","params":{"b":[1,2.5]}})");
  ASSERT_TRUE(with_id);
  // A null id leaves the optional empty instead of holding a null Value, so it cannot be told
  // apart from a missing one.
  EXPECT_FALSE(with_id->id);
  EXPECT_EQ(write_compact(with_id->params), R"({"b":[1,2.5]})");
  auto no_method = from_text<Rpc>(R"({"id":1})");
  ASSERT_FALSE(no_method);
  EXPECT_EQ(no_method.error(), "missing field `method` at line 1 column 8");
  auto numeric = from_text<Rpc>(R"({"method":5})");
  ASSERT_FALSE(numeric);
  EXPECT_EQ(numeric.error(), "invalid type: integer `5`, expected a string at line 1 column 11");
}

TEST(JsonRecord, NestingCountsEveryLevelButSkippedValues) {
  // Builds a request whose given key holds arrays nested to the given depth.
  auto request = [](int depth, const char* key) {
    return std::string(R"({"method":"m",")") + key + "\":" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // The enclosing object is a level too: 126 arrays make 127 levels and pass. With 127 the last
  // bracket would open level 128; 23 bytes precede the first bracket, so it stands in column 150.
  EXPECT_TRUE(from_text<Rpc>(request(126, "params")));
  auto r = from_text<Rpc>(request(127, "params"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 150");
  // An unknown key's value is passed over without counting its levels, so 200 of them are
  // accepted.
  EXPECT_TRUE(from_text<Rpc>(request(200, "unknown")));
  // Skipped values are still checked for syntax, so the missing colon is found.
  auto broken = from_text<Rpc>(R"({"method":"m","unknown":[1,{"a" 2}]})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "expected `:` at line 1 column 33");
}

TEST(JsonRecord, DeniedUnknownFieldsAndChecksAfterReading) {
  auto unknown = from_text<Strict>(R"({"a":1,"c":2})");
  ASSERT_FALSE(unknown);
  // Reported at the end of the key, before its value is looked at.
  EXPECT_EQ(unknown.error(), "unknown field `c`, expected `a` or `b` at line 1 column 10");
  auto unlucky = from_text<Strict>(R"({"a":13})");
  ASSERT_FALSE(unlucky);
  // after_read comes after the closing brace, hence column 8, the end of the text.
  EXPECT_EQ(unlucky.error(), "unlucky a at line 1 column 8");
  auto unlucky_value = from_value<Strict>(*parse(R"({"a":13})"));
  ASSERT_FALSE(unlucky_value);
  EXPECT_EQ(unlucky_value.error(), "unlucky a");
}

TEST(JsonRecord, CodecsAndContainersOfThem) {
  // The vector reads and writes its elements through the codec, with no description of its own.
  auto r = from_text<std::vector<Hex>>(R"(["ff","10"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].v, 255u);
  EXPECT_EQ(to_compact(*r), R"(["ff","10"])");
  auto bad = from_text<std::vector<Hex>>(R"(["ff",1])");
  ASSERT_FALSE(bad);
  // The codec supplies the message and the text reader adds the position of the offending element.
  EXPECT_EQ(bad.error(), "expected a hex string at line 1 column 7");
}

TEST(JsonRecord, PathsThatAreNotUnicodeFailTheCheckedWrite) {
  Job j;
  // The byte 0xFF never occurs in UTF-8, so this path has no exact JSON string.
  j.output = std::filesystem::path("/tmp/bad\xFFname");
  auto text = try_to_pretty(j);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(try_to_value(j));
  // The unchecked writer does not fail but puts the replacement character U+FFFD in place of the
  // bad byte, so the path would not survive a round trip.
  EXPECT_NE(to_compact(j).find("bad\xEF\xBF\xBDname"), std::string::npos);
  j.output = "/tmp/fine";
  EXPECT_TRUE(try_to_compact(j));
}

TEST(JsonDateTime, FormatsAndParses) {
  using namespace std::chrono;
  DateTime base = sys_days(2026y / 12 / 31) + 23h + 59min + 58s;
  // A fraction is left out when it is zero and otherwise takes 3, 6 or 9 digits, the fewest that
  // hold it: 1200 microseconds need six, giving .001200.
  EXPECT_EQ(format_datetime(base), "2026-12-31T23:59:58Z");
  EXPECT_EQ(format_datetime(base + 120ms), "2026-12-31T23:59:58.120Z");
  EXPECT_EQ(format_datetime(base + 1200us), "2026-12-31T23:59:58.001200Z");
  EXPECT_EQ(format_datetime(base + 7ns), "2026-12-31T23:59:58.000000007Z");
  EXPECT_EQ(format_datetime(DateTime(sys_days(1900y / 1 / 1))), "1900-01-01T00:00:00Z");

  EXPECT_EQ(parse_datetime("2026-12-31T23:59:58Z"), base);
  // A lower-case t and, in the next line, a space also separate date and time. 01:29:58.5 less
  // 1:30 falls on the evening before, 23:59:58.5.
  EXPECT_EQ(parse_datetime("2027-01-01t01:29:58.5+01:30"), base + 500ms);
  EXPECT_EQ(parse_datetime("2026-12-31 18:59:58.000000007-05:00"), base + 7ns);
  struct Case {
    const char* text;
    const char* error;
  };
  // Month 13 and hour 24 are wrong by themselves and count as out of range, while April 31 has
  // valid parts that form no date. A time without an offset is incomplete, because it would not
  // name one moment.
  const Case cases[] = {
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2026-12-31T24:00:00Z", "input is out of range"},
      {"2026-04-31T00:00:00Z", "no possible date and time matching input"},
      {"2026-12-31T00:00:00", "premature end of input"},
      {"2026-12-31", "premature end of input"},
      {"2026-12-31X00:00:00Z", "input contains invalid characters"},
      {"2026-12-31T00:00:00Zjunk", "trailing input"},
      {"3000-01-01T00:00:00Z", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse_datetime(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace zorvane::json
