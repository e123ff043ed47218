#include "platform/file_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <httplib.h>

#include "base/ascii.h"
#include "base/logging.h"
#include "platform/asset_server.h"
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

// The real path of an open file, as the system knows it.
std::optional<fs::path> opened_path(int fd) {
  std::error_code ec;
  auto real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
  if (ec || !real.is_absolute()) return std::nullopt;
  return real;
}

// What a folder of the scope may lend: pictures, video, sound and the
// image-analysis model files.
bool is_media(std::string_view type, std::string_view path) {
  if (type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/"))
    return true;
  return path.ends_with(".tflite") || path.ends_with(".task");
}

// One range of a request, both ends included, within the file.
struct ByteRange {
  std::size_t first;
  std::size_t last;
};

// More are refused: a client that needs them can ask for the whole file.
constexpr std::size_t kMostRanges = 16;

// The request's ranges within a file of `size` bytes, those that lie
// beyond it left out; nothing when none is left or there are too many.
std::optional<std::vector<ByteRange>> resolve_ranges(const httplib::Ranges& asked,
                                                     std::size_t size) {
  if (asked.size() > kMostRanges) return std::nullopt;
  std::vector<ByteRange> out;
  for (auto [first, last] : asked) {
    if (size == 0) break;
    if (first < 0) {  // suffix: the last `last` bytes
      if (last <= 0) continue;
      out.push_back({size - std::min(size, static_cast<std::size_t>(last)), size - 1});
      continue;
    }
    const auto a = static_cast<std::size_t>(first);
    const std::size_t b = last < 0 ? size - 1 : std::min(size - 1, static_cast<std::size_t>(last));
    if (a >= size || a > b) continue;
    out.push_back({a, b});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One piece of a multipart body: text of ours, or (no text) `file_length`
// bytes of the file from `file_offset`.
struct Segment {
  std::string text;
  std::size_t file_offset = 0;
  std::size_t file_length = 0;
  std::size_t length() const { return text.empty() ? file_length : text.size(); }
};

// Streams `length` bytes of the file from `offset`; false when the file
// shrank or broke (the response ends there) or the client went away.
bool copy_file_bytes(int fd, std::size_t offset, std::size_t length, httplib::DataSink& sink) {
  std::array<char, 64 * 1024> buffer;
  while (length > 0) {
    const auto want = std::min(length, buffer.size());
    const auto n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (n <= 0) return false;
    if (!sink.write(buffer.data(), static_cast<std::size_t>(n))) return false;
    offset += static_cast<std::size_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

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

  void serve_embedded(const fs::path& path, httplib::Response& res) const {
    for (const auto& a : assets) {
      if (a.path != path.string()) continue;
      auto head = a.bytes.first(std::min<std::size_t>(a.bytes.size(), 64));
      res.set_header("Accept-Ranges", "bytes");
      auto bytes = a.bytes;
      res.set_content_provider(
          bytes.size(), std::string(media_type(a.path, head)),
          [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset, length);
          },
          [bytes](bool) { release_asset_pages(bytes); });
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
    auto refuse = [&](const fs::path& shown) {
      base::logging::get("shell")->warn("asset protocol not configured to allow the path: {}",
                                        shown.string());
      res.status = 403;
    };
    if (has_parent_step(path)) return refuse(path);
    // Opened first, then the opened file itself is judged: a link swapped
    // in after a check of the path could not lead anywhere else.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      const int err = errno;
      if (!scope.allows(path)) return refuse(path);  // no hint of what exists outside
      res.status = err == ENOENT || err == ENOTDIR ? 404 : 403;
      return;
    }
    auto file = std::make_shared<OpenFile>(fd);
    const auto real = opened_path(fd);
    const FileScope::Hold hold = real ? scope.holds_real(*real) : FileScope::Hold::none;
    if (hold == FileScope::Hold::none) return refuse(path);
    struct stat st {};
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
    std::string type(
        media_type(real->string(), std::span(head.data(), static_cast<std::size_t>(got))));
    // A folder of the scope lends only its media: an outputs folder of "/"
    // must not make every file of the disk readable.
    if (hold == FileScope::Hold::folder && !is_media(type, real->string())) return refuse(path);
    res.set_header("Accept-Ranges", "bytes");
    const auto size = static_cast<std::size_t>(st.st_size);
    std::vector<ByteRange> ranges;
    if (!req.ranges.empty()) {
      auto resolved = resolve_ranges(req.ranges, size);
      if (!resolved) {
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return;
      }
      ranges = std::move(*resolved);
    }
    // The library would cut the body again by the request's ranges.
    auto& library_ranges = const_cast<httplib::Request&>(req).ranges;
    library_ranges.clear();
    if (ranges.size() == 1) {
      library_ranges.emplace_back(static_cast<ssize_t>(ranges[0].first),
                                  static_cast<ssize_t>(ranges[0].last));
    }
    if (ranges.size() > 1) return serve_multipart(res, file, size, type, ranges);
    if (size == 0) {
      res.set_content("", type);
      return;
    }
    res.set_content_provider(
        size, type, [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return copy_file_bytes(file->fd, offset, length, sink);
        });
  }

  // Several ranges, streamed from the file part by part: the HTTP
  // library's own multipart answer states a total length of 0 for streamed
  // bodies, so the body is laid out here.
  static void serve_multipart(httplib::Response& res, const std::shared_ptr<OpenFile>& file,
                              std::size_t size, const std::string& type,
                              const std::vector<ByteRange>& ranges) {
    const std::string boundary = random_token();
    auto segments = std::make_shared<std::vector<Segment>>();
    for (const auto& r : ranges) {
      segments->push_back(
          Segment{fmt::format("--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                              boundary, type, r.first, r.last, size)});
      segments->push_back(Segment{{}, r.first, r.last - r.first + 1});
      segments->push_back(Segment{"\r\n"});
    }
    segments->push_back(Segment{fmt::format("--{}--\r\n", boundary)});
    std::size_t total = 0;
    for (const auto& segment : *segments) total += segment.length();
    res.status = 206;
    res.set_content_provider(
        total, "multipart/byteranges; boundary=" + boundary,
        [file, segments](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          for (const auto& segment : *segments) {
            if (length == 0) break;
            const std::size_t n = segment.length();
            if (offset >= n) {
              offset -= n;
              continue;
            }
            const std::size_t take = std::min(n - offset, length);
            if (segment.text.empty()) {
              if (!copy_file_bytes(file->fd, segment.file_offset + offset, take, sink))
                return false;
            } else if (!sink.write(segment.text.data() + offset, take)) {
              return false;
            }
            offset = 0;
            length -= take;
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
  s.Get(".*",
        [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); });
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

std::string LocalFileServer::origin() const {
  return fmt::format("http://127.0.0.1:{}", impl_->port);
}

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
