#include "gtk/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <map>

#include "bridge_script.hpp"
#include "core/bridge.hpp"

namespace tarnel {
namespace {

constexpr const char* kHandlerName = "tarnel";

class GtkShell;

struct WindowEntry {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

GdkPixbuf* make_default_icon() {
  // 16 x 16: a claret square with a light "T".
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      guchar* p = px + y * stride + x * 4;
      const bool bar = (y >= 4 && y <= 5 && x >= 4 && x <= 11) || (x >= 7 && x <= 8 && y >= 4 && y <= 12);
      p[0] = bar ? 0xf6 : 0x8b;
      p[1] = bar ? 0xf4 : 0x15;
      p[2] = bar ? 0xef : 0x38;
      p[3] = 0xff;
    }
  }
  return pb;
}

class GtkShell : public Shell {
 public:
  GtkShell(ShellBuilder builder, AppConfig config, const AssetIndex& assets, ShellOptions options)
      : config_(std::move(config)), assets_(assets), options_(options) {
    folders_ = resolve_app_folders(
        [](const char* name) -> std::optional<std::string> {
          const char* v = g_getenv(name);
          return v ? std::optional<std::string>(v) : std::nullopt;
        },
        config_.identifier);
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) folders_.documents = d;
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) folders_.downloads = d;
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)) folders_.desktop = d;
    hooks_ = builder.hooks();
    bridge_ = std::make_unique<Bridge>(config_.allow_list, scope_vars(folders_), builder.take_services(),
                                       builder.command_dispatcher());

    const auto flags = options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    app_ = gtk_application_new(config_.identifier.c_str(), flags);
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_startup();
                     }),
                     this);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_activate();
                     }),
                     this);
  }

  ~GtkShell() override {
    if (context_) g_object_unref(context_);
    if (app_) g_object_unref(app_);
  }

  bool ready(std::string& error) const {
    if (folders_.local.empty() || folders_.data.empty()) {
      error = "cannot resolve the application's data folders (no home folder)";
      return false;
    }
    return true;
  }

  int run() override {
    char* argv[] = {const_cast<char*>("tarnel"), nullptr};
    return g_application_run(G_APPLICATION(app_), 1, argv);
  }

 private:
  // Primary instance only: the shared web context with its persistent
  // profile, the app scheme, and (test builds) automation.
  void on_startup() {
    g_set_application_name(config_.product_name.c_str());
    GdkPixbuf* icon = make_default_icon();
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);

    const std::string profile = folders_.local + "/EBWebView";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (profile + "/data").c_str(), "base-cache-directory", (profile + "/cache").c_str(),
        nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(
        context_, std::string(kAppScheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<GtkShell*>(self)->on_automation(session);
                       }),
                       this);
      // Stay alive until the driver asks for the first window.
      g_application_hold(G_APPLICATION(app_));
      holding_ = true;
    }
  }

  void on_activate() {
    if (options_.automation) return;
    if (auto it = windows_.find("main"); it != windows_.end()) {
      gtk_window_present(GTK_WINDOW(it->second->window));
      return;
    }
    WindowEntry* w = create_window(config_.main_window, false);
    webkit_web_view_load_uri(w->view, config_.main_window.url.c_str());
  }

  void on_automation(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       auto* shell = static_cast<GtkShell*>(self);
                       WindowEntry* w = shell->create_window(shell->config_.main_window, true);
                       if (shell->holding_) {
                         g_application_release(G_APPLICATION(shell->app_));
                         shell->holding_ = false;
                       }
                       return w->view;
                     }),
                     this);
  }

  WindowEntry* create_window(const WindowConfig& wc, bool automation) {
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = this;
    entry->label = wc.label;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    // One content manager per web view, so a message names the window that
    // sent it and a page cannot speak for another window.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::tarnel",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                       auto* w = static_cast<WindowEntry*>(data);
                       w->shell->on_message(*w, value, reply);
                       return TRUE;
                     }),
                     entry.get());

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              ucm, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    entry->view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
#ifdef TARNEL_TEST_BUILD
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    GtkWidget* window = gtk_application_window_new(app_);
    entry->window = window;
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
    if (wc.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);

    WindowEntry* raw = entry.get();
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* w = static_cast<WindowEntry*>(data);
                       w->shell->forget_window(w->label);
                     }),
                     raw);
    windows_[wc.label] = std::move(entry);
    gtk_widget_show_all(window);
    if (wc.focused) gtk_window_present(GTK_WINDOW(window));

    if (wc.label == "main" && !hook_ran_) {
      hook_ran_ = true;
      HostContext ctx{folders_, config_.version};
      for (const auto& hook : hooks_) hook(ctx);
    }
    return raw;
  }

  void forget_window(const std::string& label) {
    // Deleting the entry later: the destroy handler still runs with it.
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    closed_.push_back(std::move(it->second));
    windows_.erase(it);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse r = serve_asset(assets_, uri ? uri : "");
    GBytes* body = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, r.status, r.status == 200 ? "OK" : nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    // The type as a header too, so the page's fetch sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  void on_message(const WindowEntry& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Only our own pages may speak to the host.
    const char* uri = webkit_web_view_get_uri(w.view);
    if (!uri || !app_path_of(uri)) {
      webkit_script_message_reply_return_error_message(reply, "bridge calls are accepted only from the app's pages");
      return;
    }
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    webkit_script_message_reply_ref(reply);
    char* text = jsc_value_to_json(value, 0);
    const std::string request = text ? text : "";
    g_free(text);
    bridge_->handle_text(CallContext{w.label}, request, [ctx, reply](BridgeReply r) {
      if (r.ok) {
        const std::string out = r.value.dump(-1, ' ', false, json::error_handler_t::replace);
        JSCValue* v = jsc_value_new_from_json(ctx, out.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, r.error.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }

  AppConfig config_;
  const AssetIndex& assets_;
  ShellOptions options_;
  AppFolders folders_;
  std::vector<SetupHook> hooks_;
  std::unique_ptr<Bridge> bridge_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  std::vector<std::unique_ptr<WindowEntry>> closed_;
  bool hook_ran_ = false;
  bool holding_ = false;
};

}  // namespace

std::unique_ptr<Shell> build_shell(ShellBuilder builder, AppConfig config, const AssetIndex& assets,
                                   ShellOptions options, std::string& error) {
  if (config.identifier.empty() || !g_application_id_is_valid(config.identifier.c_str())) {
    error = "invalid application identifier";
    return nullptr;
  }
  auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(config), assets, options);
  if (!shell->ready(error)) return nullptr;
  return shell;
}

}  // namespace tarnel
