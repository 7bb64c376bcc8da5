#include "gtk/shell.hpp"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge_script.hpp"
#include "core/bridge.hpp"
#include "core/data_lock.hpp"
#include "core/private_files.hpp"
#include "core/utf8.hpp"
#include "core/window_policy.hpp"
#include "gtk/app_scheme.hpp"
#include "gtk/automation.hpp"
#include "gtk/dialog_service.hpp"
#include "gtk/downloads.hpp"
#include "gtk/main_thread.hpp"
#include "services/process_service.hpp"
#include "services/window_service.hpp"

namespace tarnel {
namespace {

constexpr const char* kHandlerName = "tarnel";
// The script world of the bridge's relay: the channel to the host exists
// there only, out of reach of the page's scripts and of every subframe.
constexpr const char* kBridgeWorld = "tarnel-bridge";

// The names in the folder of the graphics devices; none when there is no
// such folder.
std::vector<std::string> graphics_devices() {
  std::vector<std::string> names;
  if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
    g_dir_close(dir);
  }
  return names;
}

constexpr const char* kNoBackdropBlur =
    "*, *::before, *::after { -webkit-backdrop-filter: none !important; backdrop-filter: none !important; }";

class GtkShell;

// 32 random bytes as hex, from the system's random source.
std::string random_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) std::abort();
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

struct WindowEntry {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  CloseRequest close;
  guint close_timer = 0;  // while a close request waits for its answer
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

class GtkShell : public Shell, public WindowHost, public ProcessControl {
 public:
  GtkShell(ShellBuilder builder, AppConfig config, const AssetIndex& assets, ShellOptions options)
      : config_(std::move(config)), options_(options) {
    folders_ = resolve_app_folders(
        [](const char* name) -> std::optional<std::string> {
          const char* v = g_getenv(name);
          return v ? std::optional<std::string>(v) : std::nullopt;
        },
        config_.identifier);
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) folders_.documents = d;
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) folders_.downloads = d;
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)) folders_.desktop = d;
    follow_folder_links(folders_);
    hooks_ = builder.hooks();
    picked_ = std::make_shared<PickedPaths>();
    events_ = std::make_shared<EventBus>();
#ifdef TARNEL_TEST_BUILD
    launcher_ = std::make_shared<RecordingLauncher>();
#else
    launcher_ = std::make_shared<DesktopLauncher>();
#endif

    ServiceEnv env{config_,
                   folders_,
                   picked_,
                   events_,
                   [this](const EventBus::Delivery& d) { deliver(d); },
                   *this,
                   *this,
                   launcher_,
                   [this](const std::string& label) -> void* {
                     auto it = windows_.find(label);
                     return it == windows_.end() ? nullptr : it->second->window;
                   }
#ifdef TARNEL_TEST_BUILD
                   ,
                   [this](const std::string& label) { automation_->label_next_window(label); },
                   [this](const std::string& label, const std::string& body,
                          std::function<void(bool, const std::string&)> done) {
                     run_in_window(label, body, std::move(done));
                   },
                   [this] { return print_jobs_; }
#endif
    };
    auto services = builder.make_services(env);
    DialogService* dialogs = nullptr;  // the bridge's dialog service, for downloads
    for (const auto& service : services) {
      if (auto* d = dynamic_cast<DialogService*>(service.get())) dialogs = d;
    }
#ifdef TARNEL_TEST_BUILD
    dialogs_ = dialogs;
#endif
    json names = json::array();
    for (const auto& s : services) names.push_back(std::string(s->name()));
    bridge_script_ = std::string(kBridgeScript);
    const std::string slot = "/*@SERVICES@*/[]";
    if (auto at = bridge_script_.find(slot); at != std::string::npos)
      bridge_script_.replace(at, slot.size(), names.dump());
#ifdef TARNEL_TEST_BUILD
    // The tests point the sync at a relay of their own.
    if (const char* url = g_getenv("TARNEL_TEST_SYNC_URL")) config_.sync_url = url_origin(url).empty() ? "" : url;
    // And shorten the interval of the disk backups.
    if (const char* ms = g_getenv("TARNEL_TEST_BACKUP_MS")) {
      const std::string slot = "/*@BACKUP_INTERVAL_MS@*/0";
      const long value = std::strtol(ms, nullptr, 10);
      if (auto at = bridge_script_.find(slot); at != std::string::npos && value > 0) {
        bridge_script_.replace(at, slot.size(), std::to_string(value));
      }
    }
#endif
    // The key of this run for the data-file door, known to the bridge's
    // script in our windows' top frames only.
    const std::string door_key = random_key();
    const std::string door_slot = "/*@DOOR_KEY@*/''";
    if (auto at = bridge_script_.find(door_slot); at != std::string::npos) {
      bridge_script_.replace(at, door_slot.size(), json(door_key).dump());
    }
    std::string csp = content_security_policy(config_.sync_url);
    const std::string sync_slot = "/*@SYNC_URL@*/''";
    if (auto at = bridge_script_.find(sync_slot); at != std::string::npos) {
      bridge_script_.replace(at, sync_slot.size(), json(config_.sync_url).dump());
    }
    bridge_ = std::make_unique<Bridge>(config_.allow_list, scope_vars(folders_), std::move(services),
                                       builder.command_dispatcher(), picked_);
    scheme_ = std::make_unique<AppScheme>(
        assets, std::move(csp), bridge_->allow_list(), folders_, [this](WebKitWebView* view) { return label_of(view); },
        door_key, picked_);
    downloads_ = std::make_unique<Downloads>(
        dialogs, [this](WebKitWebView* view) { return label_of(view).value_or("main"); },
        [this](const std::string& label) -> WebKitWebView* {
          auto it = windows_.find(label);
          return it == windows_.end() ? nullptr : it->second->view;
        });
    automation_ = std::make_unique<Automation>(
        config_.product_name,
        Automation::Windows{config_.main_window, [this](const std::string& label) { return has_window(label); },
                            [this] { return ++close_seq_; },
                            [this](const WindowConfig& wc) { return open_window(wc, true)->view; }});

    const auto flags = options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    app_ = gtk_application_new(config_.identifier.c_str(), flags);
    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_startup(); }),
                     this);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->on_activate(); }),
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
    const int status = g_application_run(G_APPLICATION(app_), 1, argv);
    if (relaunch_) {
      // A fresh start of the installed program, in place of this process:
      // the file at the path it started from, which an update may have
      // replaced since.
      std::vector<std::string> words{installed_program()};
      words.insert(words.end(), options_.args.begin(), options_.args.end());
      std::vector<char*> args;
      for (auto& w : words) args.push_back(w.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      std::cerr << "[Tarnel] relaunch failed: " << std::strerror(errno) << "\n";
      return 1;
    }
    return exit_status_ >= 0 ? exit_status_ : status;
  }

  // ProcessControl
  void quit(int status) override {
    exit_status_ = status;
    on_main_thread([this] { g_application_quit(G_APPLICATION(app_)); });
  }
  void relaunch() override {
    relaunch_ = true;
    on_main_thread([this] { g_application_quit(G_APPLICATION(app_)); });
  }

  // WindowHost
  bool has_window(const std::string& label) const override { return windows_.count(label) > 0; }

  std::string create_window(const WindowRequest& r) override {
    if (has_window(r.label)) return "a window labelled " + r.label + " is open already";
    WindowConfig wc;
    wc.label = r.label;
    wc.url = r.url;
    wc.title = r.title;
    wc.width = r.width;
    wc.height = r.height;
    wc.min_width = 200;
    wc.min_height = 150;
    wc.decorations = r.decorations;
    wc.resizable = r.resizable;
    wc.centered = r.centered;
    // Under automation (test builds) the page's own windows are driven too,
    // except the print windows of a test that takes them as users get them.
    WindowEntry* w = open_window(wc, options_.automation && !undriven_print_window(wc.label));
    webkit_web_view_load_uri(w->view, r.url.c_str());
    return {};
  }

  void request_close(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    carry_out(it->second.get(), it->second->close.request(CloseRequest::Clock::now(), [this] { return ++close_seq_; }));
  }

  void destroy_window(const std::string& label) override {
    auto it = windows_.find(label);
    if (it != windows_.end()) gtk_widget_destroy(it->second->window);
  }

  void clear_local_storage(std::function<void(std::string)> done) override {
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_);
    auto* heap = new std::function<void(std::string)>(std::move(done));
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
          std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(user));
          GError* error = nullptr;
          const bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
          std::string text =
              ok ? std::string()
                 : std::string("cannot clear the local storage: ") + (error ? error->message : "unknown error");
          if (error) g_error_free(error);
          (*done)(std::move(text));
        },
        heap);
  }

  void set_close_guard(const std::string& label, bool on) override {
    auto it = windows_.find(label);
    if (it != windows_.end()) it->second->close.set_guard(on);
  }

  void close_response(const std::string& label, long long request_id, bool cancelled) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    carry_out(it->second.get(), it->second->close.answer(request_id, cancelled));
  }

 private:
  // Does what the window's close request says: ask the page, wait for its
  // answer, or close.
  void carry_out(WindowEntry* w, const CloseRequest::Step& step) {
    using Action = CloseRequest::Action;
    if (step.action == Action::none) return;
    if (w->close_timer) {
      g_source_remove(w->close_timer);
      w->close_timer = 0;
    }
    switch (step.action) {
      case Action::ask:
        deliver({w->label,
                 {{"event", "tarnel-internal://close-requested"},
                  {"id", step.id},
                  {"payload", nullptr},
                  {"source", w->label}}});
        [[fallthrough]];
      case Action::wait:
        start_close_timer(w, step.wait);
        break;
      case Action::close:
        gtk_widget_destroy(w->window);
        break;
      default:
        break;
    }
  }

  static void start_close_timer(WindowEntry* w, CloseRequest::Clock::duration wait) {
    // Rounded up: a timer that fires early is only set again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    w->close_timer = g_timeout_add(
        static_cast<guint>(ms),
        +[](gpointer data) -> gboolean {
          auto* entry = static_cast<WindowEntry*>(data);
          entry->close_timer = 0;
          const auto step = entry->close.expire(CloseRequest::Clock::now());
          if (step.action == CloseRequest::Action::close) {
            std::cerr << "[Tarnel] the page did not answer the close request; closing the window\n";
          }
          entry->shell->carry_out(entry, step);
          return G_SOURCE_REMOVE;
        },
        w);
  }
  // Primary instance only: the shared web context with its persistent
  // profile, its app scheme and downloads, and (test builds) automation.
  void on_startup() {
    g_set_application_name(config_.product_name.c_str());
    if (!lock_data_folder()) return;
    const std::string profile = folders_.local + "/EBWebView";
    keep_folders_private(profile);
    GdkPixbuf* icon = make_default_icon();
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);

    // Read by the web processes when they start; a value the user set stands.
    software_painting_ = paints_with_processor(graphics_devices());
    if (software_painting_) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);

    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (profile + "/data").c_str(), "base-cache-directory",
                                        (profile + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    scheme_->register_on(context_);
    downloads_->watch(context_);
    if (options_.automation) automation_->start(context_, G_APPLICATION(app_));
  }

  // The program's folders are the user's alone. Those of an older start
  // that others could open are narrowed, with everything they hold, and the
  // web view's profile is made so before the engine puts anything in it
  // (the engine's own files in it are then out of others' reach whatever
  // modes it gives them).
  void keep_folders_private(const std::string& profile) {
    for (const std::string* folder : {&folders_.data, &folders_.local, &folders_.config, &folders_.cache}) {
      if (!folder->empty()) narrow_to_owner(*folder);
    }
    for (const char* part : {"/data", "/cache"}) {
      std::string error;
      if (!make_private_folders(profile + part, error)) std::cerr << "[Tarnel] " << error << "\n";
    }
  }

  // Holds the data folder while the program runs. Another program holding
  // it (another login of the user, on a session bus of its own, where this
  // start cannot bring that window up) is said, and this start ends. A
  // folder that takes no lock file does not stop the start: the page says
  // that it cannot be written.
  bool lock_data_folder() {
    std::string error;
    switch (data_lock_.acquire(folders_.data, error)) {
      case DataFolderLock::Outcome::held:
        return true;
      case DataFolderLock::Outcome::failed:
        std::cerr << "[Tarnel] " << error << "; starting without the data folder's lock\n";
        return true;
      case DataFolderLock::Outcome::elsewhere:
        break;
    }
    std::cerr << "[Tarnel] " << error << "\n";
    data_elsewhere_ = true;
    exit_status_ = 1;
    if (!options_.automation) {
      std::vector<std::string> languages;
      for (const char* const* l = g_get_language_names(); l && *l; ++l) languages.emplace_back(*l);
      const std::string text = data_open_elsewhere_message(languages, folders_.data);
      GtkWidget* dialog =
          gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), config_.product_name.c_str());
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
    }
    g_application_quit(G_APPLICATION(app_));
    return false;
  }

  void on_activate() {
    if (data_elsewhere_) return;
    if (options_.automation) return;
    if (auto it = windows_.find("main"); it != windows_.end()) {
      gtk_window_present(GTK_WINDOW(it->second->window));
      return;
    }
    WindowEntry* w = open_window(config_.main_window, false);
    webkit_web_view_load_uri(w->view, config_.main_window.url.c_str());
  }

  // The work area of the monitor the window will be centred on (the one
  // under the pointer, as GTK centres), or an empty one when unknown.
  static WorkArea work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
      }
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
  }

  WindowEntry* open_window(const WindowConfig& config, bool automation) {
    // The main window opens no larger than the screen can show.
    const WindowConfig wc = config.label == "main" ? fit_to_work_area(config, work_area()) : config;
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = this;
    entry->label = wc.label;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string source = bridge_script_;
    const std::string slot = "/*@LABEL@*/''";
    if (auto at = source.find(slot); at != std::string::npos) source.replace(at, slot.size(), json(wc.label).dump());
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, relay);
    webkit_user_script_unref(relay);
    // Drawn in software, a blur behind a dialog or the header is made anew
    // at every frame over the whole window: half a second for a frame over
    // a dialog. The backdrops stay dimmed, without the blur, there.
    if (software_painting_) {
      WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kNoBackdropBlur, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(ucm, sheet);
      webkit_user_style_sheet_unref(sheet);
    }
    // One content manager per web view, so a message names the window that
    // sent it and a page cannot speak for another window.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, kBridgeWorld);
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
    // A window driven by WebKit's automation keeps compositing: its
    // screenshots never come back from a window drawn without it.
    if (!automation && draws_without_compositing(wc.label)) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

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
    connect_window_signals(raw);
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

  void connect_window_signals(WindowEntry* w) {
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* e = static_cast<WindowEntry*>(data);
                       e->shell->forget_window(e->label);
                     }),
                     w);
    // The close button: a page that holds its close requests is asked first.
    g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* e = static_cast<WindowEntry*>(data);
                       if (!e->close.guarded()) return FALSE;
                       e->shell->request_close(e->label);
                       return TRUE;
                     }),
                     w);
    // A new page in the window starts with no listeners and no guard.
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
                       auto* e = static_cast<WindowEntry*>(data);
                       if (ev == WEBKIT_LOAD_STARTED) {
                         e->shell->events_->forget_window(e->label);
                         e->close.set_guard(false);
                       }
                     }),
                     w);
    g_signal_connect(w->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                       auto* e = static_cast<WindowEntry*>(data);
                       e->shell->on_web_process_ended(e, reason);
                     }),
                     w);
    g_signal_connect(w->view, "notify::title", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       auto* e = static_cast<WindowEntry*>(data);
                       const char* title = webkit_web_view_get_title(e->view);
                       if (title && *title) gtk_window_set_title(GTK_WINDOW(e->window), title);
                     }),
                     w);
    g_signal_connect(w->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) -> gboolean {
                       return static_cast<WindowEntry*>(data)->shell->decide_policy(decision, type);
                     }),
                     w);
    // window.print(): a print window's sheets are A4 pages drawn to the
    // edge, printed on A4 without margins (the engine does not take the
    // page's own @page margins), so that each sheet is one page with its
    // payment part at full size. The print dialog then opens as usual; in
    // test builds a scripted answer takes its place.
    g_signal_connect(w->view, "print",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* op, gpointer data) -> gboolean {
                       auto* e = static_cast<WindowEntry*>(data);
                       return e->shell->on_print(*e, op);
                     }),
                     w);
    // Pages open no windows of their own: new windows go through the window
    // service, outside addresses through the opener.
    g_signal_connect(
        w->view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
  }

  // A window's web process ended: the window would stay on screen, frozen,
  // every click lost. The main window loads its page again, which then says
  // what happened; a print window closes and the main window's page says
  // that its job failed.
  void on_web_process_ended(WindowEntry* w, WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    std::cerr << "[Tarnel] the web process of the window " << w->label << " " << why << "\n";
    const CrashStep step =
        after_web_process_ended(w->label, config_.main_window.url, main_crashes_, std::chrono::steady_clock::now());
    switch (step.action) {
      case CrashStep::Action::reload:
        webkit_web_view_load_uri(w->view, step.uri.c_str());
        break;
      case CrashStep::Action::give_up:
        std::cerr << "[Tarnel] the main window's page ended again at once; it is not loaded again\n";
        break;
      case CrashStep::Action::close: {
        const std::string label = w->label;
        gtk_widget_destroy(w->window);
        deliver({"main",
                 {{"event", kPrintWindowCrashedEvent}, {"id", 0}, {"payload", {{"label", label}}}, {"source", label}}});
        break;
      }
    }
  }

  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    const NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION   ? NavigationKind::navigation
                                : type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::new_window
                                                                                        : NavigationKind::other;
    if (kind == NavigationKind::other) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    const NavigationDecision d = decide_navigation(kind, uri, webkit_navigation_action_is_user_gesture(action));
    switch (d.verdict) {
      case NavigationDecision::Verdict::pass:
        return FALSE;
      case NavigationDecision::Verdict::load:
        webkit_policy_decision_use(decision);
        break;
      case NavigationDecision::Verdict::ignore:
        webkit_policy_decision_ignore(decision);
        break;
    }
    if (d.open_outside) {
      auto canonical = canonical_open_url(uri);
      if (!canonical.empty()) launcher_->open_uri(canonical);
    }
    return TRUE;
  }

  gboolean on_print(const WindowEntry& w, WebKitPrintOperation* op) {
    if (draws_without_compositing(w.label)) print_on_bare_a4(op);
#ifdef TARNEL_TEST_BUILD
    return answer_print_dialog(op);
#else
    return FALSE;
#endif
  }

  static void print_on_bare_a4(WebKitPrintOperation* op) {
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(setup, a4);
    gtk_paper_size_free(a4);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(op, setup);
    g_object_unref(setup);
  }

#ifdef TARNEL_TEST_BUILD
  // Test builds: the print dialog answered by the dialog script. A path
  // prints to that PDF file, as "Print to File" does; null cancels. Without
  // a scripted answer the dialog is shown as in the release.
  gboolean answer_print_dialog(WebKitPrintOperation* op) {
    json answer;
    if (!dialogs_ || !dialogs_->take_scripted(answer)) return FALSE;
    if (!answer.is_string() || answer.get<std::string>().empty()) {
      print_jobs_.push_back({{"path", nullptr}, { "state", "cancelled" }});
      return TRUE;
    }
    const std::string path = answer.get<std::string>();
    const std::size_t job = print_jobs_.size();
    print_jobs_.push_back({{"path", path}, { "state", "printing" }});
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The paper of the page setup, as the dialog would carry it over.
    if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(op)) {
      gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
      gtk_print_settings_set_orientation(settings, gtk_page_setup_get_orientation(setup));
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
    g_free(uri);
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    struct Job {
      GtkShell* shell;
      std::size_t index;
    };
    auto* j = new Job{this, job};
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                       auto* j = static_cast<Job*>(data);
                       j->shell->print_jobs_[j->index]["state"] = "failed";
                       j->shell->print_jobs_[j->index]["error"] = error && error->message ? error->message : "";
                     }),
                     j);
    g_signal_connect_data(
        op, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
          auto* j = static_cast<Job*>(data);
          json& entry = j->shell->print_jobs_[j->index];
          if (entry["state"] == "printing") entry["state"] = "finished";
        }),
        j, +[](gpointer data, GClosure*) { delete static_cast<Job*>(data); }, static_cast<GConnectFlags>(0));
    webkit_print_operation_print(op);
    return TRUE;
  }

  // Test builds: runs an async function body in the page of a window.
  void run_in_window(const std::string& label, const std::string& body,
                     std::function<void(bool, const std::string&)> done) {
    on_main_thread([this, label, body, done = std::move(done)]() mutable {
      auto it = windows_.find(label);
      if (it == windows_.end()) return done(false, "no window " + label);
      auto* pending = new std::function<void(bool, const std::string&)>(std::move(done));
      webkit_web_view_call_async_javascript_function(
          it->second->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* view, GAsyncResult* result, gpointer data) {
            auto* finish = static_cast<std::function<void(bool, const std::string&)>*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (!value) {
              (*finish)(false, error && error->message ? error->message : "the script failed");
              if (error) g_error_free(error);
            } else {
              char* text = jsc_value_to_json(value, 0);
              (*finish)(true, text ? text : "null");
              g_free(text);
              g_object_unref(value);
            }
            delete finish;
          },
          pending);
    });
  }

#endif
  // The label of the window of a web view; none when not one of ours.
  std::optional<std::string> label_of(WebKitWebView* view) const {
    for (const auto& [label, entry] : windows_) {
      if (entry->view == view) return label;
    }
    return std::nullopt;
  }

  void forget_window(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    events_->forget_window(label);
    if (it->second->close_timer) g_source_remove(it->second->close_timer);
    // The entry is freed later: the signal handlers still hold it now.
    closed_.push_back(std::move(it->second));
    windows_.erase(it);
  }

  // Hands a bus event to one window's page.
  void deliver(const EventBus::Delivery& d) {
    on_main_thread([this, d] {
      auto it = windows_.find(d.window_label);
      if (it == windows_.end()) return;
      const std::string message = d.event.dump(-1, ' ', false, json::error_handler_t::replace);
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message.c_str()));
      webkit_web_view_call_async_javascript_function(it->second->view,
                                                     "if (window.__SHELL_RECEIVE__) window.__SHELL_RECEIVE__(message);",
                                                     -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                     nullptr, nullptr);
    });
  }

  // A service's answer as a value of the page. A text (a file's content can
  // be megabytes) becomes a string at once, without writing it as JSON and
  // reading that back; a text that is not valid UTF-8 takes the JSON way,
  // which replaces what is invalid.
  static JSCValue* reply_value(JSCContext* ctx, const json& value) {
    if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (is_valid_utf8(text)) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
        g_bytes_unref(bytes);
        return v;
      }
    }
    const std::string out = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return jsc_value_new_from_json(ctx, out.c_str());
  }

  void on_message(const WindowEntry& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The relay's envelope: the frame it saw and the page's request.
    char* text = jsc_value_to_json(value, 0);
    const char* uri = webkit_web_view_get_uri(w.view);
    const RelayedRequest relayed = read_relayed_request(text ? text : "", uri ? uri : "");
    g_free(text);
    if (const std::string refusal = refuse_caller(relayed.caller); !refusal.empty()) {
      webkit_script_message_reply_return_error_message(reply, refusal.c_str());
      return;
    }
    const json& request = relayed.request;
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    webkit_script_message_reply_ref(reply);
    bridge_->handle(CallContext{w.label}, request, [ctx, reply](BridgeReply r) {
      // Services may answer from a worker; the page is answered on the main thread.
      on_main_thread([ctx, reply, r = std::move(r)] {
        if (r.ok) {
          JSCValue* v = reply_value(ctx, r.value);
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(reply, r.error.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    });
  }

  AppConfig config_;
  ShellOptions options_;
  bool software_painting_ = false;  // no graphics device: the engine paints with the processor
  AppFolders folders_;
  std::vector<SetupHook> hooks_;
  std::shared_ptr<PickedPaths> picked_;
  std::shared_ptr<EventBus> events_;
  std::shared_ptr<Launcher> launcher_;
  std::string bridge_script_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<AppScheme> scheme_;
  std::unique_ptr<Downloads> downloads_;
  std::unique_ptr<Automation> automation_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  std::vector<std::unique_ptr<WindowEntry>> closed_;
  long long close_seq_ = 0;
  int exit_status_ = -1;
  bool relaunch_ = false;
  bool hook_ran_ = false;
  DataFolderLock data_lock_;
  bool data_elsewhere_ = false;                                      // another running program holds the data folder
  std::vector<std::chrono::steady_clock::time_point> main_crashes_;  // recent reloads after a crash
#ifdef TARNEL_TEST_BUILD
  DialogService* dialogs_ = nullptr;
  json print_jobs_ = json::array();
#endif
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
