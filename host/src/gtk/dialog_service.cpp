/*
 * Shows GTK message boxes and file choosers, and turns the user's choice into a bridge reply. A
 * bridge call for a path goes through the chooser to a callback, which resolves the path, records
 * it as picked and answers the page; other host code can ask for a path directly and skip the
 * recording. Scripted answers, when queued, replace the chooser. The mutex guards the scripted
 * queue and the list of shown texts, not the dialogs themselves.
 */
#include "gtk/dialog_service.hpp"

#include "core/fs_paths.hpp"

namespace tarnel {

void DialogService::script_answers(const json& answers) {
  std::lock_guard lock(mu_);
  for (const auto& a : answers) scripted_.push_back(a);
}

// Takes answers in the order they were queued, each one once; false leaves `answer` untouched and
// means a real dialog is due.
bool DialogService::take_scripted(json& answer) {
  std::lock_guard lock(mu_);
  if (scripted_.empty()) return false;
  answer = scripted_.front();
  scripted_.pop_front();
  return true;
}

void DialogService::finish(bool folder, const std::string& chosen, const Respond& respond) {
  // A cancelled dialog is a success with null, so the page can tell it from an error.
  if (chosen.empty()) return respond(BridgeReply::success(nullptr));
  auto resolved = resolve_page_path(chosen, false, {});
  if (!resolved.ok()) return respond(BridgeReply::failure(resolved.error));
  // The resolved path is both recorded and sent back, so the page is told the same spelling that
  // the picked paths hold.
  if (folder) picked_->add_folder(resolved.path);
  else picked_->add_file(resolved.path);
  respond(BridgeReply::success(resolved.path));
}

namespace {

// Lives on the heap from the showing of a chooser to its response, whose handler frees it.
struct Pending {
  GtkFileChooserNative* chooser;
  std::function<void(const std::string&)> done;
};

void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) continue;
      std::string ext = e.get<std::string>();
      // A slash cannot be part of a file name, so such a pattern could never match.
      if (ext.empty() || ext.find('/') != std::string::npos) continue;
      std::string upper = ext, lower = ext;
      for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
      // Patterns are case-sensitive here: offer both spellings.
      gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
      // "md" gives *.md and *.MD, though a mixed "Md" on disk matches neither; "7" has one
      // spelling and is added once.
      if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

void DialogService::show_message(const std::string& label, const std::string& text, const std::string& title) {
#ifdef TARNEL_TEST_BUILD
  {
    std::lock_guard lock(mu_);
    shown_.push_back(text);
  }
#endif
  // The text goes in through "%s", so a percent sign in it is shown rather than read as a format.
  GtkWidget* box = gtk_message_dialog_new(parent_of_(label), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // The box destroys itself on any response, as nothing else here keeps track of it.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

std::vector<std::string> DialogService::shown_messages() const {
  std::lock_guard lock(mu_);
  return shown_;
}

void DialogService::ask_path(const std::string& label, bool folder, const json& args,
                             std::function<void(const std::string&)> done) {
  json scripted;
  // A scripted answer runs `done` before this method returns, whereas a real chooser runs it later
  // from the main loop. Callers must have their state ready before they ask. An answer that is not
  // a string counts as a cancel.
  if (take_scripted(scripted)) return done(scripted.is_string() ? scripted.get<std::string>() : std::string{});

  const std::string title = args.contains("title") && args["title"].is_string()
                                ? args["title"].get<std::string>()
                                : std::string(folder ? "Choose a folder" : "Save");
  // A native chooser is not a widget owned by a parent: the reference made here keeps it alive
  // until the response handler drops it.
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent_of_(label),
                                  folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_SAVE,
                                  nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  if (!folder) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    const std::string proposed =
        args.contains("defaultPath") && args["defaultPath"].is_string() ? args["defaultPath"].get<std::string>() : "";
    if (!proposed.empty()) {
      // GTK wants an absolute path for the first call; a bare name such as "notes.md" only fills
      // in the name field.
      if (proposed[0] == '/') gtk_file_chooser_set_filename(fc, proposed.c_str());
      else gtk_file_chooser_set_current_name(fc, proposed.c_str());
    }
    if (args.contains("filters")) add_filters(fc, args["filters"]);
  }
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     std::string chosen;
                     // Any other response, such as cancel or closing the dialog, leaves `chosen`
                     // empty.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = name;
                         g_free(name);
                       }
                     }
                     // The callback is stored in the record, so it has to run before the record is
                     // deleted.
                     p->done(chosen);
                     g_object_unref(p->chooser);
                     delete p;
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void DialogService::call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) {
  if (op == "message") {
    const std::string text = args.contains("text") && args["text"].is_string() ? args["text"].get<std::string>() : "";
    show_message(ctx.window_label, text,
                 args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>()
                                                                     : std::string("Tarnel"));
    // The page's alert does not wait for the user.
    return respond(BridgeReply::success(nullptr));
  }
  if (op != "save" && op != "open")
    return respond(BridgeReply::failure("unknown dialog operation: " + std::string(op)));

  const bool folder = op == "open";
  if (folder && !args.value("directory", false)) {
    return respond(BridgeReply::failure("the open dialog chooses folders only"));
  }
  // Returns with the chooser still open. The callback keeps its own copy of `respond` but only a
  // pointer to this service, which must therefore outlive the dialog.
  ask_path(ctx.window_label, folder, args,
           [this, folder, respond](const std::string& chosen) { finish(folder, chosen, respond); });
}

}  // namespace tarnel
