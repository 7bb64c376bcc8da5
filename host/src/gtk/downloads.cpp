/*
 * Follows each WebKit download from its start to its end, asking the user where to save it and
 * reporting the outcome in a message box. A record attached to the download carries the window's
 * label, the names and two flags between the signal handlers. WebKit waits for a destination while
 * the dialog is open, so a download can end before the user has chosen. The flags keep a cancelled
 * download quiet and a failed one from being reported as saved.
 */
#include "gtk/downloads.hpp"

#include <memory>

#include "core/download_policy.hpp"
#include "core/fs_paths.hpp"

namespace tarnel {

struct Downloads::Download {
  Downloads* owner;
  std::string label;        // the window that started it
  std::string name;         // the file name it proposed
  std::string destination;  // once chosen
  // Set before WebKit is told to cancel, since cancelling also raises the "failed" signal, whose
  // handler would otherwise show an error.
  bool cancelled = false;
  bool failed = false;
};

Downloads::Downloads(DialogService* dialogs, LabelOf label_of, ViewOf view_of)
    : dialogs_(dialogs), label_of_(std::move(label_of)), view_of_(std::move(view_of)) {}

void Downloads::watch(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                     static_cast<Downloads*>(self)->on_download(d);
                   }),
                   this);
}

void Downloads::on_download(WebKitDownload* download) {
  auto* d = new Download{this, label_of_(webkit_download_get_web_view(download)), {}, {}};
  // The record is deleted together with the download object, so whoever holds a reference to the
  // download may use the record too.
  g_object_set_data_full(
      G_OBJECT(download), "tarnel-download", d, +[](gpointer data) { delete static_cast<Download*>(data); });
  g_object_ref(download);  // until it has finished
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* dl, gchar* suggested, gpointer) -> gboolean {
                     auto* d = static_cast<Download*>(g_object_get_data(G_OBJECT(dl), "tarnel-download"));
                     d->owner->choose_destination(dl, d, suggested ? suggested : "");
                     // TRUE tells WebKit that the destination is being handled here, although it
                     // may be set only later, when the dialog is answered.
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* dl, GError* error, gpointer) {
                     auto* d = static_cast<Download*>(g_object_get_data(G_OBJECT(dl), "tarnel-download"));
                     d->failed = true;
                     if (d->cancelled) return;
                     d->owner->tell_user(d->label, "host.download_failed",
                                         {{"name", d->name}, {"error", error ? error->message : ""}});
                   }),
                   nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* dl, gpointer) {
                     auto* d = static_cast<Download*>(g_object_get_data(G_OBJECT(dl), "tarnel-download"));
                     // WebKit raises "finished" after a failure or a cancel as well, so only a
                     // download with neither flag has been saved.
                     if (!d->failed && !d->cancelled) {
                       d->owner->tell_user(d->label, "host.download_saved", {{"path", d->destination}});
                     }
                     // Gives back the reference taken at the start. If the dialog is still open,
                     // its own reference keeps the download and its record alive.
                     g_object_unref(dl);
                   }),
                   nullptr);
}

void Downloads::choose_destination(WebKitDownload* download, Download* d, const std::string& suggested) {
  d->name = download_file_name(suggested);
  // Without a dialog service nobody can be asked, so the download is dropped with no message.
  if (!dialogs_) {
    d->cancelled = true;
    webkit_download_cancel(download);
    return;
  }
  g_object_ref(download);  // while the dialog is open
  dialogs_->ask_path(d->label, false, {{"defaultPath", d->name}}, [download, d](const std::string& chosen) {
    // Adopts the dialog's reference, so that each return below releases it.
    std::unique_ptr<WebKitDownload, void (*)(gpointer)> hold(download, g_object_unref);
    if (d->failed) return;  // it ended while the dialog was open
    if (chosen.empty()) {
      d->cancelled = true;
      webkit_download_cancel(download);
      return;
    }
    auto resolved = resolve_page_path(chosen, false, {});
    if (!resolved.ok()) {
      d->cancelled = true;  // said below, once
      webkit_download_cancel(download);
      d->owner->tell_user(d->label, "host.download_failed", {{"name", d->name}, {"error", resolved.error}});
      return;
    }
    d->destination = resolved.path;
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, resolved.path.c_str());
  });
}

// A message box in the page's language: the text comes from the page's
// string tables when it can give it, else the host's own English words.
void Downloads::tell_user(const std::string& label, const std::string& key, const json& vars) {
  if (!dialogs_) return;
  // Built up front, so there is a text to show whether the window has gone, the script fails or
  // the page has no translation.
  const std::string fallback = download_message(key, vars);
  WebKitWebView* view = view_of_(label);
  if (!view) {
    dialogs_->show_message(label, fallback);
    return;
  }
  // The script's result arrives after this method has returned, so the strings are copied; the
  // owner is a bare pointer and must still exist by then.
  struct Ask {
    Downloads* owner;
    std::string label, key, fallback;
  };
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // Each entry becomes a variable of the same name in the script. The values travel as one JSON
  // string, which the script parses, so nothing has to be escaped into its source.
  g_variant_builder_add(&args, "{sv}", "key", g_variant_new_string(key.c_str()));
  g_variant_builder_add(&args, "{sv}", "vars", g_variant_new_string(vars.dump().c_str()));
  // A lookup that returns the key itself counts as no translation, and the script then gives null.
  webkit_web_view_call_async_javascript_function(
      view,
      "if (typeof t !== 'function') return null; const text = t(key, JSON.parse(vars));"
      " return typeof text === 'string' && text !== key ? text : null;",
      -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Frees the request on every way out of the callback.
        std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
        std::string text = ask->fallback;
        // Null when the script threw or could not run; the error is not asked for, as the fallback
        // text covers that case.
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (v) {
          if (jsc_value_is_string(v)) {
            char* s = jsc_value_to_string(v);
            if (s && *s) text = s;
            g_free(s);
          }
          g_object_unref(v);
        }
        if (ask->owner->dialogs_) ask->owner->dialogs_->show_message(ask->label, text);
      },
      new Ask{this, label, key, fallback});
}

}  // namespace tarnel
