/*
 * Answers the agent server's REST calls with HTTP replies built from the job queue, the agent
 * views and the prompting guide. Apart from the health route, a handler asks
 * authorize_agent_request first and hands back its refusal unchanged. The plain views share
 * view_route and the generate routes share generate_route, each taking the varying step as a
 * function pointer, while the job routes use the queue directly. Later outcomes mostly go through
 * record_and_reply, which logs and then returns the reply. refuse_content_type stands apart: it
 * judges a header value alone and logs nothing.
 */
#include "agent/rest_routes.h"

#include <fmt/format.h>

#include "agent/agent_views.h"
#include "agent/prompting_guide.h"
#include "agent/render_requests.h"
#include "base/trim.h"
#include "json/json.h"
#include "queue/deletion.h"

namespace zorvane::agent {
namespace {

using json::Object;
using json::Value;

inline constexpr std::string_view kAppVersion = ZORVANE_APP_VERSION;

// The status is passed twice at each call, here for the log and inside the reply, so a change to
// one needs the same change to the other. Statuses below 400 are logged as successes: 202 counts
// as one, 404 does not.
HttpAnswer record_and_reply(const AgentRequestState& state, std::string_view action, int status,
                            std::string detail, HttpAnswer reply) {
  record_agent_request(state, "REST", action, static_cast<std::uint16_t>(status), status < 400,
                       std::move(detail));
  return reply;
}

// The view runs only after the token check. Its error text goes both into the log and to the
// caller, with status 500.
HttpAnswer view_route(const AgentRequestState& state, const AgentRequest& request,
                      std::string_view action, Result<Value> (*view)(const AgentRequestState&)) {
  if (auto refusal = authorize_agent_request(state, "REST", action, request)) return *refusal;
  Result<Value> value = view(state);
  if (!value)
    return record_and_reply(state, action, 500, value.error(), error_reply(500, value.error()));
  return record_and_reply(state, action, 200, "OK", json_reply(200, *value));
}

using Reader = Result<queue::RenderJobRecord> (*)(const AgentRequestState&, const Value&);

// The reader turns the parsed body into a job record or an error text. That text becomes a logged
// 400; a record is answered with 202, since the job is accepted here and not yet finished.
HttpAnswer generate_route(const AgentRequestState& state, const AgentRequest& request,
                          std::string_view action, Reader reader) {
  // The token first: the body of a request without it is never parsed.
  if (auto refusal = authorize_agent_request(state, "REST", action, request)) return *refusal;
  auto body = json::parse(request.body);
  // Answered as plain text and returned directly, without going through record_and_reply, unlike
  // the reader's refusal below, which is a logged error reply.
  if (!body) return text_reply(400, "Failed to parse the request body as JSON: " + body.error());
  auto record = reader(state, *body);
  if (!record) {
    return record_and_reply(state, action, 400, record.error(), error_reply(400, record.error()));
  }
  // The id is the log detail, so an entry can be matched to its job; the caller gets the whole
  // record as JSON.
  const std::string id = record->id;
  return record_and_reply(state, action, 202, id,
                          {202, std::string(kJsonType), queue::write_render_job_json(*record)});
}

// Folds only the letters A to Z, whatever the locale; other bytes must match exactly. The length
// test comes first because the loop indexes b with a's positions.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Takes the part before the first ';', trims it and splits it at the first '/'. For
// "Application/Problem+JSON; charset=utf-8" the type is "Application" and the subtype
// "Problem+JSON"; the '+' at index 7 leaves "JSON", so the value is accepted. "text/json" fails on
// its type.
bool is_json_media_type(std::string_view value) {
  if (value == kJsonType) return true;  // the usual value, as it is
  // Without a ';', find gives npos and substr keeps the whole value.
  const std::string_view media = base::trim_whitespace(value.substr(0, value.find(';')));
  const auto slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  if (!iequals(type, "application")) return false;
  if (iequals(subtype, "json")) return true;
  // The last '+' counts, so "a+b+json" passes. The name before the suffix must not be empty: in
  // "+json" the '+' is at index 0 and the value is refused.
  const auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && plus > 0 && iequals(subtype.substr(plus + 1), "json");
}

}  // namespace

// An empty result means the request may go on. A missing header is refused just like a wrong one.
std::optional<HttpAnswer> refuse_content_type(std::optional<std::string_view> content_type) {
  if (content_type && is_json_media_type(*content_type)) return std::nullopt;
  return text_reply(415, "Expected request with `Content-Type: application/json`");
}

HttpAnswer handle_health() {
  // Built on the first call and copied for each later one; nothing in it changes during a run.
  static const HttpAnswer kHealth = json_reply(200, Object{{"app", "Zorvane AI Studio"},
                                                           {"protocol", "mcp-streamable-http+rest"},
                                                           {"status", "ok"},
                                                           {"version", kAppVersion}});
  return kHealth;
}

HttpAnswer handle_system_status(const AgentRequestState& state, const AgentRequest& request) {
  return view_route(state, request, "GET /api/v1/system", agent_system_status);
}

HttpAnswer handle_list_models(const AgentRequestState& state, const AgentRequest& request) {
  return view_route(state, request, "GET /api/v1/models", agent_models_overview);
}

HttpAnswer handle_prompting_guide(const AgentRequestState& state, const AgentRequest& request) {
  // The action names the route's pattern, and the fixed "all" serves as both the guide's topic and
  // the log detail.
  constexpr std::string_view kAction = "GET /api/v1/prompting-guide";
  if (auto refusal = authorize_agent_request(state, "REST", kAction, request)) return *refusal;
  return record_and_reply(state, kAction, 200, "all",
                          json_reply(200, build_prompting_guide("all")));
}

HttpAnswer handle_list_jobs(const AgentRequestState& state, const AgentRequest& request) {
  constexpr std::string_view kAction = "GET /api/v1/jobs";
  if (auto refusal = authorize_agent_request(state, "REST", kAction, request)) return *refusal;
  // The log count and the reply body both come from this one list, so they agree even if the queue
  // changes meanwhile.
  const queue::JobList jobs = state.services.queue->list_render_jobs();
  // Written straight from the records: the same text as the sorted value,
  // without building it (this is the route agents poll).
  return record_and_reply(
      state, kAction, 200, fmt::format("{} job(s)", jobs.size()),
      {200, std::string(kJsonType), "{\"jobs\":" + json::to_sorted_compact(jobs) + "}"});
}

HttpAnswer handle_get_job(const AgentRequestState& state, const AgentRequest& request) {
  // The action keeps the literal ":id", so requests for different jobs share one action in the
  // log; the actual id goes into the detail.
  constexpr std::string_view kAction = "GET /api/v1/jobs/:id";
  if (auto refusal = authorize_agent_request(state, "REST", kAction, request)) return *refusal;
  auto record = state.services.queue->get_job(request.job_id);
  if (!record) {
    return record_and_reply(state, kAction, 404, fmt::format("Not found: {}", request.job_id),
                            error_reply(404, "Job not found"));
  }
  return record_and_reply(state, kAction, 200, request.job_id,
                          {200, std::string(kJsonType), queue::write_render_job_json(*record)});
}

HttpAnswer handle_delete_job(const AgentRequestState& state, const AgentRequest& request) {
  constexpr std::string_view kAction = "DELETE /api/v1/jobs/:id";
  if (auto refusal = authorize_agent_request(state, "REST", kAction, request)) return *refusal;
  // Looked up before the deletion so that an unknown id gets 404, while a failure of the deletion
  // itself gets 500.
  if (!state.services.queue->get_job(request.job_id)) {
    return record_and_reply(state, kAction, 404, fmt::format("Not found: {}", request.job_id),
                            error_reply(404, "Job not found"));
  }
  // The deletion also needs the engine slot, not only the queue. On success it yields a list whose
  // size is reported as remainingCount.
  auto left =
      queue::delete_render_job(*state.services.queue, request.job_id, *state.services.engine_slot);
  if (!left)
    return record_and_reply(state, kAction, 500, left.error(), error_reply(500, left.error()));
  return record_and_reply(
      state, kAction, 200, request.job_id,
      json_reply(200, Object{{"deleted", true}, {"remainingCount", left->size()}}));
}

HttpAnswer handle_generate_image(const AgentRequestState& state, const AgentRequest& request) {
  return generate_route(state, request, "POST /api/v1/generate/image", parse_image_request);
}

HttpAnswer handle_generate_ref2va(const AgentRequestState& state, const AgentRequest& request) {
  return generate_route(state, request, "POST /api/v1/generate/ref2va", parse_ref2va_request);
}

HttpAnswer handle_generate_fl2va(const AgentRequestState& state, const AgentRequest& request) {
  return generate_route(state, request, "POST /api/v1/generate/fl2va", parse_fl2va_request);
}

}  // namespace zorvane::agent
