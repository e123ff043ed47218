// A running agent server for tests: a studio on disk (stand-in engine,
// every catalogue file), the services the server works on, and a listener
// on a free loopback port, with helpers to call it over real HTTP.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_server.h"
#include "agent/agent_token.h"
#include "config/app_settings.h"
#include "json/json.h"
#include "platform/memory_credential_store.h"
#include "queue/job_events.h"
#include "runner/studio.h"
#include "support/fixed_clock.h"
#include "support/http_fetch.h"
#include "support/recording_event_sink.h"
#include "support/sequence_uuid_source.h"

namespace zorvane::testing {

// Ends in "f", so the token test's copy whose last character is "0" differs from it in exactly one
// place.
inline constexpr const char* kTestToken =
    "qn_0123456789abcdef4123456789abcdef0123456789abcdef4123456789abcdef";

class AgentServerTest : public ::testing::Test {
 protected:
  // Builds everything but the listener: no port is open until start(). The token goes into the
  // same store the server is given, so the stored token and the one in force begin equal.
  AgentServerTest() {
    config::AppSettings settings = config::default_settings();
    settings.engines_dir = studio.engines();
    settings.models_dir = studio.models();
    settings.outputs_dir = studio.outputs();
    services.settings =
        std::make_shared<runtime::Guarded<config::AppSettings>>(settings, "Settings lock poisoned");
    services.catalog = std::make_shared<runtime::Guarded<catalog::RemoteManifest>>(
        studio.catalog, "Manifest lock poisoned");
    services.engine_slot = std::make_shared<engine::EngineJobSlot>();
    services.queue = std::make_shared<queue::JobQueue>(studio.open_queue());
    services.credentials = store;
    services.app = handles::AppHandle{events};
    store->put(platform::kCredentialService, agent::kAgentTokenUser, kTestToken);
    server = std::make_unique<agent::AgentServer>(kTestToken, store, clock, uuids);
  }

  // Starts (or restarts) the listener on a free port.
  void start(agent::ListenerLimits limits = {}) {
    // Port 0 lets the system choose, and the status carries the number it chose. A failed
    // ASSERT_TRUE leaves start() but not the calling test, and `port` then keeps its old value.
    auto status = server->start_listener_on_any_port(0, services,
                                                     queue::app_job_events(services.app), limits);
    ASSERT_TRUE(status) << status.error();
    port = status->port;
  }

  // Reads `port` at the time of the call, so requests follow a restart to its new port.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  static std::string bearer(const std::string& token = kTestToken) {
    return "Authorization: Bearer " + token;
  }

  // Carries the token unless told otherwise; pass {} for a request without any headers from the
  // caller.
  HttpReply get(const std::string& path, std::vector<std::string> headers = {bearer()}) const {
    return http_request("GET", url(path), headers);
  }
  HttpReply post(const std::string& path, const std::string& body,
                 std::vector<std::string> headers = {bearer()}) const {
    // Goes behind the caller's headers, so a Content-Type among those is sent ahead of this one.
    headers.push_back("Content-Type: application/json");
    return http_request("POST", url(path), headers, body);
  }
  // One JSON-RPC call to "/mcp".
  HttpReply mcp(const std::string& body, std::vector<std::string> headers = {bearer()}) const {
    return post("/mcp", body, std::move(headers));
  }

  std::vector<agent::AgentRequestLogEntry> log() const { return server->log()->entries(); }
  agent::AgentRequestLogEntry last_entry() const {
    // The log is newest first, so front() is the latest request. An empty log fails the test and
    // gives a blank entry, since front() of an empty vector is undefined.
    auto entries = log();
    EXPECT_FALSE(entries.empty());
    return entries.empty() ? agent::AgentRequestLogEntry{} : entries.front();
  }

  // Members are destroyed in reverse order: the server goes before the services, ids, clock, store
  // and studio it was set up with.
  Studio studio;
  std::shared_ptr<platform::MemoryCredentialStore> store =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  FixedClock clock;
  SequenceUuidSource uuids{1000};
  agent::AgentServices services;
  std::unique_ptr<agent::AgentServer> server;
  std::uint16_t port = 0;
};

// Text that is not JSON fails the test without ending it; the caller then goes on with a default
// Value.
inline json::Value parse_body(const HttpReply& reply) {
  auto value = json::parse(reply.body);
  EXPECT_TRUE(value) << reply.body;
  return value ? *value : json::Value();
}

}  // namespace zorvane::testing
