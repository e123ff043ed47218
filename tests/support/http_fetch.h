// A small blocking HTTP client for tests (libcurl), with a time-out on
// every call.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zorvane::testing {

struct HttpReply {
  long status = 0;  // 0 when the request failed at the transport level
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case, last one wins
  std::string error;
};

// `headers` are "Name: value" lines; `method` "GET", "POST", "DELETE" ...
HttpReply http_request(const std::string& method, const std::string& url,
                       const std::vector<std::string>& headers = {}, const std::string& body = {},
                       long timeout_ms = 10000);

inline HttpReply http_get(const std::string& url, const std::vector<std::string>& headers = {}) {
  return http_request("GET", url, headers);
}

}  // namespace zorvane::testing
