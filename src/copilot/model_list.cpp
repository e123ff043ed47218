/*
 * Fetches the service's model list in one blocking GET and hands the parsed answer to the filter
 * and sorter. Transport and HTTP failures are worded apart from unreadable answers, so the user
 * can tell them apart.
 */
#include "copilot/model_list.h"

#include <chrono>

#include "copilot/api_key.h"
#include "copilot/chat_service.h"
#include "net/http_client.h"

namespace zorvane::copilot {

Result<std::vector<ChatModelEntry>> list_openrouter_models(platform::CredentialStore& store) {
  using namespace std::chrono_literals;
  const std::optional<std::string> key = load_openrouter_api_key(store);
  net::Request request{.url = chat_service_url(kModelsPath)};
  // The transport rule protects the key alone; without a key, a plain http address is still
  // queried.
  if (key) {
    auto allowed = check_key_transport(request.url);
    if (!allowed) return fail("Failed fetching OpenRouter models: " + allowed.error());
  }
  request.headers = chat_headers(key);
  request.max_body_bytes = kMaxAnswerBytes;
  const net::Client client({.total_timeout = 20s});
  auto reply = client.send(request);
  if (!reply) {
    // A body over the limit means the service did answer, so it is reported with the unreadable
    // answers.
    if (reply.error().kind == net::Failure::too_large)
      return fail("Invalid JSON from OpenRouter models API: " + describe_failure(reply.error()));
    return fail("Failed fetching OpenRouter models: " + describe_failure(reply.error()));
  }
  if (reply->status < 200 || reply->status > 299)
    return fail("OpenRouter models request failed with HTTP " + net::status_text(reply->status));
  auto answer = json::parse(reply->body);
  if (!answer) return fail("Invalid JSON from OpenRouter models API: " + answer.error());
  return usable_chat_models(*answer);
}

}  // namespace zorvane::copilot
