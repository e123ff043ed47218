// An HTTP server on 127.0.0.1 (a free port) for tests of everything that
// downloads or calls a service: files and bodies with byte ranges and HEAD,
// redirects (also to the second host name "localhost"), set statuses and
// injected faults, custom handlers, and a record of every request.
//
//   LoopbackServer server;
//   server.serve("/a.bin", {.body = bytes});                    // Range + HEAD
//   server.serve("/big.bin", {.file = path, .etag = "\"v1\""});
//   server.serve("/flaky", {.body = bytes, .cut_after = 1000});    // short body
//   server.serve("/gated", {.body = bytes, .fail_first = 1});      // 401, then 200
//   server.redirect("/r", server.other_host_url() + "/a.bin");
//   server.handle("POST", "/v1/chat", [](const RecordedRequest& r) {
//     return Reply{.status = 200, .body = R"({"ok":true})"};
//   });
//   ... server.url("/a.bin") ... server.count("/a.bin") ... server.requests()
//
// Resources may be replaced while the server runs (serve() again); a
// change applies to requests that start after it. The server stops in the
// destructor; a stalled answer ends then too (or at release_stalls()).
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::testing {

struct RecordedRequest {
  std::string method{};
  std::string path{};                                 // without the query
  std::string query{};                                // after "?", empty when none
  std::multimap<std::string, std::string> headers{};  // names in lower case
  std::string body{};

  // The last value of a header (name in any case), or empty.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
};

struct Resource {
  // The content: a file (read at each request) or bytes in memory.
  std::optional<std::filesystem::path> file{};
  std::string body{};
  std::string content_type = "application/octet-stream";

  int status = 0;      // answer this status with no body (0: serve)
  int fail_first = 0;  // the first N requests get `fail_status`
  int fail_status = 401;
  bool ignore_ranges = false;                  // always 200 with the whole body
  bool advertise_ranges = true;                // "Accept-Ranges: bytes" on 200 answers
  bool omit_length = false;                    // chunked, no Content-Length
  std::optional<std::uint64_t> cut_after{};    // close after N body bytes of each answer
  std::optional<std::uint64_t> stall_after{};  // send N body bytes, then nothing
  // Announce this many bytes more than the body holds, send the body, then
  // nothing (the connection stays open).
  std::uint64_t announce_extra = 0;
  // A range answer that starts this many bytes after the asked start
  // (its Content-Range says so).
  std::uint64_t shift_range_start = 0;
  std::optional<std::pair<std::uint64_t, char>> wrong_byte{};  // offset in the file, byte
  std::chrono::milliseconds delay{0};                          // before each answer
  // Pacing: pause `pace_pause` after every `pace_bytes` body bytes.
  std::uint64_t pace_bytes = 0;
  std::chrono::milliseconds pace_pause{0};
  std::string etag{};
  std::string last_modified{};
  // Serve ranges whatever the request's If-Range says (a server that
  // ignores it).
  bool ignore_if_range = false;
  // Per request: the ETag to answer instead of `etag` (empty: `etag`).
  std::function<std::string(const RecordedRequest&)> etag_for{};
  // A whole-file answer sends this many zero bytes after the file (with
  // `omit_length`, a body that runs past the file's announced size).
  std::uint64_t zeros_after_body = 0;
  std::vector<std::pair<std::string, std::string>> headers{};
  // Per request: a status to answer instead (0: serve), and whether to
  // ignore its range. Run on a server thread.
  std::function<int(const RecordedRequest&)> status_for{};
  std::function<bool(const RecordedRequest&)> ignore_range_for{};
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" and "http://localhost:<port>": the same
  // server under two host names.
  std::string base_url() const;
  std::string other_host_url() const;
  std::string url(const std::string& path) const { return base_url() + path; }

  // GET and HEAD of `path` answer the resource.
  void serve(const std::string& path, Resource resource);
  // GET and HEAD of `path` answer `status` with "Location: <target>".
  void redirect(const std::string& path, const std::string& target, int status = 302);
  // Any request of `method` to `path` is answered by `handler` (on a server
  // thread).
  void handle(const std::string& method, const std::string& path,
              std::function<Reply(const RecordedRequest&)> handler);

  std::vector<RecordedRequest> requests() const;
  int count(const std::string& path) const;
  void clear_requests();
  // Ends every stalled answer now.
  void release_stalls();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_{};
};

}  // namespace zorvane::testing
