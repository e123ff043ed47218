/*
 * Checks how manifest JSON is read, refused and written back. The tests start from one small valid
 * text, manifest_text, and alter it by splicing in extra keys or by replacing a piece with
 * replaced, so each failure comes from a single deviation. Three outcomes are kept apart: a
 * structural error fails the whole read with a message and position, an unknown key is ignored,
 * and a model entry with a refused path is dropped while the rest loads. The tests also cover the
 * header-only read, which works when the full read does not, and the digest and engine version
 * helpers.
 */
#include "catalog/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zorvane::updater {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A small manifest with every required key; tests edit it by text.
std::string manifest_text(std::string pellum_extra = "", std::string model_extra = "",
                          std::string top_extra = "") {
  // The extras are pasted in as raw JSON, so the caller supplies the commas. pellum_extra and
  // model_extra follow a last key and must begin with one, as in `, "notes": "x"`; top_extra
  // stands before "engines" and must end with one. Other tests search this text for exact pieces,
  // line breaks and indentation included, so reformatting it can break them.
  return R"({
  "manifestVersion": 11,
  "minAppVersion": "0.4.0",
  "forceUpdateBelow": "0.3.0",)" +
         top_extra + R"(
  "engines": {
    "pellum": {"version": "0.5.26", "compatibleAppRange": ">=0.1.0, <2.0.0",
               "url": "https://example.test/p.zip", "extraDllUrls": [],
               "binaryRelPath": "pellum")" +
         pellum_extra + R"(},
    "ffmpeg": {"version": "9.1", "compatibleAppRange": "*", "url": "https://example.test/f.zip",
               "sha256": null, "extraDllUrls": [], "binaryRelPath": "ffmpeg"}
  },
  "models": [
    {"id": "video_vae", "displayName": "VAE", "category": "vae", "subfolder": "vae",
     "filename": "v.safetensors", "hfRepo": "o/r", "hfPath": "vae/v.safetensors",
     "approxSizeMb": 10)" +
         model_extra + R"(}
  ],
  "features": {"ref2va": ["video_vae"]}
})";
}

// Returns the error of a read that is expected to fail. If the read succeeds, the failure is
// recorded and an empty string comes back, so error() is not called on a result that holds a
// value.
std::string read_error(const std::string& text) {
  auto m = catalog::parse_remote_manifest(text);
  EXPECT_FALSE(m.has_value());
  return m ? std::string() : m.error();
}

TEST(ManifestReading, ReadsEveryField) {
  // Adds the optional keys to the pellum engine only, which leaves ffmpeg and the model entry to
  // show the defaults for absent ones.
  auto m = catalog::parse_remote_manifest(manifest_text(R"(, "sha256": "AB",
      "variants": [{"id": "cu128", "url": "u", "minDriverCudaMajor": 12}])"));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->manifest_version, 11u);
  EXPECT_EQ(m->engines.pellum.sha256, "AB");
  ASSERT_EQ(m->engines.pellum.variants.size(), 1u);
  EXPECT_EQ(m->engines.pellum.variants[0].min_driver_cuda_major, 12u);
  EXPECT_EQ(m->engines.pellum.variants[0].sha256, std::nullopt);
  EXPECT_TRUE(m->engines.ffmpeg.variants.empty());  // absent: empty list
  ASSERT_EQ(m->models.size(), 1u);
  EXPECT_EQ(m->models[0].quant_variant, std::nullopt);
  EXPECT_EQ(m->features.at("ref2va"), std::vector<std::string>{"video_vae"});
}

TEST(ManifestReading, UnknownKeysAtAnyLevelAreSkipped) {
  auto plain = catalog::parse_remote_manifest(manifest_text());
  // One unknown key inside an engine, one inside a model and one at the top, with nested, string
  // and null values. Equality with the plain read shows that they leave no trace in the result.
  auto noted = catalog::parse_remote_manifest(
      manifest_text(R"(, "notes": {"deep": [1, [2]]})", R"(, "notes": "x")", R"( "notes": null,)"));
  ASSERT_TRUE(plain && noted);
  EXPECT_EQ(*plain, *noted);
}

TEST(ManifestReading, DigestsAbsentNullOrEmptyAreNotChecked) {
  EXPECT_EQ(catalog::expected_digest(std::nullopt), std::nullopt);
  EXPECT_EQ(catalog::expected_digest(std::string()), std::nullopt);
  // A non-empty digest comes back as written, with its letter case kept.
  EXPECT_EQ(catalog::expected_digest(std::string("AbC")), "AbC");
  // The key absent, null and an empty string: three spellings that must all end as no digest.
  for (const char* form : {"", R"(, "sha256": null)", R"(, "sha256": "")"}) {
    auto m = catalog::parse_remote_manifest(manifest_text("", form));
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(catalog::expected_digest(m->models[0].sha256), std::nullopt) << form;
  }
}

// expected_start holds only the beginning of the message, because the reader appends the position.
struct FailureCase {
  std::string text;
  std::string expected_start;
};

// GoogleTest finds this by argument-dependent lookup and prints the expected message instead of
// the whole manifest text.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.expected_start; }

class ManifestFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ManifestFailureTest, NamesTheProblem) {
  const auto& c = GetParam();
  const std::string error = read_error(c.text);
  EXPECT_THAT(error, StartsWith(c.expected_start));
  EXPECT_THAT(error, HasSubstr(" at line "));
}

// Changes the first occurrence only, in its own copy of the text. The piece must be present:
// otherwise find gives npos and std::string::replace throws std::out_of_range. In manifest_text
// the first "11" is the manifestVersion, which the number cases rely on.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Some cases mark a boundary. A null variants list is an error although an absent one reads as
// empty. 4294967296 is one more than a u32 holds, and 10.0 is refused for its form even though its
// value is whole. A repeated struct key is an error, unlike a repeated feature name. In the last
// case several keys are absent and forceUpdateBelow is the one reported. The cases are named by
// index, as the messages contain characters that test names may not.
INSTANTIATE_TEST_SUITE_P(
    Rules, ManifestFailureTest,
    ::testing::Values(
        FailureCase{replaced(manifest_text(), R"("extraDllUrls": [],
               "binaryRelPath": "pellum")",
                             R"("binaryRelPath": "pellum")"),
                    "missing field `extraDllUrls`"},
        FailureCase{manifest_text(R"(, "variants": null)"), "invalid type: null"},
        FailureCase{manifest_text("", R"(, "quantVariant": "fp8")"),
                    "unknown variant `fp8`, expected `int4` or `nvfp4`"},
        FailureCase{replaced(manifest_text(), "11", "10.0"), "invalid type: floating point `10"},
        FailureCase{replaced(manifest_text(), "11", "-1"), "invalid value: integer `-1`"},
        FailureCase{replaced(manifest_text(), "11", "4294967296"),
                    "invalid value: integer `4294967296`, expected u32"},
        FailureCase{manifest_text("", R"(, "id": "again")"), "duplicate field `id`"},
        FailureCase{replaced(manifest_text(), R"("url": "https://example.test/p.zip", )", ""),
                    "missing field `url`"},
        FailureCase{replaced(manifest_text(), R"("hfPath": "vae/v.safetensors",)", ""),
                    "missing field `hfPath`"},
        FailureCase{manifest_text() + " x", "trailing characters"},
        FailureCase{R"({"manifestVersion": 1, "minAppVersion": "0.1.0"})",
                    "missing field `forceUpdateBelow`"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ManifestReading, LargestRevisionIsAccepted) {
  // 4294967295 is 2^32 - 1, the largest u32; the failure cases above cover the value after it.
  auto m = catalog::parse_remote_manifest(replaced(manifest_text(), "11", "4294967295"));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->manifest_version, 4294967295u);
}

TEST(ManifestReading, QuantVariantForms) {
  // An enum value may be a plain string or an object with the name as its only key and null as its
  // value. The first pair spells out its optional type because an empty optional gives the
  // compiler nothing to deduce it from.
  for (auto [form, expected] :
       {std::pair{R"(, "quantVariant": null)", std::optional<catalog::QuantVariant>()},
        std::pair{R"(, "quantVariant": "nvfp4")", std::optional(catalog::QuantVariant::Nvfp4)},
        std::pair{R"(, "quantVariant": {"int4": null})",
                  std::optional(catalog::QuantVariant::Int4)}}) {
    auto m = catalog::parse_remote_manifest(manifest_text("", form));
    ASSERT_TRUE(m.has_value()) << form << ": " << m.error();
    EXPECT_EQ(m->models[0].quant_variant, expected) << form;
  }
}

TEST(ManifestReading, RepeatedFeatureKeyKeepsTheLaterList) {
  // Feature names are map keys and not fixed fields, so a repeat is accepted. The later list
  // replaces the earlier one whole: "a" is gone, not merged. The roles used here have no model
  // entry, and the read still succeeds.
  auto m = catalog::parse_remote_manifest(replaced(manifest_text(), R"({"ref2va": ["video_vae"]})",
                                                   R"({"ref2va": ["a"], "ref2va": ["b", "c"]})"));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->features.at("ref2va"), (std::vector<std::string>{"b", "c"}));
}

TEST(ManifestReading, HeaderSurvivesAnUnreadableCatalogue) {
  // The missing hfPath makes the full read fail, while the header read needs only the top-level
  // version keys and still returns them.
  const std::string text = replaced(manifest_text(), R"("hfPath": "vae/v.safetensors",)", "");
  ASSERT_FALSE(catalog::parse_remote_manifest(text).has_value());
  auto header = catalog::parse_manifest_header(text);
  ASSERT_TRUE(header.has_value()) << header.error();
  EXPECT_EQ(header->manifest_version, 11u);
  EXPECT_EQ(header->force_update_below, "0.3.0");
  // The header read still goes through to the end of the text, so one surplus brace is refused.
  auto trailing = catalog::parse_manifest_header(manifest_text() + "}");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_THAT(trailing.error(), StartsWith("trailing characters"));
}

TEST(ManifestReading, ArrayFormOfAnArtifact) {
  // Values by position: version, range, url, digest, DLL list, binary path. The seventh, variants,
  // is left out and defaults to an empty list.
  const std::string as_array = R"(["0.5.26", "*", "u", null, [], "pellum"])";
  std::string text = manifest_text();
  // Cuts from the opening brace of the pellum object to the first closing brace. That is the
  // object's own end only because the default text nests no object inside it.
  text.replace(text.find(R"({"version": "0.5.26")"),
               text.find('}', text.find(R"({"version": "0.5.26")")) + 1 -
                   text.find(R"({"version": "0.5.26")"),
               as_array);
  auto m = catalog::parse_remote_manifest(text);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->engines.pellum.binary_rel_path, "pellum");
  EXPECT_TRUE(m->engines.pellum.variants.empty());

  // Two elements leave required fields without a value. The message still counts all 7, the
  // optional one included.
  auto short_array = catalog::parse_remote_manifest(replaced(text, as_array, R"(["0.5.26", "*"])"));
  ASSERT_FALSE(short_array.has_value());
  EXPECT_THAT(short_array.error(),
              StartsWith("invalid length 2, expected struct EngineArtifact with 7 elements"));
}

// Entries whose names could leave their model subfolder never reach the
// catalogue; the rest of the manifest stays usable.
TEST(ManifestReading, RefusesModelEntriesThatNameUnsafePaths) {
  // The accepted entry has two single dots in its filename, so dots alone are no reason for
  // refusal.
  const std::string good = R"({"id": "ok", "displayName": "d", "category": "vae",
      "subfolder": "vae", "filename": "a.b.safetensors", "hfRepo": "o/r", "hfPath": "p",
      "approxSizeMb": 1})";
  std::string models = good;
  for (const auto& [sub, file] :
       std::vector<std::pair<std::string, std::string>>{{"../vae", "x"},
                                                        {"vae", "../x"},
                                                        {"vae", "a/b"},
                                                        {"vae", "a\\\\b"},
                                                        {"vae", ".."},
                                                        {"vae", "a..b"},
                                                        {"vae", ""},
                                                        {"vae", "a\\u0000b"},
                                                        {"/etc", "x"},
                                                        {"Vae", "x"},
                                                        {"", "x"}}) {
    models += R"(, {"id": "bad", "displayName": "d", "category": "vae", "subfolder": ")" + sub +
              R"(", "filename": ")" + file +
              R"(", "hfRepo": "o/r", "hfPath": "p", "approxSizeMb": 1})";
  }
  std::string text = manifest_text();
  // Swaps the whole models array, up to the first closing bracket; the default entry contains none
  // of its own.
  const auto start = text.find("[\n    {\"id\": \"video_vae\"");
  text.replace(start, text.find("]", start) + 1 - start, "[" + models + "]");
  auto m = catalog::parse_remote_manifest(text);
  ASSERT_TRUE(m.has_value()) << m.error();
  // Refused entries are left out without failing the read, so only the first one remains.
  ASSERT_EQ(m->models.size(), 1u);
  EXPECT_EQ(m->models[0].id, "ok");
}

TEST(ManifestChecks, EngineVersionsThatMayNameAFolder) {
  // "v2" and "9.1" are not full semver versions, so this check concerns the characters and not the
  // version syntax.
  for (const char* ok : {"0.5.25", "9.1", "1.0.0-rc.1+build", "v2"}) {
    EXPECT_TRUE(catalog::is_safe_engine_version(ok)) << ok;
  }
  using namespace std::string_view_literals;
  // The sv literals keep their length, so "a\0b" arrives with its NUL inside; as a C string it
  // would end after "a" and pass for a valid name.
  for (std::string_view bad : {""sv, "../x"sv, "1/2"sv, "1\\2"sv, "0.5 25"sv, "a\0b"sv, "ä"sv}) {
    EXPECT_FALSE(catalog::is_safe_engine_version(bad)) << bad;
  }
}

TEST(ManifestWriting, RoundTrips) {
  // Sets the optional digests, a variant and a quantisation, so that the round trip covers them
  // with values and not just as absent keys.
  auto m = catalog::parse_remote_manifest(manifest_text(R"(, "sha256": "ab",
      "variants": [{"id": "cu134", "url": "u", "sha256": "cd", "minDriverCudaMajor": 13}])",
                                                        R"(, "quantVariant": "int4")"));
  ASSERT_TRUE(m.has_value()) << m.error();
  auto again = catalog::parse_remote_manifest(json::to_pretty(*m));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *m);
}

}  // namespace
}  // namespace zorvane::updater
