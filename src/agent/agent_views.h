// The two read-only views an agent gets before it submits work: the system
// status (hardware verdict, live telemetry, engines, folders) and the
// models view (readiness per feature, the Ideogram 4.6 licence, local
// LoRAs). Built fresh on every call; nothing is cached.
#pragma once

#include "agent/agent_request.h"
#include "base/try.h"
#include "json/value.h"

namespace zorvane::agent {

// {"engines", "hardware", "modelsDir", "outputsDir", "telemetry"};
// "Settings lock poisoned" or "Manifest lock poisoned".
Result<json::Value> agent_system_status(const AgentRequestState& state);

// {"licenses": {"ideogram46": status}, "loras", "overview"}, with the
// quantisation the GPU suggests; the same lock texts.
Result<json::Value> agent_models_overview(const AgentRequestState& state);

}  // namespace zorvane::agent
