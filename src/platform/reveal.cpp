/*
 * Turns a path into a file URI, asks the desktop's file manager over D-Bus to show it, and falls
 * back to GIO's default handler for the folder. The path is checked first, so a missing one fails
 * before the bus is contacted. The D-Bus step only answers yes or no; the text of a failure comes
 * from the check or the fallback.
 */
#include "platform/reveal.h"

#include <gio/gio.h>

#include <cstring>

namespace zorvane::platform {
namespace fs = std::filesystem;
namespace {

std::string file_uri(const fs::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// True when the file manager took the request.
bool ask_file_manager(const char* method, const std::string& uri) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // The null ends the list: "^as" reads a null-terminated string array.
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, nullptr);
  g_object_unref(bus);
  if (!result) return false;
  g_variant_unref(result);
  return true;
}

Status open_folder(const fs::path& folder) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no application opens folders";
  g_clear_error(&error);
  return fail(text);
}

}  // namespace

Status reveal_in_file_manager(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return fail(std::strerror(ec ? ec.value() : ENOENT));
  // g_filename_to_uri accepts only absolute paths; for a relative one file_uri would return an
  // empty string.
  const auto absolute = fs::absolute(path, ec).lexically_normal();
  if (fs::is_directory(status)) {
    if (ask_file_manager("ShowFolders", file_uri(absolute))) return {};
    return open_folder(absolute);
  }
  if (ask_file_manager("ShowItems", file_uri(absolute))) return {};
  return open_folder(absolute.parent_path());
}

}  // namespace zorvane::platform
