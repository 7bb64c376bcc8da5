#include "gtk/dialog_service.hpp"

#include "core/fs_paths.hpp"

namespace tarnel {

void DialogService::script_answers(const json& answers) {
  std::lock_guard lock(mu_);
  for (const auto& a : answers) scripted_.push_back(a);
}

bool DialogService::take_scripted(json& answer) {
  std::lock_guard lock(mu_);
  if (scripted_.empty()) return false;
  answer = scripted_.front();
  scripted_.pop_front();
  return true;
}

void DialogService::finish(bool folder, const std::string& chosen, const Respond& respond) {
  if (chosen.empty()) return respond(BridgeReply::success(nullptr));
  auto resolved = resolve_page_path(chosen, false, {});
  if (!resolved.ok()) return respond(BridgeReply::failure(resolved.error));
  if (folder) picked_->add_folder(resolved.path);
  else picked_->add_file(resolved.path);
  respond(BridgeReply::success(resolved.path));
}

namespace {

struct Pending {
  DialogService* service;
  GtkFileChooserNative* chooser;
  bool folder;
  Respond respond;
  std::function<void(bool, const std::string&, const Respond&)> finish;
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
      if (ext.empty() || ext.find('/') != std::string::npos) continue;
      std::string upper = ext, lower = ext;
      for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
      // Patterns are case-sensitive here: offer both spellings.
      gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
      if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

}  // namespace

void DialogService::call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) {
  if (op == "message") {
    const std::string text = args.contains("text") && args["text"].is_string() ? args["text"].get<std::string>() : "";
    GtkWidget* box = gtk_message_dialog_new(parent_of_(ctx.window_label), GTK_DIALOG_DESTROY_WITH_PARENT,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), args.value("title", std::string("Tarnel")).c_str());
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
    // The page's alert does not wait for the user.
    return respond(BridgeReply::success(nullptr));
  }
  if (op != "save" && op != "open") return respond(BridgeReply::failure("unknown dialog operation: " + std::string(op)));

  const bool folder = op == "open";
  if (folder && !args.value("directory", false)) {
    return respond(BridgeReply::failure("the open dialog chooses folders only"));
  }
  json scripted;
  if (take_scripted(scripted)) {
    return finish(folder, scripted.is_string() ? scripted.get<std::string>() : std::string{}, respond);
  }

  const std::string title = args.value("title", std::string(folder ? "Choose a folder" : "Save"));
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent_of_(ctx.window_label),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  if (!folder) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    const std::string proposed = args.value("defaultPath", std::string{});
    if (!proposed.empty()) {
      if (proposed[0] == '/') gtk_file_chooser_set_filename(fc, proposed.c_str());
      else gtk_file_chooser_set_current_name(fc, proposed.c_str());
    }
    if (args.contains("filters")) add_filters(fc, args["filters"]);
  }
  auto* pending = new Pending{this, chooser, folder, std::move(respond),
                              [this](bool f, const std::string& p, const Respond& r) { finish(f, p, r); }};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     std::string chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = name;
                         g_free(name);
                       }
                     }
                     p->finish(p->folder, chosen, p->respond);
                     g_object_unref(p->chooser);
                     delete p;
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace tarnel
