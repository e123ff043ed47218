// The MCP endpoint over real HTTP: the JSON-RPC envelope, the five
// methods, the tool catalogue and every tool call.

#include <gmock/gmock.h>

#include "agent/agent_fixture.h"
#include "agent/mcp_endpoint.h"

namespace zorvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Posts JSON-RPC bodies to a running server and checks both the reply and the entry it leaves in
// the request log. Tests that care for the HTTP status, headers or raw body post through mcp()
// themselves; the others use call(), which unwraps the "result", or tool(), which builds a
// tools/call on top of call(). A refused tool is therefore still a successful JSON-RPC call, and
// only its isError flag tells. last_entry() follows the latest logged request, so a test reads it
// before it sends the next one.
class Mcp : public AgentServerTest {
 protected:
  Mcp() { start(); }

  // The "result" of a call that must succeed as JSON-RPC.
  json::Value call(const std::string& body) {
    const HttpReply reply = mcp(body);
    // EXPECT rather than ASSERT, since the fatal macros can only be used in functions that return
    // void.
    EXPECT_EQ(reply.status, 200) << reply.body;
    json::Value value = parse_body(reply);
    const json::Value* result = value.find("result");
    EXPECT_NE(result, nullptr) << reply.body;
    // Returned by value because `result` points into the local `value`; after a failed expectation
    // the caller gets an empty value instead of a null pointer.
    return result ? *result : json::Value();
  }

  // A tools/call: (isError, text).
  std::pair<bool, std::string> tool(const std::string& name, const std::string& arguments = "{}") {
    // Name and arguments are pasted in unescaped, so both must already be valid inside JSON:
    // tool("list_jobs") sends params {"name":"list_jobs","arguments":{}}.
    json::Value result =
        call(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
             R"(","arguments":)" + arguments + "}}");
    const json::Value* content = result.find("content");
    // Anything but exactly one content item comes back as an error with a text of its own, so the
    // caller's comparison fails instead of reading a missing item.
    if (content == nullptr || content->as_array().size() != 1) return {true, "no content"};
    return {result.find("isError")->as_bool(), content->as_array()[0].find("text")->as_string()};
  }
};

TEST_F(Mcp, InitializeAnswersTheProtocolAndIsLogged) {
  const HttpReply reply = mcp(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  EXPECT_EQ(reply.headers.at("content-type"), "application/json");
  // The keys come out sorted, which is what makes a prefix comparison possible; it stops where the
  // instructions text opens, and that text is checked by itself below.
  EXPECT_THAT(
      reply.body,
      StartsWith(
          R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":")"));
  json::Value result = *parse_body(reply).find("result");
  EXPECT_EQ(result.find("protocolVersion")->as_string(), "2024-11-05");
  EXPECT_EQ(json::write_compact(*result.find("serverInfo")),
            R"({"name":"zorvane-ai-studio","version":"0.4.0"})");
  // The four are capabilities, instructions, protocolVersion and serverInfo, so a member added to
  // the answer fails here.
  EXPECT_EQ(result.as_object().size(), 4u);
  const std::string& instructions = result.find("instructions")->as_string();
  EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 11);
  EXPECT_THAT(instructions, HasSubstr("get_prompting_guide"));

  const auto entry = last_entry();
  EXPECT_EQ(entry.protocol, "MCP");
  EXPECT_EQ(entry.action, "initialize");
  EXPECT_EQ(entry.detail, "MCP client connected");
}

TEST_F(Mcp, EnvelopeEchoesIdsAndKnowsFiveMethods) {
  // The reply's id is the request's, whatever its kind; "jsonrpc" is
  // always "2.0".
  EXPECT_EQ(mcp(R"({"id":"abc","method":"ping","jsonrpc":"1.0"})").body,
            R"({"id":"abc","jsonrpc":"2.0","result":{}})");
  // An object serves as an id too, but it is written anew with sorted keys: {"b":1,"a":[2]}
  // returns as {"a":[2],"b":1}.
  EXPECT_EQ(mcp(R"({"id":{"b":1,"a":[2]},"method":"ping"})").body,
            R"({"id":{"a":[2],"b":1},"jsonrpc":"2.0","result":{}})");
  // A ping without an id is still answered, with a null id; it is not taken for a notification.
  EXPECT_EQ(mcp(R"({"method":"ping"})").body, R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(server->log()->count(), 0u);  // ping is never recorded

  const HttpReply note = mcp(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
  EXPECT_EQ(note.headers.count("content-type"), 0u);

  // Names match exactly, so a capital or a leading space makes a method unknown.
  // notifications/cancelled fails here because it carries an id; the next test sends it without
  // one and gets a 202.
  for (const std::string method : {"Ping", " ping", "resources/list", "notifications/cancelled"}) {
    const HttpReply reply = mcp(R"({"id":7,"method":")" + method + R"("})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"error":{"code":-32601,"message":"Method not found: )" + method +
                              R"("},"id":7,"jsonrpc":"2.0"})");
    EXPECT_EQ(last_entry().action, method);
    // The log records 400 although the HTTP reply was 200: the protocol error travels in the body,
    // and the entry keeps the outcome.
    EXPECT_EQ(last_entry().status_code, 400);
    EXPECT_EQ(last_entry().detail, "Method not found");
  }
}

TEST_F(Mcp, NotificationsGetAnEmptyAcceptedAnswerAndNoEntry) {
  for (const std::string method : {"notifications/cancelled", "notifications/progress"}) {
    const HttpReply reply =
        mcp(R"({"jsonrpc":"2.0","method":")" + method + R"(","params":{"requestId":3}})");
    EXPECT_EQ(reply.status, 202) << method;
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.headers.count("content-type"), 0u);
  }
  // Counted after the loop, so the zero covers both notifications.
  EXPECT_EQ(server->log()->count(), 0u);
}

TEST_F(Mcp, EveryMethodNeedsTheTokenAndARefusalCarriesTheChallenge) {
  // Neither the method nor anything else of the body is read without the
  // token, so a refusal is logged under the route.
  for (const std::string& body :
       std::vector<std::string>{R"({"method":"ping"})", R"({"method":"notifications/initialized"})",
                                R"({"method":"tools/list"})", "not even json",
                                R"({"method":")" + std::string(1000, 'x')}) {
    // The explicit header list replaces the helper's default one, with which the other tests are
    // let in.
    const HttpReply reply = mcp(body, {"Authorization: Bearer x"});
    EXPECT_EQ(reply.status, 401) << body;
    EXPECT_EQ(reply.headers.at("www-authenticate"), "Bearer");
    EXPECT_EQ(last_entry().action, "POST /mcp");
    EXPECT_EQ(last_entry().detail, "Unauthorized");
  }
}

TEST_F(Mcp, LongMethodNamesAreCutInTheLog) {
  const std::string method = "\u00e9" + std::string(300'000, 'x');
  // Fifty names of 300,000 characters come to about 15 MB, so the 64 KiB limit on the status below
  // holds only if the log stores them cut.
  for (int i = 0; i < 50; ++i) mcp(R"({"id":1,"method":")" + method + R"("})");
  const auto entry = last_entry();
  EXPECT_EQ(entry.action, "\u00e9" + std::string(199, 'x') + "\u2026");
  EXPECT_EQ(entry.detail, "Method not found");
  EXPECT_LT(json::to_compact(server->status(0)).size(), 64u * 1024);

  const HttpReply call =
      mcp(R"({"id":1,"method":"tools/call","params":{"name":")" + method + R"("}})");
  EXPECT_EQ(call.status, 200);
  EXPECT_EQ(last_entry().action, "tools/call:\u00e9" + std::string(188, 'x') + "\u2026");
  EXPECT_LE(last_entry().detail.size(), 201u + 3u);
}

TEST_F(Mcp, BodiesThatAreNoRequestAreRefusedAfterTheTokenCheck) {
  struct Case {
    std::string body;
    long status;
    std::string start;
  };
  // Text that is not one single JSON value gives 400; valid JSON of the wrong shape gives 422.
  // Trailing characters and a second object after the first belong to the former, a repeated field
  // to the latter.
  const std::vector<Case> cases = {
      {"", 400, "Failed to parse the request body as JSON: "},
      {R"({"method":"ping"} x)", 400, "Failed to parse the request body as JSON: "},
      {R"({"method":"ping"}{"method":"ping"})", 400, "Failed to parse the request body as JSON: "},
      {R"([{"method":"ping"}])", 422, "Failed to deserialize the JSON body into the target type: "},
      {R"({"method":5})", 422,
       "Failed to deserialize the JSON body into the target type: method: invalid type"},
      {R"({"jsonrpc":2,"method":"ping"})", 422,
       "Failed to deserialize the JSON body into the target type: jsonrpc: "},
      {R"({"method":"ping","method":"ping"})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `method`"},
      {R"({"id":1})", 422, "Failed to deserialize the JSON body into the target type: missing"},
  };
  for (const Case& c : cases) {
    // The same body goes out first without a token, and 401 must win over the 400 or 422 it would
    // otherwise earn.
    EXPECT_EQ(mcp(c.body, {}).status, 401) << c.body;
    const HttpReply reply = mcp(c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_THAT(reply.body, StartsWith(c.start)) << c.body;
    EXPECT_EQ(reply.headers.at("content-type"), "text/plain; charset=utf-8");
  }
  // Eight cases make sixteen requests but only eight entries, as a body that fails to parse with a
  // valid token is not logged.
  EXPECT_EQ(server->log()->count(), std::size(cases));  // the refusals alone

  // A charset parameter and a +json suffix both count as JSON. The request is built by hand
  // because the content type has to vary.
  for (const char* type : {"application/json; charset=utf-8", "application/vnd.api+json"}) {
    const HttpReply reply =
        http_request("POST", url("/mcp"), {bearer(), std::string("Content-Type: ") + type},
                     R"({"method":"ping"})");
    EXPECT_EQ(reply.status, 200) << type;
  }
}

TEST_F(Mcp, ToolsListHasNineToolsInOrder) {
  json::Value result = call(R"({"id":2,"method":"tools/list"})");
  // `tools` is the sole member, so the whole catalogue arrives in one answer with no cursor to a
  // further page.
  ASSERT_EQ(result.as_object().size(), 1u);
  std::vector<std::string> names;
  for (const json::Value& t : result.find("tools")->as_array()) {
    names.push_back(t.find("name")->as_string());
    EXPECT_EQ(t.as_object().size(), 3u);
    EXPECT_EQ(t.find("inputSchema")->find("type")->as_string(), "object");
  }
  // The order is part of the check, and the indexes used below depend on it.
  EXPECT_THAT(names, ElementsAre("get_prompting_guide", "get_system_status", "list_models",
                                 "list_jobs", "get_job_status", "delete_job", "generate_image",
                                 "generate_video_ref2va", "generate_video_fl2va"));
  const json::Array& tools = result.find("tools")->as_array();
  // Indexes 1 to 3 are get_system_status, list_models and list_jobs, which take no arguments and
  // so share one closed, empty schema.
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(json::write_compact(*tools[i].find("inputSchema")),
              R"({"additionalProperties":false,"properties":{},"type":"object"})");
  }
  // Index 8 is generate_video_fl2va, and index 6 further down is generate_image.
  EXPECT_EQ(
      json::write_compact(*tools[8].find("inputSchema")->find("properties")->find("audioMode")),
      R"({"default":"generate","enum":["generate","none"],"type":"string"})");
  EXPECT_EQ(json::write_compact(
                *tools[6].find("inputSchema")->find("properties")->find("refs")->find("items")),
            R"({"type":"string"})");
  EXPECT_EQ(last_entry().action, "tools/list");
  EXPECT_EQ(last_entry().detail, "9 tools");
}

TEST_F(Mcp, JobToolsReadTheQueue) {
  auto [empty_error, empty] = tool("list_jobs");
  EXPECT_FALSE(empty_error);
  EXPECT_EQ(empty, "{\n  \"jobs\": []\n}");
  EXPECT_EQ(last_entry().action, "tools/call:list_jobs");
  EXPECT_EQ(last_entry().detail, "OK");

  struct Case {
    std::string name, arguments;
    bool is_error;
    std::string text;
  };
  // job_id works as a second name for jobId, but only when jobId is absent: a jobId of the wrong
  // type hides it, and the argument counts as missing. Tool names are case-sensitive.
  const std::vector<Case> cases = {
      {"get_job_status", R"({"jobId":"nope"})", true, "Job not found: nope"},
      {"get_job_status", R"({"job_id":"nope"})", true, "Job not found: nope"},
      {"get_job_status", R"({"jobId":5,"job_id":"nope"})", true,
       "Missing required argument 'jobId'"},
      {"get_job_status", "[]", true, "Missing required argument 'jobId'"},
      {"delete_job", R"({"jobId":"nope"})", true, "Job not found: nope"},
      {"delete_job", "{}", true, "Missing required argument 'jobId'"},
      {"List_Jobs", "{}", true, "Unknown MCP tool: List_Jobs"},
      // Window-only commands are no tools.
      {"accept_model_license", R"({"key":"ideogram46","version":"2026-12-09"})", true,
       "Unknown MCP tool: accept_model_license"},
      {"regenerate_agent_api_token", "{}", true, "Unknown MCP tool: regenerate_agent_api_token"},
  };
  for (const Case& c : cases) {
    auto [is_error, text] = tool(c.name, c.arguments);
    EXPECT_EQ(is_error, c.is_error) << c.name << c.arguments;
    EXPECT_EQ(text, c.text) << c.name << c.arguments;
    // The name is logged as it was sent, even when no such tool exists, and a refusal's text
    // doubles as the entry's detail.
    EXPECT_EQ(last_entry().action, "tools/call:" + c.name);
    EXPECT_EQ(last_entry().ok, !c.is_error);
    EXPECT_EQ(last_entry().detail, c.is_error ? c.text : "OK");
  }

  // Without params the tool name is empty.
  json::Value nameless = call(R"({"id":3,"method":"tools/call","params":[]})");
  EXPECT_EQ(nameless.find("content")->as_array()[0].find("text")->as_string(),
            "Unknown MCP tool: ");
  EXPECT_EQ(last_entry().action, "tools/call:");
}

TEST_F(Mcp, ViewToolsAndTheGuideAnswerSortedPrettyText) {
  // A mode that is not a string is not refused; the guide answers as for "all".
  auto [guide_error, guide] = tool("get_prompting_guide", R"({"mode":3})");
  EXPECT_FALSE(guide_error);
  EXPECT_THAT(guide, StartsWith("{\n  \"mode\": \"all\",\n  \"officialSources\": ["));
  EXPECT_THAT(tool("get_prompting_guide", R"({"mode":"ideogram"})").second,
              HasSubstr("\"license\": \"https://"));

  auto [status_error, status] = tool("get_system_status");
  EXPECT_FALSE(status_error) << status;
  EXPECT_THAT(status, StartsWith("{\n  \"engines\": {"));
  auto [models_error, models] = tool("list_models");
  EXPECT_FALSE(models_error) << models;
  // The tool's text is itself a JSON document, so it is parsed a second time to look inside.
  json::Value view = *json::parse(models);
  EXPECT_EQ(view.find("overview")->find("activeQuant")->as_string(), "int4");  // no GPU here
  for (const json::Value& lora : view.find("loras")->as_array()) {
    EXPECT_EQ(lora.as_object().size(), 3u);
    EXPECT_THAT(lora.find("filename")->as_string(), ::testing::EndsWith(".safetensors"));
  }
  EXPECT_FALSE(view.find("licenses")->find("ideogram46")->find("accepted")->as_bool());

  // Comes after the good list_models call, which it would turn into the error expected here.
  services.catalog->poison();
  EXPECT_EQ(tool("list_models"), std::make_pair(true, std::string("Manifest lock poisoned")));
}

TEST_F(Mcp, GenerateToolsReportRefusalsAsToolErrors) {
  // A prompt of blanks counts as missing. tool() also expects status 200 and a "result", so the
  // refusal has to be a tool error and not a JSON-RPC one.
  EXPECT_EQ(tool("generate_video_ref2va", R"({"prompt":"   "})"),
            std::make_pair(true, std::string("Missing required field 'prompt'")));
  EXPECT_EQ(last_entry().action, "tools/call:generate_video_ref2va");
  EXPECT_FALSE(last_entry().ok);
}

}  // namespace
}  // namespace zorvane::testing
