// One request as the agent server's handlers see it, the answer they give,
// and the state every handler of one listener shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/request_log.h"
#include "catalog/manifest.h"
#include "config/app_settings.h"
#include "engine/engine_job_slot.h"
#include "handles/app_handle.h"
#include "json/value.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/uuid.h"
#include "queue/job_events.h"
#include "queue/job_queue.h"
#include "runtime/guarded.h"

namespace zorvane::agent {

// What the HTTP layer read of a request before a handler runs.
struct AgentRequest {
  // The first "Authorization" header's value, if any.
  std::optional<std::string> authorization;
  // The listener found the token valid when the head came in, so the
  // handler does not check it again.
  bool authorized = false;
  // Routes with a job id in the path: the percent-decoded id.
  std::string job_id;
  // POST routes: the body, already within the size limit.
  std::string body;

  std::optional<std::string_view> authorization_text() const {
    if (!authorization) return std::nullopt;
    return std::string_view(*authorization);
  }
};

// A finished answer. An empty content type sends no body header.
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  // Further headers (name, value), sent as given.
  std::vector<std::pair<std::string, std::string>> headers = {};

  bool operator==(const HttpAnswer&) const = default;
};

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kPlainTextType = "text/plain; charset=utf-8";

// Compact JSON (keys in byte order) with the JSON content type.
HttpAnswer json_reply(int status, const json::Value& value);
// {"error": text}.
HttpAnswer error_reply(int status, std::string text);
HttpAnswer text_reply(int status, std::string text);

// The application's handles that the agent server works on; copies share
// them. Set by the shell from AppState.
struct AgentServices {
  std::shared_ptr<runtime::Guarded<config::AppSettings>> settings;
  std::shared_ptr<runtime::Guarded<catalog::RemoteManifest>> catalog;
  std::shared_ptr<engine::EngineJobSlot> engine_slot;
  std::shared_ptr<queue::JobQueue> queue;
  // The model-hub token is looked at (whether one is stored) by the models
  // view; null reads as none stored.
  std::shared_ptr<platform::CredentialStore> credentials;
  // The application, for what a submission tells the front end besides
  // the job events.
  handles::AppHandle app;
  const platform::Clock* clock = &platform::system_clock_source();
  platform::UuidSource* uuids = &platform::system_uuid_source();
};

// The state of one listener: the services, the pair of job event sinks
// made for this start, and the server's token and log (shared, not copied).
struct AgentRequestState {
  AgentServices services;
  queue::JobEvents sinks;
  std::shared_ptr<TokenCell> token;
  std::shared_ptr<RequestLog> log;
};

// The refusal of a request without the right bearer token, already
// recorded in the log (status 401, "Unauthorized"), with the challenge
// "WWW-Authenticate: Bearer" so that clients ask for a token rather than
// start a login; none when the token matches. The header value must be visible ASCII or tab
// throughout and begin "Bearer " or "bearer "; the rest, trimmed, must equal the token.
std::optional<HttpAnswer> authorize_agent_request(const AgentRequestState& state,
                                                  std::string_view protocol,
                                                  std::string_view action,
                                                  const AgentRequest& request);
// The same for the header's value read in place.
std::optional<HttpAnswer> authorize_agent_request(const AgentRequestState& state,
                                                  std::string_view protocol,
                                                  std::string_view action,
                                                  std::optional<std::string_view> authorization);

inline void record_agent_request(const AgentRequestState& state, std::string_view protocol,
                                 std::string_view action, std::uint16_t status_code, bool ok,
                                 std::string_view detail) {
  state.log->record(protocol, action, status_code, ok, detail);
}

}  // namespace zorvane::agent
