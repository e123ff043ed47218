// Zorvane AI Studio: the desktop program.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>
#include <glib.h>

#include "lib/app_context.h"
#include "platform/embedded_assets.h"
#include "platform/gtk/desktop_app.h"

namespace {

// Until the command dispatcher is wired in, every command is unknown, with
// the dispatcher's own text for an unknown name.
class UnknownCommands final : public zorvane::CommandHandler {
 public:
  void handle(zorvane::CommandRequest request, zorvane::CommandReply reply) override {
    reply(zorvane::fail(fmt::format("Command {} not found", request.name)));
  }
};

std::filesystem::path data_folder() {
  return std::filesystem::path(g_get_user_data_dir()) / "zorvane-ai-studio";
}

std::filesystem::path default_outputs_folder() {
  if (const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS))
    return std::filesystem::path(videos) / "Zorvane AI Studio";
  return data_folder() / "outputs" / "Zorvane AI Studio";
}

}  // namespace

int main(int argc, char** argv) {
  UnknownCommands commands;
  zorvane::gtk::DesktopApp app;
  app.handler = &commands;
  app.make_context = [] {
    // Lets tests see how the program ends when the context cannot be built.
    if (const char* f = std::getenv("ZORVANE_TEST_FAIL_CONTEXT"); f && *f)
      throw std::runtime_error("context creation failed on request");
    return zorvane::generated_context(zorvane::platform::embedded_asset_table());
  };
  app.setup = [](zorvane::gtk::Shell&, zorvane::platform::FileScope& scope) {
    scope.set_folders({default_outputs_folder(), data_folder() / "preblur"});
  };
  return zorvane::gtk::run_desktop_app(argc, argv, std::move(app));
}
