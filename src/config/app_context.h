// The application's fixed configuration, compiled into the program: who it
// is, the one window it opens, the page's content security policy, the
// updater settings, which links the page may open, and the embedded
// front-end files. Built once at start-up; never read from disk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/embedded_assets.h"

namespace zorvane::config {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Zorvane AI Studio";
  std::string url = "app://localhost/index.html";
  int width = 1360;  // inner size, logical pixels
  int height = 860;
  int min_width = 1080;
  int min_height = 700;
  bool centered = true;
  bool resizable = true;
  bool decorated = true;
  bool file_drop = true;  // native file drops reach the page as events
};

struct UpdaterConfig {
  // The update feed on the maker's download server.
  std::string endpoint;
  // Base64 text of a Minisign public-key file; absent in builds that were
  // not given one (the updater then works from the built-in catalogue).
  std::optional<std::string> pubkey;
  bool require_signed_version = true;
};

struct AppContext {
  std::string product_name = "Zorvane AI Studio";
  std::string version;  // "0.4.0"
  std::string identifier = "com.kestrawin.zorvane";
  std::string authors = "Zorvane";
  std::string description = "Local AI Video Desktop Studio powered by ostrelle-ai/pellum";
  std::string package_name = "zorvane-ai-studio";
  WindowConfig window;
  UpdaterConfig updater;
  std::span<const platform::EmbeddedAsset> assets;
};

// Builds the context around the given asset table.
AppContext generated_context(std::span<const platform::EmbeddedAsset> assets);

// The page's content security policy; `file_origin` is the origin of the
// local-file server ("http://127.0.0.1:PORT"), the one place besides the app
// itself that images, media and fetches may come from.
std::string content_security_policy(std::string_view file_origin);

// The link opener opens only mailto:, tel:, http:// and https:// addresses.
bool link_allowed(std::string_view url);

}  // namespace zorvane::config
