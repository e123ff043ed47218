// The lenient readers of agent render requests, and a render submitted
// through MCP that the stand-in engine makes.

#include <gmock/gmock.h>

#include <cmath>
#include <span>

#include "agent/agent_fixture.h"
#include "agent/render_requests.h"
#include "runner/runner_session.h"
#include "support/fake_gpu.h"
#include "support/scoped_env.h"

// Tests the path from an agent's JSON to a render in two stages. The first tests call the readers
// directly, with no server: each reader turns a parsed body into a SubmitRenderInput or an error
// text, and check_agent_input_kinds then judges the file names in an accepted input. The
// AgentRender tests send the same kind of body over HTTP to a server on a fake machine and follow
// the job through the queue. Those that queue a job wait for it to end before they return.
ZORVANE_USE_FAKE_GPU_LIBRARY();

namespace zorvane::testing {
namespace {

using agent::read_fl2va_request;
using agent::read_image_request;
using agent::read_ref2va_request;
using queue::StudioMode;
using queue::SubmitRenderInput;
using ::testing::ElementsAre;

json::Value request(const std::string& text) {
  auto value = json::parse(text);
  // A literal that does not parse is reported here, and the test goes on with an empty value, so
  // the optional is not read while empty.
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// Each member, sent with a prompt, is refused with its text.
void expect_fl2va_refusals(std::span<const std::pair<const char*, const char*>> cases) {
  for (const auto& [member, text] : cases) {
    // Each case is a bare member, not an object: "width":0 becomes {"prompt":"p","width":0}.
    const std::string body = std::string(R"({"prompt":"p",)") + member + "}";
    auto input = read_fl2va_request(request(body));
    // Fatal, because error() may only be read from a refusal. It leaves this helper alone, so the
    // remaining cases are skipped while the calling test runs on.
    ASSERT_FALSE(input) << body;
    EXPECT_EQ(input.error(), text);
  }
}

TEST(AgentRenderRequests, DefaultsOfEachKind) {
  // The blanks around the prompt are there to show that it is trimmed.
  const SubmitRenderInput fl2va = *read_fl2va_request(request(R"({"prompt":"  a bridge  "})"));
  EXPECT_EQ(fl2va.mode, StudioMode::fl2va);
  EXPECT_EQ(fl2va.prompt, "a bridge");
  EXPECT_EQ(std::tie(fl2va.width, fl2va.height, fl2va.duration_secs),
            std::make_tuple(768u, 448u, 5u));
  EXPECT_EQ(fl2va.audio_mode, "generate");
  EXPECT_EQ(fl2va.quality_preset, "turbo");
  EXPECT_EQ(fl2va.source, "mcp");
  // One expectation covers all three: any of them being set makes the whole condition true.
  EXPECT_FALSE(fl2va.seed || fl2va.pro_mode_override || fl2va.quant_override);
  EXPECT_TRUE(fl2va.refs.empty());

  const SubmitRenderInput image = *read_image_request(request(R"({"prompt":"a cup"})"));
  EXPECT_EQ(image.mode, StudioMode::h3_image);
  EXPECT_EQ(std::tie(image.width, image.height, image.duration_secs),
            std::make_tuple(1024u, 1024u, 1u));
  EXPECT_EQ(image.audio_mode, "none");
  // The image reader leaves the preset unset where the FL2VA reader fills in "turbo", so the two
  // defaults must not be merged.
  EXPECT_EQ(image.quality_preset, std::nullopt);
  EXPECT_EQ(image.image_model, std::nullopt);
}

TEST(AgentRenderRequests, WholeNumbersAbsentValuesAndPrimaryKeysHideAliases) {
  struct Case {
    std::string body;
    std::function<void(const SubmitRenderInput&)> check;
  };
  // Null counts as absent, so the width stays 768, while 1.28e3 is whole and gives 1280. A primary
  // key that is present hides its alias even if it is useless: an empty audioMode yields the
  // default and not "forced". In refs only the strings are kept, untrimmed, and a value that is no
  // list gives none. A cfg of 1e308 does not fit a float and arrives as infinity.
  const std::vector<Case> cases = {
      {R"({"width":1000})", [](auto& i) { EXPECT_EQ(i.width, 1000u); }},
      {R"({"width":null})", [](auto& i) { EXPECT_EQ(i.width, 768u); }},
      {R"({"width":1.28e3})", [](auto& i) { EXPECT_EQ(i.width, 1280u); }},
      {R"({"duration_secs":8})", [](auto& i) { EXPECT_EQ(i.duration_secs, 8u); }},
      {R"({"durationSecs":6,"duration_secs":"x"})",
       [](auto& i) { EXPECT_EQ(i.duration_secs, 6u); }},
      {R"({"audio_mode":"forced"})", [](auto& i) { EXPECT_EQ(i.audio_mode, "forced"); }},
      {R"({"audioMode":"","audio_mode":"forced"})",
       [](auto& i) { EXPECT_EQ(i.audio_mode, "generate"); }},
      {R"({"seed":-1})", [](auto& i) { EXPECT_EQ(i.seed, -1); }},
      {R"({"seed":7.0})", [](auto& i) { EXPECT_EQ(i.seed, 7); }},
      {R"({"steps":1e5})", [](auto& i) { EXPECT_EQ(i.steps, 100000u); }},
      {R"({"cfg":3})", [](auto& i) { EXPECT_EQ(i.cfg, 3.0f); }},
      {R"({"cfg":0.5})", [](auto& i) { EXPECT_EQ(i.cfg, 0.5f); }},
      {R"({"cfg":1e308})", [](auto& i) { EXPECT_TRUE(i.cfg && std::isinf(*i.cfg)); }},
      {R"({"refs":["/a.png",3,null," /b.png"]})",
       [](auto& i) { EXPECT_THAT(i.refs, ElementsAre("/a.png", " /b.png")); }},
      {R"({"refs":"/a.png"})", [](auto& i) { EXPECT_TRUE(i.refs.empty()); }},
      {R"({"mode":"fl2va","source":"studio"})",
       [](auto& i) {
         // The body asked for fl2va and "studio"; the mode follows from the reader that was
         // called, and the source is fixed, so a caller can set neither.
         EXPECT_EQ(i.mode, StudioMode::ref2va);
         EXPECT_EQ(i.source, "mcp");
       }},
  };
  for (const Case& c : cases) {
    std::string body = c.body;
    // Inserted right after the opening brace: {"width":1000} becomes {"prompt":"p","width":1000}.
    // The trailing comma means that each body needs at least one member of its own.
    body.insert(1, R"("prompt":"p",)");
    auto input = read_ref2va_request(request(body));
    // The message calls error() only if the assertion fails, since the streamed part is not
    // evaluated on success.
    ASSERT_TRUE(input) << body << ": " << input.error();
    c.check(*input);
  }
  // FL2VA reads no references; the image reader no duration or audio file.
  EXPECT_TRUE(
      read_fl2va_request(request(R"({"prompt":"p","refs":["/a"],"loras":["l"]})"))->refs.empty());
  EXPECT_THAT(read_fl2va_request(request(R"({"prompt":"p","loras":["l"]})"))->loras,
              ElementsAre("l"));
  auto image = read_image_request(request(
      R"({"prompt":"p","durationSecs":9,"audioFile":"/a.wav","snapback":"true","qualityPreset":"draft"})"));
  // The 9 that was sent is ignored, and the still image keeps its fixed duration of 1.
  EXPECT_EQ(image->duration_secs, 1u);
  EXPECT_EQ(image->audio_file, std::nullopt);
  // The text "true" is not a boolean and leaves the field unset; unlike a malformed number, it
  // does not refuse the request.
  EXPECT_EQ(image->snapback, std::nullopt);
  EXPECT_EQ(image->quality_preset, "draft");
}

// A number that is present but not what its field holds is refused with the
// field's name, never replaced by the default.
TEST(AgentRenderRequests, NumbersOfTheWrongShapeAreRefused) {
  // The offending value is quoted back as JSON, so the text "4096" keeps its quotes and the number
  // -512 has none. A bad duration_secs is reported under the primary name durationSecs.
  const std::pair<const char*, const char*> cases[] = {
      {R"("width":512.5)", "Field 'width' must be a whole number from 64 to 4294967295: 512.5"},
      {R"("width":-512)", "Field 'width' must be a whole number from 64 to 4294967295: -512"},
      {R"("width":"4096")", "Field 'width' must be a whole number from 64 to 4294967295: \"4096\""},
      {R"("width":0)", "Field 'width' must be a whole number from 64 to 4294967295: 0"},
      {R"("height":true)", "Field 'height' must be a whole number from 64 to 4294967295: true"},
      {R"("durationSecs":0)",
       "Field 'durationSecs' must be a whole number from 1 to 4294967295: 0"},
      {R"("duration_secs":"x")",
       "Field 'durationSecs' must be a whole number from 1 to 4294967295: \"x\""},
      {R"("steps":[8])", "Field 'steps' must be a whole number from 1 to 4294967295: [8]"},
      {R"("seed":0.5)",
       "Field 'seed' must be a whole number from -9223372036854775808 to 9223372036854775807: 0.5"},
      {R"("seed":"7")",
       "Field 'seed' must be a whole number from -9223372036854775808 to 9223372036854775807: "
       "\"7\""},
      {R"("cfg":-1)", "Field 'cfg' must be a number greater than 0: -1"},
      {R"("cfg":0)", "Field 'cfg' must be a number greater than 0: 0"},
      {R"("cfg":"7")", "Field 'cfg' must be a number greater than 0: \"7\""},
  };
  expect_fl2va_refusals(cases);
  EXPECT_EQ(read_image_request(request(R"({"prompt":"p","width":512.5})")).error(),
            "Field 'width' must be a whole number from 64 to 4294967295: 512.5");
}

// A number too large for its field is refused, never cut to fit.
TEST(AgentRenderRequests, NumbersBeyondTheirFieldAreRefused) {
  // Cutting to 32 bits would make plausible values of these: 4294967808 is 2^32 + 512 and would
  // become 512, and 4294967299 would become 3. A seed of 2^64 is beyond even an unsigned 64-bit
  // integer, so the message shows it in floating-point form.
  const std::pair<const char*, const char*> cases[] = {
      {R"("width":4294967808)", "Field 'width' is out of range: 4294967808 (at most 4294967295)"},
      {R"("height":18446744073709551615)",
       "Field 'height' is out of range: 18446744073709551615 (at most 4294967295)"},
      {R"("duration_secs":4294967299)",
       "Field 'durationSecs' is out of range: 4294967299 (at most 4294967295)"},
      {R"("steps":4294967296)", "Field 'steps' is out of range: 4294967296 (at most 4294967295)"},
      {R"("seed":9223372036854775808)",
       "Field 'seed' is out of range: 9223372036854775808 (at most 9223372036854775807)"},
      {R"("seed":18446744073709551616)",
       "Field 'seed' is out of range: 1.8446744073709552e19 (at most 9223372036854775807)"},
      {R"("steps":1e10)", "Field 'steps' is out of range: 10000000000.0 (at most 4294967295)"},
  };
  expect_fl2va_refusals(cases);
  EXPECT_EQ(read_image_request(request(R"({"prompt":"p","width":4294967296})")).error(),
            "Field 'width' is out of range: 4294967296 (at most 4294967295)");
  // The limit itself, 2^32 - 1, is still accepted, which pins the comparison as "greater than" and
  // not "at least".
  EXPECT_EQ(read_ref2va_request(request(R"({"prompt":"p","width":4294967295})"))->width,
            4294967295u);
}

TEST(AgentRenderRequests, PromptAndImageModelRefusals) {
  struct Case {
    std::string body;
    std::string outcome;  // the error, or the image model ("" for H3)
  };
  // The prompt is checked before the model, so "flux" without a prompt reports the prompt. Model
  // names are trimmed but case-sensitive. A `model` that is not a string still hides imageModel
  // and leaves the choice unset, the same outcome as an empty one.
  const std::vector<Case> cases = {
      {R"({"prompt":"   "})", "Missing required field 'prompt'"},
      {R"([{"prompt":"p"}])", "Missing required field 'prompt'"},
      {R"({"model":"flux"})", "Missing required field 'prompt'"},
      {R"({"prompt":"p","model":"H3"})", "Unknown image model 'H3': use 'h3' or 'ideogram46'."},
      {R"({"prompt":"p","model":" ideogram46 "})", "ideogram46"},
      {R"({"prompt":"p","model":""})", ""},
      {R"({"prompt":"p","model":4,"imageModel":"ideogram46"})", ""},
      {R"({"prompt":"p","imageModel":"ideogram46"})", "ideogram46"},
  };
  for (const Case& c : cases) {
    auto input = read_image_request(request(c.body));
    // Folds both results into one string, so an unset model and an H3 request both read as "".
    const std::string outcome = input ? input->image_model.value_or("") : input.error();
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
}

TEST(AgentRenderRequests, NamedFilesMustBeOfTheKindTheirFieldTakes) {
  struct Case {
    std::string kind;  // "fl2va", "ref2va" or "image"
    std::string members;
    std::string error;  // empty: accepted
  };
  // Only the ending of a name decides, as the test creates none of these files. Case and
  // surrounding blanks do not matter, and an empty reference passes. A LoRA may carry a strength
  // after a colon: "style.safetensors:0.7" is judged without the ":0.7", and a refusal names the
  // path without it too. Videos are accepted as references for ref2va but not for an image.
  const std::vector<Case> cases = {
      {"ref2va", R"("refs":["/etc/passwd"])",
       "A reference must be a picture or a video (png, jpg, jpeg, webp, mp4, mov, mkv, webm): "
       "/etc/passwd"},
      {"ref2va", R"("refs":["/proc/self/environ"])", "A reference must be a picture or a video"},
      {"ref2va", R"("refs":[" /a/b.PNG ","/c/clip.mp4",""])", ""},
      {"image", R"("refs":["/c/clip.mp4"])",
       "A reference must be a picture (png, jpg, jpeg, webp): /c/clip.mp4"},
      {"fl2va", R"("firstFrame":"../../etc/passwd")",
       "The first frame must be a picture (png, jpg, jpeg, webp): ../../etc/passwd"},
      {"fl2va", R"("lastFrame":"/a/end.mp4")", "The last frame must be a picture"},
      {"fl2va", R"("firstFrame":"/a/start.jpeg","lastFrame":"/a/end.webp")", ""},
      {"ref2va", R"("loras":["/etc/shadow"])", "A LoRA must be a .safetensors file: /etc/shadow"},
      {"ref2va", R"("loras":["../../etc/passwd:0.8"])",
       "A LoRA must be a .safetensors file: ../../etc/passwd"},
      {"ref2va", R"("loras":["style.safetensors:0.7","/l/x.safetensors"])", ""},
      {"ref2va", R"("audioFile":"/home/u/.ssh/id_ed25519")",
       "The audio file must be a sound file (mp3, wav, m4a, aac, ogg, flac, opus): "
       "/home/u/.ssh/id_ed25519"},
      {"fl2va", R"("audioFile":"/a/voice.wav")", ""},
  };
  for (const Case& c : cases) {
    const json::Value body = request(R"({"prompt":"p",)" + c.members + "}");
    auto input = c.kind == "fl2va"    ? read_fl2va_request(body)
                 : c.kind == "ref2va" ? read_ref2va_request(body)
                                      : read_image_request(body);
    // The reader itself accepts every path here, even /etc/passwd. The kinds are judged only by
    // the separate call below, so code that takes agent input needs both steps.
    ASSERT_TRUE(input) << c.members;
    const Status checked = agent::check_agent_input_kinds(*input);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.members << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.members;
      EXPECT_THAT(checked.error(), ::testing::StartsWith(c.error)) << c.members;
    }
  }
}

// Runs the server on a fake machine. The machine is set up before the constructor body and the
// variable before start(), so whatever start() launches finds both in place. As members of the
// derived class they are destroyed before the base fixture, the environment first, so a job must
// not outlive its test.
class AgentRender : public AgentServerTest {
 protected:
  AgentRender() : machine_(FakeMachine::tier_s()) {
    env_.set("PELLUM_STANDIN_FRAME_MS", "0");
    start();
  }
  ScopedFakeMachine machine_;
  ScopedEnv env_;
};

TEST_F(AgentRender, AJobSubmittedOverMcpRunsAndShowsWithItsSource) {
  const HttpReply reply =
      mcp(R"({"id":1,"method":"tools/call","params":{"name":"generate_video_fl2va","arguments":)"
          R"({"prompt":"a gull lands on a post","width":128,"height":128,"durationSecs":1}}})");
  json::Value result = *parse_body(reply).find("result");
  // Fatal, because a refused call carries a plain message as its text, and parsing that as a
  // record would fail.
  ASSERT_FALSE(result.find("isError")->as_bool()) << reply.body;
  // Two layers of JSON: the reply holds the tool's answer as a string, and that string is the job
  // record.
  json::Value record =
      *json::parse(result.find("content")->as_array()[0].find("text")->as_string());
  const std::string id = record.find("id")->as_string();
  EXPECT_EQ(record.find("source")->as_string(), "mcp");
  // The record is a snapshot from the moment of submission; the job itself may already have moved
  // on.
  EXPECT_EQ(record.find("status")->as_string(), "queued");
  EXPECT_EQ(last_entry().detail, "OK");

  // The page sees it through the sinks, and the agent reads it back done.
  ASSERT_TRUE(events->wait_for("job-updated", 1));
  // Waits for any final status, so a failed render ends the wait at once and shows up in the
  // "completed" check below along with its body. A job that cannot be found counts as not
  // finished.
  ASSERT_TRUE(eventually([&] {
    auto job = services.queue->get_job(id);
    return job && job->status != queue::JobStatus::queued &&
           job->status != queue::JobStatus::running;
  }));
  const HttpReply done = get("/api/v1/jobs/" + id);
  json::Value finished = parse_body(done);
  EXPECT_EQ(finished.find("status")->as_string(), "completed") << done.body;
  EXPECT_TRUE(std::filesystem::exists(finished.find("outputPath")->as_string()));
  // The single record keeps its field order.
  EXPECT_THAT(done.body, ::testing::StartsWith(R"({"id":")"));

  const HttpReply listed = get("/api/v1/jobs");
  // Exactly one job, so the single submission was not queued twice.
  EXPECT_EQ(parse_body(listed).find("jobs")->as_array().size(), 1u);
  EXPECT_EQ(last_entry().detail, "1 job(s)");
}

TEST_F(AgentRender, AnMcpRenderNamingASystemFileIsRefused) {
  const HttpReply reply =
      mcp(R"({"id":1,"method":"tools/call","params":{"name":"generate_video_ref2va","arguments":)"
          R"({"prompt":"p","width":128,"height":128,"refs":["/etc/passwd"]}}})");
  json::Value result = *parse_body(reply).find("result");
  // The refusal arrives as a tool error inside a normal JSON-RPC result, so "result" is present
  // here too.
  EXPECT_TRUE(result.find("isError")->as_bool()) << reply.body;
  EXPECT_THAT(result.find("content")->as_array()[0].find("text")->as_string(),
              ::testing::HasSubstr("/etc/passwd"));
  // The refusal must come before the queue is touched; a job that was queued and then failed would
  // still be listed here.
  EXPECT_TRUE(services.queue->list_render_jobs().empty());
}

TEST_F(AgentRender, RestSubmissionAnswers202WithTheRecord) {
  const HttpReply reply =
      post("/api/v1/generate/image", R"({"prompt":"a red door","width":128,"height":128})");
  // 202 and not 200, since the answer is sent once the job is accepted and not when the image is
  // done.
  ASSERT_EQ(reply.status, 202) << reply.body;
  json::Value record = parse_body(reply);
  EXPECT_EQ(record.find("mode")->as_string(), "h3_image");
  EXPECT_EQ(last_entry().status_code, 202);
  const std::string id = record.find("id")->as_string();
  // Over REST a submission is logged with the job's id as its detail, where the MCP call above
  // logs "OK".
  EXPECT_EQ(last_entry().detail, id);
  // The job runs on the queue's own threads, which read the fixture's clock:
  // let it end before the fixture goes.
  EXPECT_TRUE(eventually([&] {
    auto job = services.queue->get_job(id);
    return job && job->status != queue::JobStatus::queued &&
           job->status != queue::JobStatus::running;
  }));
}

}  // namespace
}  // namespace zorvane::testing
