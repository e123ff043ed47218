// The REST handlers of the agent server. Each protected one checks the
// token first (protocol "REST", its route's log action) and records
// exactly one log entry before it answers.
#pragma once

#include "agent/agent_request.h"

namespace zorvane::agent {

// GET /api/v1/health: no token, nothing recorded.
HttpAnswer handle_health();
HttpAnswer handle_system_status(const AgentRequestState& state, const AgentRequest& request);
HttpAnswer handle_list_models(const AgentRequestState& state, const AgentRequest& request);
// Always the whole guide; the query is never read.
HttpAnswer handle_prompting_guide(const AgentRequestState& state, const AgentRequest& request);
HttpAnswer handle_list_jobs(const AgentRequestState& state, const AgentRequest& request);
HttpAnswer handle_get_job(const AgentRequestState& state, const AgentRequest& request);
HttpAnswer handle_delete_job(const AgentRequestState& state, const AgentRequest& request);
// The generate routes, with the body as JSON text (400 when it is not).
HttpAnswer handle_generate_image(const AgentRequestState& state, const AgentRequest& request);
HttpAnswer handle_generate_ref2va(const AgentRequestState& state, const AgentRequest& request);
HttpAnswer handle_generate_fl2va(const AgentRequestState& state, const AgentRequest& request);

// The JSON body reader's refusal of a content type: none for
// application/json or an application type with the "+json" suffix
// (parameters allowed), else 415.
std::optional<HttpAnswer> refuse_content_type(std::optional<std::string_view> content_type);

}  // namespace zorvane::agent
