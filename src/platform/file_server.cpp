#include "platform/file_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <httplib.h>

#include "base/ascii.h"
#include "base/logging.h"
#include "platform/media_type.h"
#include "platform/percent_decode.h"

namespace zorvane::platform {
namespace fs = std::filesystem;
namespace {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct OpenFile {
  explicit OpenFile(int f) : fd(f) {}
  ~OpenFile() { ::close(fd); }
  int fd;
};

}  // namespace

// The kind of address and the absolute path it names, or a status to refuse
// the request with.
struct Target {
  bool embedded = false;
  fs::path path;
};

struct LocalFileServer::Impl {
  const FileScope& scope;
  std::string token;
  std::string app_origin;
  std::span<const EmbeddedAsset> assets;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  Impl(const FileScope& s, std::string t, std::string o, std::span<const EmbeddedAsset> a)
      : scope(s), token(std::move(t)), app_origin(std::move(o)), assets(a) {}

  void add_cors(const httplib::Request& req, httplib::Response& res) const {
    if (req.get_header_value("Origin") == app_origin) {
      res.set_header("Access-Control-Allow-Origin", app_origin);
      res.set_header("Access-Control-Expose-Headers",
                     "Content-Length, Content-Range, Accept-Ranges, Content-Type");
    }
    res.set_header("Vary", "Origin");
  }

  // The absolute path named by the request, or the status to refuse it with.
  std::variant<Target, int> target_path(const httplib::Request& req) const {
    if (req.get_header_value("Host") != fmt::format("127.0.0.1:{}", port)) return 403;
    std::string_view target = req.target;
    if (auto q = target.find_first_of("?#"); q != std::string_view::npos)
      target = target.substr(0, q);
    if (!target.starts_with('/')) return 404;
    target.remove_prefix(1);
    auto slash = target.find('/');
    if (slash == std::string_view::npos) return 404;
    auto first = target.substr(0, slash);
    bool embedded = first.ends_with("-app");
    if (embedded) first.remove_suffix(4);
    if (!same_secret(first, token)) return 404;
    auto decoded = percent_decode(target.substr(slash));
    if (!decoded || decoded->find('\0') != std::string::npos) return 400;
    std::string_view rest = *decoded;
    while (rest.starts_with("//")) rest.remove_prefix(1);
    return Target{embedded, fs::path(std::string(rest))};
  }

  // Several ranges: the HTTP library's own multipart answer states a total
  // length of 0 for streamed bodies, so it is built here (bounded in size;
  // beyond that the whole file is sent, which a client must accept).
  void serve_multipart(const httplib::Request& req, httplib::Response& res, int fd,
                       std::size_t size, const std::string& type) const {
    std::vector<std::pair<std::size_t, std::size_t>> parts;  // first, last
    std::size_t total = 0;
    for (auto [first, last] : req.ranges) {
      std::size_t a, b;
      if (first < 0) {  // suffix: the last `last` bytes
        if (last <= 0 || size == 0) continue;
        a = size - std::min(size, static_cast<std::size_t>(last));
        b = size - 1;
      } else {
        a = static_cast<std::size_t>(first);
        b = last < 0 ? size - 1 : std::min(size - 1, static_cast<std::size_t>(last));
        if (a >= size || a > b) continue;
      }
      parts.emplace_back(a, b);
      total += b - a + 1;
    }
    // The library would cut the body again by the request's ranges.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (parts.empty()) {
      res.status = 416;
      res.set_header("Content-Range", fmt::format("bytes */{}", size));
      return;
    }
    std::string body;
    if (total > (64u << 20)) parts = {{0, size - 1}};
    const std::string boundary = random_token();
    for (auto [a, b] : parts) {
      std::string chunk(b - a + 1, '\0');
      auto n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(a));
      if (n != static_cast<ssize_t>(chunk.size())) {
        res.status = 500;
        return;
      }
      if (parts.size() == 1 && a == 0 && b == size - 1) {
        res.status = 200;
        res.set_content(std::move(chunk), type);
        return;
      }
      body += fmt::format("--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                          boundary, type, a, b, size);
      body += chunk;
      body += "\r\n";
    }
    body += fmt::format("--{}--\r\n", boundary);
    res.status = 206;
    res.set_content(std::move(body), "multipart/byteranges; boundary=" + boundary);
  }

  void serve_embedded(const fs::path& path, httplib::Response& res) const {
    for (const auto& a : assets) {
      if (a.path != path.string()) continue;
      auto head = a.bytes.first(std::min<std::size_t>(a.bytes.size(), 64));
      res.set_header("Accept-Ranges", "bytes");
      auto bytes = a.bytes;
      res.set_content_provider(bytes.size(), std::string(media_type(a.path, head)),
                               [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset,
                                                   length);
                               });
      return;
    }
    res.status = 404;
  }

  void serve(const httplib::Request& req, httplib::Response& res) const {
    add_cors(req, res);
    res.set_header("Cache-Control", "no-cache");
    auto target = target_path(req);
    if (auto* status = std::get_if<int>(&target)) {
      res.status = *status;
      return;
    }
    const auto& [embedded, path] = std::get<Target>(target);
    if (embedded) return serve_embedded(path, res);
    if (has_parent_step(path) || !scope.allows(path)) {
      base::logging::get("shell")->warn("asset protocol not configured to allow the path: {}",
                                  path.string());
      res.status = 403;
      return;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
      res.status = errno == ENOENT || errno == ENOTDIR ? 404 : 403;
      return;
    }
    auto file = std::make_shared<OpenFile>(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      res.status = S_ISDIR(st.st_mode) ? 404 : 403;
      return;
    }
    std::array<std::uint8_t, 64> head{};
    auto got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 0) {
      res.status = 403;
      return;
    }
    std::string type(media_type(path.string(), std::span(head.data(), static_cast<std::size_t>(got))));
    res.set_header("Accept-Ranges", "bytes");
    auto size = static_cast<std::size_t>(st.st_size);
    if (req.ranges.size() > 1) return serve_multipart(req, res, fd, size, type);
    if (size == 0) {
      res.set_content("", type);
      return;
    }
    res.set_content_provider(
        size, type, [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::array<char, 64 * 1024> buffer;
          while (length > 0) {
            auto want = std::min(length, buffer.size());
            auto n = ::pread(file->fd, buffer.data(), want, static_cast<off_t>(offset));
            if (n <= 0) return false;  // the file shrank or broke: end the response
            if (!sink.write(buffer.data(), static_cast<std::size_t>(n))) return false;
            offset += static_cast<std::size_t>(n);
            length -= static_cast<std::size_t>(n);
          }
          return true;
        });
  }
};

LocalFileServer::LocalFileServer(const FileScope& scope, std::string token, std::string app_origin,
                                 std::span<const EmbeddedAsset> assets)
    : impl_(std::make_unique<Impl>(scope, std::move(token), std::move(app_origin), assets)) {}

LocalFileServer::~LocalFileServer() { stop(); }

Status LocalFileServer::start() {
  auto& s = impl_->server;
  s.set_keep_alive_timeout(1);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(30, 0);
  s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); });
  s.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->add_cors(req, res);
    if (req.get_header_value("Origin") == impl_->app_origin) {
      res.set_header("Access-Control-Allow-Methods", "GET, HEAD");
      res.set_header("Access-Control-Allow-Headers", "Range");
    }
    res.status = 204;
  });
  int port = s.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("Could not start the local file server on 127.0.0.1");
  impl_->port = port;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op until the listener runs, so wait for it here.
  for (int i = 0; i < 60000 && !s.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void LocalFileServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

std::uint16_t LocalFileServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string LocalFileServer::origin() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

std::string LocalFileServer::base_url() const { return origin() + "/" + impl_->token; }

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string out;
  out = base::hex_lower(bytes);
  return out;
}

}  // namespace zorvane::platform
