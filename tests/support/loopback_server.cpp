// The one file of the test support that includes cpp-httplib.
#include "support/loopback_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zorvane::testing {

namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The whole text must be decimal digits that fit 64 bits: "12x", "-1" and an empty text all give
// nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first and last byte asked by a single "bytes=" range, or nothing when
// the header is not one we understand; an unsatisfiable range gives first >
// last.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view header,
                                                                   std::uint64_t size) {
  if (!header.starts_with("bytes=") || header.find(',') != std::string_view::npos)
    return std::nullopt;
  header.remove_prefix(6);
  auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first_text = header.substr(0, dash), last_text = header.substr(dash + 1);
  if (first_text.empty()) {  // the last N bytes
    // With size 100, "bytes=-30" gives 70 to 99, and "bytes=-500" is cut to the whole content, 0
    // to 99.
    auto n = number(last_text);
    if (!n || *n == 0 || size == 0) return std::pair<std::uint64_t, std::uint64_t>{1, 0};
    return std::pair{size - std::min(size, *n), size - 1};
  }
  auto first = number(first_text);
  if (!first) return std::nullopt;
  // An open or too large end stops at the last byte: with size 100, both "bytes=10-" and
  // "bytes=10-500" give 10 to 99.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto asked = number(last_text);
    if (!asked) return std::nullopt;
    last = std::min(last, *asked);
  }
  if (*first >= size) return std::pair<std::uint64_t, std::uint64_t>{1, 0};
  return std::pair{*first, last};
}

// The bytes of one resource, from an open file or from a copy of the body. The size is taken once,
// at opening, and the descriptor stays open until the last chunk of the response is done. Hold it
// by pointer: a copy would close the same descriptor twice.
class Content {
 public:
  explicit Content(const Resource& r) {
    if (r.file) {
      fd_ = ::open(r.file->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ >= 0) size_ = static_cast<std::uint64_t>(::lseek(fd_, 0, SEEK_END));
    } else {
      body_ = r.body;
      size_ = body_.size();
    }
  }
  ~Content() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok(const Resource& r) const { return !r.file || fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  std::size_t read(std::uint64_t offset, char* out, std::size_t length) const {
    if (fd_ < 0) {
      // Clamped to what is left: 10 bytes read from offset 8 give 2, and an offset past the end
      // gives 0.
      auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(length, size_ - std::min(size_, offset)));
      std::copy_n(body_.data() + offset, n, out);
      return n;
    }
    // A read error and the end of the file both come back as 0, which makes the response break
    // off.
    auto n = ::pread(fd_, out, length, static_cast<off_t>(offset));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

 private:
  int fd_ = -1;
  std::string body_;
  std::uint64_t size_ = 0;
};

}  // namespace

// Looks up in lower case because answer() stores the names that way. Of repeated headers the last
// one wins; a missing one gives an empty text, so has_header() is needed to tell it from an empty
// value.
std::string RecordedRequest::header(const std::string& name) const {
  auto [begin, end] = headers.equal_range(lower(name));
  if (begin == end) return {};
  return std::prev(end)->second;
}

bool RecordedRequest::has_header(const std::string& name) const {
  return headers.contains(lower(name));
}

// State shared by the test's thread and the server's workers. The mutex guards everything from the
// flags to the recorded requests; answer() copies what it needs and unlocks before it waits or
// calls back into the test.
struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable wake;  // stalls and delays wait on it
  bool stopping = false;
  // A counter instead of a flag, so a release ends the stalls waiting at that moment while later
  // ones wait for the next release.
  std::uint64_t stall_generation = 0;
  std::map<std::string, Resource> resources;
  std::map<std::string, int> served;  // requests per resource, for fail_first
  std::map<std::string, std::pair<std::string, int>> redirects;
  std::map<std::pair<std::string, std::string>, std::function<Reply(const RecordedRequest&)>>
      handlers;
  std::vector<RecordedRequest> recorded;

  // Sleeps, but ends early when the server stops; false then.
  bool pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, time, [this] { return stopping; });
  }

  void stall() {
    std::unique_lock lock(mutex);
    auto generation = stall_generation;
    // The limit ends a stall that no test releases.
    wake.wait_for(lock, std::chrono::seconds(120),
                  [&] { return stopping || stall_generation != generation; });
  }

  // Records the request, then tries handlers, redirects and resources in that order, and answers
  // 404 when none fits. The request is recorded first, so unanswered paths show up in requests()
  // too.
  void answer(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record{req.method, req.path, {}, {}, req.body};
    auto q = req.target.find('?');
    if (q != std::string::npos) record.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) record.headers.emplace(lower(name), value);

    std::unique_lock lock(mutex);
    recorded.push_back(record);
    if (auto it = handlers.find({req.method, req.path}); it != handlers.end()) {
      // Copied and called without the lock, so a handler may itself use the server, even to
      // replace itself.
      auto handler = it->second;
      lock.unlock();
      Reply reply = handler(record);
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      res.set_content(reply.body, reply.content_type);
      return;
    }
    if (auto it = redirects.find(req.path);
        it != redirects.end() && (req.method == "GET" || req.method == "HEAD")) {
      res.status = it->second.second;
      res.set_header("Location", it->second.first);
      return;
    }
    auto it = resources.find(req.path);
    if (it == resources.end() || (req.method != "GET" && req.method != "HEAD")) {
      res.status = 404;
      return;
    }
    Resource resource = it->second;
    // Counted under the lock, so simultaneous requests get different numbers. With fail_first 2,
    // requests 1 and 2 fail and the third is served; HEAD requests count as well.
    const int nth = ++served[req.path];
    lock.unlock();

    if (resource.delay.count() > 0 && !pause(resource.delay)) {
      res.status = 503;
      return;
    }
    // Set before the failure checks, so failing replies carry these headers too.
    for (const auto& [name, value] : resource.headers) res.set_header(name, value);
    if (nth <= resource.fail_first) {
      res.status = resource.fail_status;
      return;
    }
    // A status of 0 means that the content is served normally.
    const int status = resource.status_for ? resource.status_for(record) : resource.status;
    if (status != 0) {
      res.status = status;
      return;
    }
    // Shared because the library calls the provider after answer() has returned; provide captures
    // by value for the same reason.
    auto content = std::make_shared<Content>(resource);
    if (!content->ok(resource)) {
      res.status = 404;
      return;
    }
    if (resource.etag_for) {
      // Goes into the local copy, so the If-Range comparison below sees the tag made for this
      // request.
      if (std::string etag = resource.etag_for(record); !etag.empty()) resource.etag = etag;
    }
    if (!resource.etag.empty()) res.set_header("ETag", resource.etag);
    if (!resource.last_modified.empty()) res.set_header("Last-Modified", resource.last_modified);
    const std::uint64_t size = content->size();

    std::uint64_t first = 0, length = size;
    // The library would cut the body by the request's ranges once more.
    const_cast<httplib::Request&>(req).ranges.clear();
    const std::string if_range = req.get_header_value("If-Range");
    // An If-Range value that matches neither validator turns the range off, and the client gets
    // the whole content, as it would after the resource changed.
    const bool range_allowed = !resource.ignore_ranges &&
                               !(resource.ignore_range_for && resource.ignore_range_for(record)) &&
                               (if_range.empty() || resource.ignore_if_range ||
                                if_range == resource.etag || if_range == resource.last_modified);
    if (range_allowed && req.has_header("Range")) {
      auto range = parse_range(req.get_header_value("Range"), size);
      if (range && range->first > range->second) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      if (range) {
        // Asked for 10-19 with a shift of 5, the reply holds and announces 15-19, 5 bytes. The
        // minimum keeps at least one byte in the reply.
        first = std::min(range->second, range->first + resource.shift_range_start);
        length = range->second - first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(range->second) + "/" +
                                            std::to_string(size));
      }
    } else if (resource.advertise_ranges && !resource.ignore_ranges) {
      res.set_header("Accept-Ranges", "bytes");
    }
    const std::uint64_t zeros = res.status == 206 ? 0 : resource.zeros_after_body;

    // Sends one chunk per call. The offset counts from the start of this response, not of the
    // resource, and returning false breaks the connection off.
    auto provide = [this, content, resource, first, length, zeros](std::size_t offset,
                                                                   httplib::DataSink& sink) {
      if (resource.cut_after && offset >= *resource.cut_after) return false;
      if (offset >= length && offset - length < zeros) {
        std::array<char, 64 * 1024> nothing{};
        auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(nothing.size(), length + zeros - offset));
        if (!sink.write(nothing.data(), n)) return false;
        // A chunked response has no announced length, so its end must be signalled.
        if (offset + n == length + zeros && resource.omit_length) sink.done();
        return true;
      }
      // The second case arises when announce_extra promises more than there is: with 100 bytes and
      // 20 extra, the client waits for bytes 101 to 120. A released stall ends the connection; it
      // does not resume the body.
      if ((resource.stall_after && offset >= *resource.stall_after) || offset >= length) {
        stall();
        return false;
      }
      std::array<char, 64 * 1024> buffer;
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
      // These limits make a chunk end exactly at the cut or stall point. With cut_after 100000 on
      // a larger body, chunks of 65536 and 34464 bytes go out before the connection breaks. The
      // checks above have already returned for offsets at or past either point, so the
      // subtractions cannot wrap.
      if (resource.cut_after) want = std::min<std::size_t>(want, *resource.cut_after - offset);
      if (resource.stall_after) want = std::min<std::size_t>(want, *resource.stall_after - offset);
      if (resource.pace_bytes) want = std::min<std::size_t>(want, resource.pace_bytes);
      const std::uint64_t at = first + offset;
      auto n = content->read(at, buffer.data(), want);
      if (n == 0) return false;
      // The position counts in the whole resource: with range 100-199 and a wrong byte at 150,
      // index 50 of the first full chunk changes.
      if (resource.wrong_byte && resource.wrong_byte->first >= at &&
          resource.wrong_byte->first < at + n)
        buffer[resource.wrong_byte->first - at] = resource.wrong_byte->second;
      if (!sink.write(buffer.data(), n)) return false;
      if (resource.pace_bytes && !pause(resource.pace_pause)) return false;
      if (offset + n == length && zeros == 0 && resource.omit_length) sink.done();
      return true;
    };
    // Only empty content gets here, since a range holds at least one byte.
    if (length == 0) {
      res.set_content("", resource.content_type);
    } else if (resource.omit_length) {
      res.set_chunked_content_provider(
          resource.content_type,
          [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
      res.set_content_provider(static_cast<std::size_t>(length + resource.announce_extra),
                               resource.content_type,
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    }
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  auto& s = impl_->server;
  // A stalled or delayed request occupies its worker all the while, so the pool must be larger
  // than the number of those at once.
  s.new_task_queue = [] { return new httplib::ThreadPool(48); };
  s.set_keep_alive_timeout(1);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);
  s.set_payload_max_length(64u << 20);
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->answer(req, res);
  };
  // The library sends HEAD requests through the GET routes as well.
  s.Get(".*", route);
  s.Post(".*", route);
  s.Put(".*", route);
  s.Patch(".*", route);
  s.Delete(".*", route);
  s.Options(".*", route);
  // Binding before the thread starts makes the port known when the constructor returns.
  impl_->port = s.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the loopback server could not bind 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // The library's stop() does nothing to a server that is not running yet, so a quick destruction
  // needs this wait.
  for (int i = 0; i < 60000 && !s.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  {
    // Set under the lock, so a worker about to sleep cannot miss it. Waking the workers must come
    // before the join, which would otherwise last as long as their stalls.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }
std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}
// The same server under another host name, for clients that treat a change of host differently.
std::string LoopbackServer::other_host_url() const {
  return "http://localhost:" + std::to_string(impl_->port);
}

// Serving a path again replaces the resource and starts its fail_first count anew.
void LoopbackServer::serve(const std::string& path, Resource resource) {
  std::lock_guard lock(impl_->mutex);
  impl_->resources[path] = std::move(resource);
  impl_->served[path] = 0;
}

void LoopbackServer::redirect(const std::string& path, const std::string& target, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->redirects[path] = {target, status};
}

void LoopbackServer::handle(const std::string& method, const std::string& path,
                            std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{method, path}] = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

int LoopbackServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  // Counts every method, and the path is compared without its query.
  return static_cast<int>(std::ranges::count(impl_->recorded, path, &RecordedRequest::path));
}

// The fail_first counts are kept; only serve() resets them.
void LoopbackServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

void LoopbackServer::release_stalls() {
  {
    std::lock_guard lock(impl_->mutex);
    // Delays and paced pauses wake too, but they check only for the stop and go on sleeping.
    ++impl_->stall_generation;
  }
  impl_->wake.notify_all();
}

}  // namespace zorvane::testing
