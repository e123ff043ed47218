/*
 * Writes strings and string lists as JSON text for the shell's replies, events and scripts, and
 * queues functions to run on the GTK main loop.
 */
#include "json/writer.h"
#include "shell/shell_state.h"

namespace zorvane::shell {

std::string json_quote(std::string_view text) { return json::write_compact(json::Value(text)); }

std::string json_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += json_quote(items[i]);
  }
  return out + "]";
}

void post_to_main(std::function<void()> fn) {
  // The idle source owns this copy; its destroy callback deletes it after the single run.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zorvane::shell
