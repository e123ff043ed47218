// Agent render requests: the lenient readers that turn a REST body or an
// MCP tool's arguments into a SubmitRenderInput with the agent defaults and
// the source "mcp", and the agent road into the job queue.
//
// Reading rules: a key is looked up under its camelCase name and, only when
// that is absent, under its snake_case alias. Only an absent (or null)
// number takes its default: one that is present must be a whole number in
// the field's range (sides from 64, durationSecs and steps from 1, seed any
// signed 64-bit value) or, for cfg, a number above 0, else the request is
// refused with a text that names the field. Texts of the wrong JSON type
// count as absent (the alias is then not consulted); texts are trimmed and
// a blank one is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_request.h"
#include "base/try.h"
#include "json/value.h"
#include "queue/job_record.h"
#include "queue/submit_input.h"

namespace zorvane::agent {

// The requests as the readers build them, before submission.
Result<queue::SubmitRenderInput> read_fl2va_request(const json::Value& request);
Result<queue::SubmitRenderInput> read_ref2va_request(const json::Value& request);
Result<queue::SubmitRenderInput> read_image_request(const json::Value& request);

// The kind each named file must have, as the page's file choosers offer
// them: references are pictures (pictures or videos for Ref2VA), first and
// last frames pictures, LoRAs ".safetensors" files, the audio file a sound
// file. The queue then checks that each is a regular file whose name holds
// no NUL and does not begin with "-".
Status check_agent_input_kinds(const queue::SubmitRenderInput& input);

// Read, check the kinds, then submit through the queue's agent road; the new queued record
// or the first refusal text.
Result<queue::RenderJobRecord> parse_fl2va_request(const AgentRequestState& state,
                                                   const json::Value& request);
Result<queue::RenderJobRecord> parse_ref2va_request(const AgentRequestState& state,
                                                    const json::Value& request);
Result<queue::RenderJobRecord> parse_image_request(const AgentRequestState& state,
                                                   const json::Value& request);

// Copies the settings and the catalogue (settings lock, the catalogue lock
// inside it) and hands `input` to the queue with the listener's sinks.
Result<queue::RenderJobRecord> submit_agent_render_job(const AgentRequestState& state,
                                                       queue::SubmitRenderInput input);

// The text reader: `key`, else `alias` when `key` is absent.
std::optional<std::string> json_string_arg(const json::Value& request, std::string_view key,
                                           std::string_view alias = {});
// The string elements of an array, unchanged and in order; anything that
// is not an array gives an empty list.
std::vector<std::string> json_string_list(const json::Value* value);

}  // namespace zorvane::agent
