// The local-file server: serves files of the FileScope to the page over
// HTTP on 127.0.0.1, because the web view's media player cannot read video
// or audio from a custom URL scheme.
//
// Address of a file: base_url() + "/" + its absolute path, each component
// percent-encoded (a doubled "/" after the token is accepted). Requests are
// answered only when the Host header names this server (no DNS rebinding)
// and the first path segment is the per-run random token. The file is
// opened first and the opened file is what the scope judges; a folder of
// the scope lends only regular media files (pictures, video, sound, the
// image-analysis models), files admitted one by one may be of any kind.
// Byte ranges give 206, streamed from the file (several ranges, at most
// 16: multipart/byteranges); a range beyond the file gives 416.
// Cross-origin reads are admitted for the app origin alone. The embedded
// files are served too, under the segment "<token>-app", for the media
// elements of the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/try.h"
#include "platform/embedded_assets.h"
#include "platform/file_scope.h"

namespace zorvane::platform {

class LocalFileServer {
 public:
  // `scope` must outlive the server.
  LocalFileServer(const FileScope& scope, std::string token,
                  std::string app_origin = "app://localhost",
                  std::span<const EmbeddedAsset> assets = {});
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  // Binds an ephemeral port on 127.0.0.1 and serves on a thread of its own.
  Status start();
  // Stops serving and joins the thread; also done by the destructor.
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/TOKEN"
  std::string base_url() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 lowercase hexadecimal digits from the system's random source.
std::string random_token();

}  // namespace zorvane::platform
