/*
 * Turns the body of a POST into an MCP answer in two stages, so that quick answers are kept apart
 * from tool calls that may block. The begin functions check the token and the body, answer every
 * method but "tools/call" on the spot and hand a tool call back to their caller. handle_mcp_post
 * runs both stages in a row through handle_mcp_request. Replies whose result never changes are
 * rendered to text on first use and afterwards need only the request's id; the others are built as
 * a value for each request.
 */
#include "agent/mcp_endpoint.h"

#include <fmt/format.h>

#include "agent/event_http_server.h"
#include "agent/mcp_tools.h"
#include "json/writer.h"

namespace zorvane::agent {
namespace {

using json::Object;
using json::Value;

// ZORVANE_APP_VERSION is a macro that the build must define as a string; clients see it as the
// "version" of "serverInfo".
inline constexpr std::string_view kAppVersion = ZORVANE_APP_VERSION;

// For results that differ from call to call. A null id is still written as "id":null, so the
// member is present in every reply.
HttpAnswer result_reply(const Value& id, Value result) {
  return json_reply(200, Object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// A reply whose result never changes, written once: the members after
// "id" (which sorts first) are kept as text, so an answer costs the id.
class ConstantReply {
 public:
  // The tail closes the outer object and starts with a comma, so it is only valid JSON straight
  // after an id. For the empty ping result it is ,"jsonrpc":"2.0","result":{}} and id 7 gives
  // {"id":7,"jsonrpc":"2.0","result":{}}.
  explicit ConstantReply(const Value& result)
      : tail_(",\"jsonrpc\":\"2.0\",\"result\":" + json::write_compact(result) + "}") {}
  HttpAnswer operator()(const Value& id) const {
    // The id is written in place, into room for the usual short one.
    constexpr std::string_view kHead = "{\"id\":";
    // The head is appended, not assigned, so this relies on reusable_body() handing out an empty
    // string.
    std::string body = reusable_body();
    body.reserve(kHead.size() + kShortId + tail_.size());
    body += kHead;
    {
      // The inner block ends the writer's life before the tail is appended to the same string.
      // finish() has to come first, so that the whole id stands in the body by then.
      json::detail::Out out(body, false, kShortId);
      out.value(id);
      out.finish();
    }
    body += tail_;
    return {200, std::string(kJsonType), std::move(body)};
  }

 private:
  static constexpr std::size_t kShortId = 64;
  std::string tail_;
};

// Called once, for the static reply in handle_mcp_request, so nothing that varies while the
// program runs belongs here. "listChanged" is false because the catalogue is fixed.
Value initialize_result() {
  return Object{
      {"protocolVersion", kMcpProtocolVersion},
      {"capabilities", Object{{"tools", Object{{"listChanged", false}}}}},
      {"serverInfo", Object{{"name", kMcpServerName}, {"version", kAppVersion}}},
      {"instructions", mcp_instructions()},
  };
}

// The tool call's "content" and "isError".
Value tool_call_result(const Result<Value>& outcome) {
  // A failed tool call is still a JSON-RPC result: its error text takes the place of the JSON text
  // and "isError" becomes true, so the agent can read why it failed.
  std::string text = outcome ? json::write_pretty(*outcome) : outcome.error();
  return Object{{"content", json::Array{Object{{"type", "text"}, {"text", std::move(text)}}}},
                {"isError", !outcome.has_value()}};
}

}  // namespace

McpPost begin_mcp_post(const AgentRequestState& state,
                       std::optional<std::string_view> authorization, std::string_view body) {
  // The refusal returns before the body is looked at, so a request without the token learns
  // nothing about whether its body was well formed.
  if (auto refusal = authorize_agent_request(state, "MCP", kMcpRefusedAction, authorization))
    return {.answer = std::move(*refusal)};
  return begin_authorized_mcp_post(state, body);
}

McpPost begin_authorized_mcp_post(const AgentRequestState& state, std::string_view body) {
  // A body that is not JSON, such as a lone "{", is answered 400; JSON of the wrong shape, such as
  // an array, is answered 422.
  auto rpc = read_json_rpc_request(body);
  if (!rpc) {
    const JsonRpcReadError& e = rpc.error();
    if (e.syntax)
      return {.answer = text_reply(400, "Failed to parse the request body as JSON: " + e.message)};
    // The prefix appears only when one member is at fault: {"method":5} puts "method: " before the
    // reader's message, while a body with no "method" has an empty path and no prefix.
    const std::string where = e.path.empty() ? std::string() : e.path + ": ";
    return {.answer = text_reply(422, "Failed to deserialize the JSON body into the target type: " +
                                          where + e.message)};
  }
  // The request is moved out whole, because the later handle_mcp_request needs its id and params
  // as well as its method.
  if (rpc->method == "tools/call") return {.call = std::move(*rpc)};
  return {.answer = handle_mcp_request(state, *rpc)};
}

HttpAnswer handle_mcp_post(const AgentRequestState& state, const AgentRequest& request) {
  McpPost post = begin_mcp_post(state, request.authorization_text(), request.body);
  // begin_mcp_post fills exactly one of the two members, so without an answer the call is there to
  // dereference.
  if (post.answer) return std::move(*post.answer);
  return handle_mcp_request(state, *post.call);
}

HttpAnswer handle_mcp_request(const AgentRequestState& state, const JsonRpcRequest& rpc) {
  // A request without an id that still gets a reply, such as a bare "ping", is answered with a
  // null id.
  static const Value kNoId(nullptr);
  const Value& id = rpc.id ? *rpc.id : kNoId;
  const std::string& method = rpc.method;

  if (method == "ping") {
    // The function's statics are built by the first request that reaches them, and C++ makes that
    // initialisation thread-safe. Pings leave no log entry.
    static const ConstantReply kPing(Object{});
    return kPing(id);
  }
  if (method == "initialize") {
    static const ConstantReply kInitialize(initialize_result());
    HttpAnswer reply = kInitialize(id);
    record_agent_request(state, "MCP", "initialize", 200, true, "MCP client connected");
    return reply;
  }
  // Notifications get no answer (JSON-RPC), which the HTTP transport says
  // with 202 and an empty body: clients send "notifications/cancelled"
  // when a call times out, and an error reply would be read as a fault.
  if (method == "notifications/initialized" ||
      (!rpc.id.has_value() && method.starts_with("notifications/")))
    return HttpAnswer{202, {}, {}};
  if (method == "tools/list") {
    // The catalogue never changes: its text and count are made once.
    static const json::Array kTools = build_mcp_tool_list();
    static const ConstantReply kToolsList(Object{{"tools", kTools}});
    static const std::string kDetail = fmt::format("{} tools", kTools.size());
    HttpAnswer reply = kToolsList(id);
    record_agent_request(state, "MCP", "tools/list", 200, true, kDetail);
    return reply;
  }
  if (method == "tools/call") {
    // Params that are not an object, or a name that is not a string, leave the name empty, which
    // call_mcp_tool answers as an unknown tool. "arguments" replaces the empty object whatever its
    // type.
    std::string name;
    Value arguments = Object{};
    if (rpc.params.is_object()) {
      if (const Value* n = rpc.params.find("name"); n && n->is_string()) name = n->as_string();
      if (const Value* a = rpc.params.find("arguments")) arguments = *a;
    }
    const Result<Value> outcome = call_mcp_tool(state, name, arguments);
    HttpAnswer reply = result_reply(id, tool_call_result(outcome));
    // The tool's name becomes part of the logged action, as in "tools/call:list_jobs". The status
    // is 200 even when the tool failed; the success flag and the detail tell the two apart.
    record_agent_request(state, "MCP", "tools/call:" + name, 200, outcome.has_value(),
                         outcome ? std::string("OK") : outcome.error());
    return reply;
  }
  // Also reached by a "notifications/" method that carries an id, other than
  // "notifications/initialized": having an id, it is owed a reply. The HTTP status stays 200
  // because the error travels inside the JSON-RPC body.
  HttpAnswer reply = json_reply(
      200, Object{{"jsonrpc", "2.0"},
                  {"id", id},
                  {"error", Object{{"code", -32601},
                                   {"message", fmt::format("Method not found: {}", method)}}}});
  record_agent_request(state, "MCP", method, 400, false, "Method not found");
  return reply;
}

// The view points at a string literal, so it stays valid for the life of the program. The text
// names tools, arguments and modes, which have to match build_mcp_tool_list and
// build_prompting_guide when any is renamed.
std::string_view mcp_instructions() {
  return "Zorvane AI Studio runs MiniMax-H3 (Ref2VA, FL2VA, MiniMax-H3-Image) and Ideogram 4.6 "
         "(images: text, posters, edits) locally through the managed engine ostrelle-ai/pellum.\n"
         "\n"
         "OFFICIAL MINIMAX-H3 PROMPTING RULES (call `get_prompting_guide` for full templates):\n"
         "1. Language: write prompts in English, except verbatim spoken words inside "
         "<d>[Language] ...</d> and visible on-screen text.\n"
         "2. Format by mode:\n"
         "   - Ref2VA (`generate_video_ref2va`) and talking-head speech: the exact six-section "
         "structure subject_definitions:, summary:, retention_analysis:, detailed_description:, "
         "overall_soundscape:, non_diegetic_music: (to prevent copy-collapse).\n"
         "   - FL2VA (`generate_video_fl2va`, non-speech transitions and loops): 1-3 compact "
         "sentences; never write <Picture 1> or <Subject 1>, because firstFrame and lastFrame "
         "are unlabeled keyframes.\n"
         "   - H3-Image (`generate_image`): a compact 2-3 sentence photographic brief without the "
         "six sections; cite <Picture 1> when image references are attached.\n"
         "   - Ideogram 4.6 (`generate_image` with model \"ideogram46\"): plain English "
         "sentences, visible text in double quotes, references named \"the first image\", \"the "
         "second image\", \"the third image\", never <Picture N>, six sections or a negative "
         "prompt; 0 references create, 1 edits, 2-3 combine (see "
         "get_prompting_guide(mode='ideogram')).\n"
         "3. Reference indexing is 1-based per media type: <Picture 1..N>, <Video 1..K>, "
         "<Audio 1..J>; in six-section prompts bind <Picture K> inside <Subject N> and use the "
         "exact retention verbs fully_preserved, partially_preserved, attribute_transfer, "
         "weak_reference, newly_generated, fully_copy, reference.\n"
         "4. Speech: with audioMode \"generate\" always pair a speaker id (S1) with verbatim "
         "dialogue <d>[Thai] ...</d> or <d>[English] ...</d> at about 2-3 words per second and "
         "describe the vocal delivery outside the dialogue tag; with audioMode \"forced\" or an "
         "audio file never write (S1) or dialogue tags.\n"
         "5. Photorealism: describe causal action chains and concrete camera mechanics (shot "
         "size, lens in mm, movement verb, direction and speed); no buzzwords (cinematic, "
         "photorealistic, 8K, masterpiece, teal-and-orange HDR); never mention masks, blur, "
         "dots, wireframes, grids, removed objects, pixel resolutions or aspect ratios.";
}

}  // namespace zorvane::agent
