// What each MCP tool does with its arguments.

#include <fmt/format.h>

#include "agent/agent_views.h"
#include "agent/mcp_tools.h"
#include "agent/prompting_guide.h"
#include "agent/render_requests.h"
#include "queue/deletion.h"

namespace zorvane::agent {
namespace {

using json::Value;

// "jobId", else "job_id" when "jobId" is absent; it must be a string,
// used as it is (not trimmed, empty allowed).
Result<std::string> job_id_argument(const Value& arguments) {
  // Only an absent "jobId" lets "job_id" count: {"jobId":5,"job_id":"a"} fails, because the number
  // is found first and is not a string.
  const Value* id = arguments.find("jobId");
  if (id == nullptr) id = arguments.find("job_id");
  if (id == nullptr || !id->is_string()) return fail("Missing required argument 'jobId'");
  return id->as_string();
}

// Shared by the three generate tools, so a new job has the same shape as the one "get_job_status"
// returns.
Result<Value> job_value(Result<queue::RenderJobRecord> record) {
  if (!record) return fail(std::move(record.error()));
  return queue::render_job_to_value(*record);
}

}  // namespace

Result<Value> call_mcp_tool(const AgentRequestState& state, std::string_view name,
                            const Value& arguments) {
  const AgentServices& s = state.services;
  if (name == "get_prompting_guide") {
    // A missing mode, or one that is not a string, asks for the whole guide instead of failing.
    const Value* mode = arguments.find("mode");
    return build_prompting_guide(mode && mode->is_string() ? std::string_view(mode->as_string())
                                                           : std::string_view("all"));
  }
  if (name == "get_system_status") return agent_system_status(state);
  if (name == "list_models") return agent_models_overview(state);
  if (name == "list_jobs") {
    return json::Object{{"jobs", queue::render_jobs_to_value(s.queue->list_render_jobs())}};
  }
  if (name == "get_job_status") {
    // A missing id ends the call here with job_id_argument's text, before the queue is asked.
    const std::string id = ZTRY(job_id_argument(arguments));
    auto record = s.queue->get_job(id);
    if (!record) return fail(fmt::format("Job not found: {}", id));
    return queue::render_job_to_value(*record);
  }
  if (name == "delete_job") {
    const std::string id = ZTRY(job_id_argument(arguments));
    // The queue's deletion takes any id; an agent is told it named none.
    if (!s.queue->get_job(id)) return fail(fmt::format("Job not found: {}", id));
    // The count is taken from the list that the deletion returns, so the queue is not read a
    // second time.
    const queue::JobList left = ZTRY(queue::delete_render_job(*s.queue, id, *s.engine_slot));
    return json::Object{{"deleted", true}, {"remainingCount", left.size()}};
  }
  if (name == "generate_image") return job_value(parse_image_request(state, arguments));
  if (name == "generate_video_ref2va") return job_value(parse_ref2va_request(state, arguments));
  if (name == "generate_video_fl2va") return job_value(parse_fl2va_request(state, arguments));
  // An empty name ends here too. Names are matched exactly, so "List_Jobs" is unknown.
  return fail(fmt::format("Unknown MCP tool: {}", name));
}

}  // namespace zorvane::agent
