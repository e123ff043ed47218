/*
 * Checks how a render request held as a json::Value becomes a SubmitRenderInput, from an object or
 * from an array read by position. request() builds a valid object and lets a test drop one
 * required key and append others, so each failure case differs from a good request in a small,
 * visible way. Errors carry no line or column here, so they are compared in full.
 */
#include <gtest/gtest.h>

#include "queue/submit_input.h"

namespace zorvane::queue {
namespace {

// The eight required keys, without `drop`, plus `extra` members (JSON text
// without braces).
json::Value request(const std::string& extra = "", const std::string& drop = "") {
  const std::pair<const char*, const char*> required[] = {
      {"mode", R"("ref2va")"}, {"prompt", R"("p")"},        {"width", "832"},
      {"height", "480"},       {"durationSecs", "5"},       {"refs", "[]"},
      {"loras", "[]"},         {"proModeOverride", "false"}};
  std::string text = "{";
  for (const auto& [key, value] : required) {
    if (key == drop) continue;
    if (text.size() > 1) text += ",";
    text += std::string("\"") + key + "\":" + value;
  }
  // The comma needs no check, since at most one required key is dropped and members always precede
  // extra.
  if (!extra.empty()) text += "," + extra;
  auto v = json::parse(text + "}");
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(SubmitRenderInput, RequiredKeysOnlyAndOptionals) {
  auto r = deserialize_submit_render_input(request());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->mode, StudioMode::ref2va);
  EXPECT_FALSE(r->prompt_neg || r->seed || r->cfg || r->quant_override || r->upscale || r->source);

  // An empty promptNeg stays set, unlike an absent one, while a null colorStabilize counts as
  // unset. An integer is accepted for cfg. negativePrompt and prompt_neg are unknown keys and
  // don't disturb promptNeg.
  auto full = deserialize_submit_render_input(
      request(R"("promptNeg":"","seed":-1,"cfg":7,"quantOverride":"nvfp4","mode":"viggle_remake",)"
              R"("negativePrompt":"x","prompt_neg":"y","upscaleScale":4,"colorStabilize":null)",
              "mode"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->prompt_neg, "");
  EXPECT_EQ(full->seed, -1);
  EXPECT_EQ(full->cfg, 7.0f);
  EXPECT_EQ(full->quant_override, catalog::QuantVariant::Nvfp4);
  EXPECT_EQ(full->mode, StudioMode::ref2va);
  EXPECT_EQ(full->upscale_scale, 4u);
  EXPECT_FALSE(full->color_stabilize);
}

TEST(SubmitRenderInput, Failures) {
  struct Case {
    json::Value value;
    std::string error;
  };
  // The order of checks shows in the mixed rows. A wrong type is reported ahead of the missing
  // mode, and cfg ahead of seed although seed comes first in the text. The width 4294967296 is one
  // above the u32 maximum. With 27 nulls, the first element fails as a mode before the excess
  // length is noticed.
  const Case cases[] = {
      {request("", "proModeOverride"), "missing field `proModeOverride`"},
      {request(R"("proModeOverride":null)", "proModeOverride"),
       "invalid type: null, expected a boolean"},
      {request(R"("mode":"REF2VA")", "mode"),
       "unknown variant `REF2VA`, expected one of `ref2va`, `viggle_remake`, `fl2va`, `h3_image`"},
      {request(R"("width":512.5)", "width"), "invalid type: floating point `512.5`, expected u32"},
      {request(R"("width":-1)", "width"), "invalid value: integer `-1`, expected u32"},
      {request(R"("width":4294967296)", "width"),
       "invalid value: integer `4294967296`, expected u32"},
      {request(R"("refs":null)", "refs"), "invalid type: null, expected a sequence"},
      {request(R"("refs":[1])", "refs"), "invalid type: integer `1`, expected a string"},
      {request(R"("width":"x")", "mode"), "invalid type: string \"x\", expected u32"},
      {request(R"("seed":1.5,"cfg":"x")"), "invalid type: string \"x\", expected f32"},
      {request(R"("quantOverride":"NVFP4")"),
       "unknown variant `NVFP4`, expected `int4` or `nvfp4`"},
      {request(R"("quantOverride":{})"), "invalid value: map, expected map with a single key"},
      {request(R"("mode":7)", "mode"), "invalid type: integer `7`, expected string or map"},
      {json::Value("x"), "invalid type: string \"x\", expected struct SubmitRenderInput"},
      {*json::parse(R"(["ref2va","p"])"),
       "invalid length 2, expected struct SubmitRenderInput with 26 elements"},
      {json::Value(json::Array(27, json::Value())), "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_submit_render_input(c.value);
    ASSERT_FALSE(r) << json::write_compact(c.value);
    EXPECT_EQ(r.error(), c.error) << json::write_compact(c.value);
  }
}

// quantOverride is the 17th element and proModeOverride the 19th, so a new field placed between
// others would shift them. An enum may also be a map with one key, as in {"int4":null}.
TEST(SubmitRenderInput, ArrayForm) {
  auto value =
      json::parse(R"(["fl2va","p",null,512,512,5,null,null,null,null,[],null,null,[],)"
                  R"(null,null,{"int4":null},null,true,null,null,null,null,null,null,null])");
  ASSERT_TRUE(value);
  auto r = deserialize_submit_render_input(*value);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->mode, StudioMode::fl2va);
  EXPECT_EQ(r->quant_override, catalog::QuantVariant::Int4);
  EXPECT_TRUE(r->pro_mode_override);
  // All 26 expected elements are valid here, so reading gets to the end and only then reports the
  // extra one.
  auto longer = deserialize_submit_render_input(
      *json::parse(R"(["fl2va","p",null,512,512,5,null,null,null,null,[],null,null,[],)"
                   R"(null,null,null,null,true,null,null,null,null,null,null,null,null])"));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), "invalid length 27, expected fewer elements in array");
}

}  // namespace
}  // namespace zorvane::queue
