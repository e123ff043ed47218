// Native open and save dialogs for the page.
#include <cctype>
#include <filesystem>
#include <span>

#include "json/json.h"
#include "shell/shell_state.h"

namespace zorvane::shell {
namespace {

// A member of `object` (nullptr when `object` is no object or lacks it).
const json::Value* member(const json::Value* object, std::string_view name) {
  return object && object->is_object() ? object->find(name) : nullptr;
}

// A missing member, a member of another type and an empty string all read as "", so callers treat
// the three alike and use their fallback.
std::string text_property(const json::Value* object, std::string_view name) {
  const json::Value* v = member(object, name);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Only a JSON true counts: a missing member, a number or the string "true" gives false.
bool bool_property(const json::Value* object, std::string_view name) {
  const json::Value* v = member(object, name);
  return v && v->is_bool() && v->as_bool();
}

// A missing or wrongly typed member gives an empty span, so a loop over it does not run.
std::span<const json::Value> array_items(const json::Value* array) {
  if (!array || !array->is_array()) return {};
  return array->as_array();
}

// "mp4" -> "*.[mM][pP]4": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string p = "*.";
  // The loop variable is unsigned because std::isalpha is undefined for negative values, which
  // bytes of non-ASCII text can be as plain char.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Wildcard characters are dropped so that an extension cannot change the pattern: "m*p4"
      // still gives "*.[mM][pP]4".
      continue;
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// Each entry becomes one choice in the dialog. For example, name "Video" with extensions ["mp4",
// "webm"] gives one filter with the patterns "*.[mM][pP]4" and "*.[wW][eE][bB][mM]". Extensions
// that are not strings are skipped.
void add_filters(GtkFileChooser* chooser, const json::Value* args) {
  for (const json::Value& f : array_items(member(args, "filters"))) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_property(&f, "name").c_str());
    for (const json::Value& e : array_items(member(&f, "extensions"))) {
      if (e.is_string())
        gtk_file_filter_add_pattern(filter, any_case_pattern(e.as_string()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
  }
}

// Carries one dialog from run_file_dialog to on_response, which deletes it. The state is borrowed
// and must still exist when the user answers.
struct DialogCall {
  Shell::State* state;
  bool save;
  bool directory;
  bool multiple;
  DialogReply reply;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  std::vector<std::string> chosen;
  // With any other response, such as cancelling, the list stays empty and the page gets null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      // The caller owns both the list and its strings, so each name is copied before it is freed.
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  // Picked files (not folders) may be shown by the page from now on.
  if (!call->directory && !call->save)
    for (const auto& p : chosen) call->state->scope.allow_file(p);
  std::string answer;
  // The shape follows the request, not the number of files: one pick of "/a.mp4" is answered as
  // ["/a.mp4"] with multiple set and as "/a.mp4" without.
  if (chosen.empty())
    answer = "null";
  else if (call->multiple)
    answer = json_string_list(chosen);
  else
    answer = json_quote(chosen.front());
  call->reply(answer);
  delete call;
  // Drops the reference held since the dialog was created; run_file_dialog keeps it alive because
  // the dialog outlasts that call.
  g_object_unref(dialog);
}

}  // namespace

// Returns as soon as the dialog is shown; the reply is called later from on_response.
void run_file_dialog(Shell::State& state, bool save, const json::Value* args, DialogReply reply) {
  // A save dialog ignores "directory" and "multiple", so its answer is one path or null.
  auto* call = new DialogCall{&state, save, !save && bool_property(args, "directory"),
                              !save && bool_property(args, "multiple"), std::move(reply)};
  auto action = save              ? GTK_FILE_CHOOSER_ACTION_SAVE
                : call->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The page gives the title and the buttons in its own language. Without a
  // title the dialog takes the window's (not the program's file name); the
  // buttons fall back to GTK's own labels.
  std::string title = text_property(args, "title");
  if (title.empty()) {
    const char* window_title = gtk_window_get_title(GTK_WINDOW(state.window));
    if (window_title) title = window_title;
  }
  std::string accept = text_property(args, "acceptLabel");
  std::string cancel = text_property(args, "cancelLabel");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), GTK_WINDOW(state.window), action,
      accept.empty() ? (save ? "_Save" : "_Open") : accept.c_str(),
      cancel.empty() ? "_Cancel" : cancel.c_str());
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, call->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  if (std::string start = text_property(args, "defaultPath"); !start.empty()) {
    std::filesystem::path p(start);
    // With the error code, a path that does not exist yields false instead of an exception and is
    // handled as a file path.
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      // For "/videos/clip.mp4" a save dialog starts in "/videos" with "clip.mp4" filled in, while
      // an open dialog takes the folder only. A bare "clip.mp4" has no parent, so the folder is
      // left alone.
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zorvane::shell
