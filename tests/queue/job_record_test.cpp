/*
 * Pins the JSON forms of a render job record (compact text, an indented list and a json::Value),
 * along with the job log line and lookup by id. Two builders supply a nearly full record and a
 * sparse one, and the round-trip test sends both through each form and back. record_text builds
 * raw JSON instead, so that the reader can be given altered, missing or repeated members. Many
 * expected strings are exact, so a change in key order, number format or error wording fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "queue/job_record.h"

namespace zorvane::queue {
namespace {

using namespace std::chrono;

// Picks values that are easy to damage in JSON: quotes, a newline, non-ASCII text, a negative seed
// and a fraction of a second. error and upscale_state stay empty so that null is covered beside
// real values.
RenderJobRecord full_record() {
  RenderJobRecord r;
  r.id = "0f3c2b1a-9d4e-4c8b-a1f2-3e4d5c6b7a89";
  r.mode = StudioMode::fl2va;
  r.source = "studio";
  r.prompt = "a \"quoted\" prompt\nไทย";
  r.prompt_neg = "blur";
  r.width = 832;
  r.height = 480;
  r.duration_secs = 5;
  r.quality_preset = "turbo";
  r.audio_mode = "none";
  r.audio_file = "/a.wav";
  r.seed = -42;
  r.sampler = "euler";
  r.steps = 30;
  r.cfg = 0.1f;
  r.loras = {"a.safetensors:0.8"};
  r.refs = {"/r1.png", "/r2.png"};
  r.first_frame = "/f.png";
  r.original_video_path = "/v.mp4";
  r.status = JobStatus::completed;
  r.stage = "complete";
  r.progress_percent = 100.0f;
  r.step = 30;
  r.total_steps = 30;
  r.output_path = "/out.mp4";
  r.error = std::nullopt;
  r.created_at = json::DateTime(sys_days(2026y / 12 / 31) + 10h + 15min);
  // 10:15:00 plus 161.250 s gives 10:17:41.250, the text the compact test looks for.
  // minimal_record has whole seconds and prints no fraction.
  r.finished_at = r.created_at + 161s + 250ms;
  r.upscale_source_path = "/pre.mp4";
  r.upscale_state = std::nullopt;
  r.upscale_error = "x4 stopped at x2 (second pass failed): boom";
  r.upscale_scale = 2;
  r.image_model = "ideogram46";
  r.snapback = true;
  return r;
}

RenderJobRecord minimal_record() {
  RenderJobRecord r;
  r.id = "id-1";
  r.source = "studio";
  r.stage = "queued";
  r.progress_percent = 2.0f;
  r.created_at = json::DateTime(sys_days(2026y / 1 / 2) + 3h + 4min + 5s);
  return r;
}

TEST(RenderJobRecord, AllFormsRoundTrip) {
  for (const auto& r : {full_record(), minimal_record()}) {
    std::string compact = write_render_job_json(r);
    auto back = read_render_job_record(compact);
    // ASSERT leaves the test before a failed result is dereferenced below.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    EXPECT_EQ(write_render_job_json(*back), compact);

    std::string pretty = write_render_job_list_pretty({r, r});
    auto list = deserialize_render_job_list(pretty);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(write_render_job_list_pretty(*list), pretty);

    // The value form widens floats to double, so cfg 0.1f becomes 0.10000000149011612 and must
    // narrow back to 0.1f for the compact text to match.
    auto from_value = render_job_from_value(render_job_to_value(r));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(write_render_job_json(*from_value), compact);
  }
}

// Unset optionals are written as null and empty lists as [], so the keys are present whether or
// not they hold a value.
TEST(RenderJobRecord, CompactFormHasEveryKeyInOrder) {
  EXPECT_EQ(write_render_job_json(minimal_record()),
            R"({"id":"id-1","mode":"ref2va","source":"studio","prompt":"","promptNeg":null,)"
            R"("width":0,"height":0,"durationSecs":0,"qualityPreset":null,"audioMode":null,)"
            R"("audioFile":null,"seed":null,"sampler":null,"steps":null,"cfg":null,"loras":[],)"
            R"("refs":[],"firstFrame":null,"originalVideoPath":null,"status":"queued",)"
            R"("stage":"queued","progressPercent":2.0,"step":null,"totalSteps":null,)"
            R"("outputPath":null,"error":null,"createdAt":"2026-01-02T03:04:05Z",)"
            R"("finishedAt":null,"upscaleSourcePath":null,"upscaleState":null,)"
            R"("upscaleError":null,"upscaleScale":null,"imageModel":null,"snapback":null})");
  auto full = write_render_job_json(full_record());
  EXPECT_NE(full.find(R"("seed":-42,)"), std::string::npos);
  EXPECT_NE(full.find(R"("cfg":0.1,)"), std::string::npos);
  EXPECT_NE(full.find(R"("finishedAt":"2026-12-31T10:17:41.250Z")"), std::string::npos);
  // JSON has no NaN, so a NaN cfg is written as null and would read back as unset.
  RenderJobRecord nan = minimal_record();
  nan.cfg = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(write_render_job_json(nan).find(R"("cfg":null,)"), std::string::npos);
}

// Empty lists stay on one line as [], at the top level and inside a record, while a filled one
// puts its elements on lines of their own. No newline follows the last bracket.
TEST(RenderJobRecord, PrettyListLayout) {
  EXPECT_EQ(write_render_job_list_pretty({}), "[]");
  RenderJobRecord r = minimal_record();
  r.refs = {"/a.png"};
  std::string pretty = write_render_job_list_pretty({r});
  EXPECT_TRUE(pretty.starts_with("[\n  {\n    \"id\": \"id-1\",\n    \"mode\": \"ref2va\",\n"));
  EXPECT_NE(pretty.find("    \"loras\": [],\n    \"refs\": [\n      \"/a.png\"\n    ],\n"),
            std::string::npos);
  EXPECT_TRUE(pretty.ends_with(",\n    \"snapback\": null\n  }\n]"));
}

TEST(RenderJobRecord, ValueFormSortsKeysAndWidensFloats) {
  RenderJobRecord r = minimal_record();
  r.progress_percent = 0.1f;
  // The compact writer starts with id and prints 0.1f as 0.1. This form sorts its keys, so
  // audioFile comes first and width last, and it prints the digits of the widened double.
  std::string text = json::write_compact(render_job_to_value(r));
  EXPECT_EQ(text.substr(0, 12), R"({"audioFile")");
  EXPECT_EQ(text.substr(text.size() - 10), R"("width":0})");
  EXPECT_NE(text.find(R"("progressPercent":0.10000000149011612)"), std::string::npos);
}

// A stored record's text with some members replaced ("" drops one) or,
// for keys starting with "+", added once more at the end.
std::string record_text(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
  // A vector of pairs keeps the member order and lets a key occur twice, which the duplicate-field
  // case depends on.
  std::vector<std::pair<std::string, std::string>> kv = {
      {"id", R"("a")"},
      {"mode", R"("ref2va")"},
      {"source", R"("studio")"},
      {"prompt", R"("p")"},
      {"width", "1"},
      {"height", "2"},
      {"durationSecs", "3"},
      {"status", R"("queued")"},
      {"stage", R"("queued")"},
      {"progressPercent", "50"},
      {"createdAt", R"("2026-12-31T12:00:00+07:00")"}};
  for (const auto& [key, value] : changes) {
    if (key.starts_with("+")) {
      kv.emplace_back(key.substr(1), value);
      continue;
    }
    auto it = std::find_if(kv.begin(), kv.end(), [&](const auto& p) { return p.first == key; });
    // This test comes first, so an empty value drops a key only if it is already in the list; for
    // another key it would leave a member without a value.
    if (it == kv.end())
      kv.emplace_back(key, value);
    else if (value.empty())
      kv.erase(it);
    else
      it->second = value;
  }
  std::string out = "{";
  for (const auto& [key, value] : kv) out += (out.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
  return out + "}";
}

TEST(RenderJobRecord, ReadingRules) {
  // Keys the record doesn't know are skipped and not written back. loras and refs may be absent
  // and become empty lists, yet an explicit null for loras is refused below.
  auto ok = read_render_job_record(record_text({{"lastFrame", R"("/x.png")"}, {"extra", "[{}]"}}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->loras.empty() && ok->refs.empty());
  EXPECT_EQ(ok->progress_percent, 50.0f);
  // 12:00 at offset +07:00 is 05:00 UTC.
  EXPECT_EQ(ok->created_at, json::DateTime(sys_days(2026y / 12 / 31) + 5h));
  EXPECT_EQ(write_render_job_json(*ok).find("lastFrame"), std::string::npos);
  EXPECT_NE(write_render_job_json(*ok).find(R"("progressPercent":50.0,)"), std::string::npos);

  // viggle_remake is read as another name for ref2va and doesn't survive a rewrite.
  auto viggle = read_render_job_record(record_text({{"mode", R"("viggle_remake")"}}));
  ASSERT_TRUE(viggle) << viggle.error();
  EXPECT_EQ(viggle->mode, StudioMode::ref2va);
  EXPECT_NE(write_render_job_json(*viggle).find(R"("mode":"ref2va")"), std::string::npos);

  // A record may also arrive as an array read by position. Here the elements run out after eight,
  // and the error points at the closing bracket, character 32.
  auto short_array = read_render_job_record(R"(["a","fl2va","s","p",null,1,2,3])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(
      short_array.error(),
      "invalid length 8, expected struct RenderJobRecord with 34 elements at line 1 column 32");

  struct Case {
    std::string text;
    std::string error;
  };
  // With both stage and source missing, source is the one reported. The texts are prefixes because
  // the reader appends a line and column.
  const Case cases[] = {
      {record_text({{"stage", ""}}), "missing field `stage`"},
      {record_text({{"stage", ""}, {"source", ""}}), "missing field `source`"},
      {record_text({{"loras", "null"}}), "invalid type: null, expected a sequence"},
      {record_text({{"status", R"("canceled")"}}),
       "unknown variant `canceled`, expected one of `queued`, `running`, `completed`, `failed`, "
       "`cancelled`"},
      {record_text({{"status", R"("Queued")"}}), "unknown variant `Queued`"},
      {record_text({{"width", "-1"}}), "invalid value: integer `-1`, expected u32"},
      {record_text({{"width", "1.5"}}), "invalid type: floating point `1.5`, expected u32"},
      {record_text({{"+id", R"("b")"}}), "duplicate field `id`"},
      {"5", "invalid type: integer `5`, expected struct RenderJobRecord"},
  };
  for (const auto& c : cases) {
    auto r = read_render_job_record(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  }
}

// Without a preview the key is left out, whereas the record writers print null for unset fields.
TEST(JobLogLine, PreviewOnlyWhenCarried) {
  EXPECT_EQ(write_job_log_line({"j", "step 3/30", std::nullopt}),
            R"({"jobId":"j","line":"step 3/30"})");
  EXPECT_EQ(write_job_log_line({"j", "", engine::PreviewFrame{"AAAA", 2, 1}}),
            R"({"jobId":"j","line":"","preview":{"width":2,"height":1,"rgbBase64":"AAAA"}})");
}

TEST(RenderJobRecord, FindByIdIsExact) {
  std::vector<RenderJobRecord> list = {minimal_record(), minimal_record()};
  list[0].id = "abc";
  list[1].id = "abc";
  list[1].prompt = "second";
  // Both entries share the id, so the result must point at the first one, inside the caller's
  // vector and not at a copy.
  EXPECT_EQ(find_job_by_id(list, "abc"), &list[0]);
  EXPECT_EQ(find_job_by_id(list, "ABC"), nullptr);
  EXPECT_EQ(find_job_by_id(list, "abc "), nullptr);
}

}  // namespace
}  // namespace zorvane::queue
