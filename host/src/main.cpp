// The program's entry and its start routine.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "core/assets.hpp"
#include "core/config.hpp"
#include "core/startup_hook.hpp"
#include "gtk/dialog_service.hpp"
#include "gtk/shell.hpp"
#include "gtk/test_hooks.hpp"
#include "services/builder.hpp"
#include "services/event_service.hpp"
#include "services/fs_service.hpp"
#include "services/http_service.hpp"
#include "services/info_services.hpp"
#include "services/opener_service.hpp"
#include "services/process_service.hpp"
#include "services/secret_service.hpp"
#include "services/updater_service.hpp"
#include "services/window_service.hpp"

namespace tarnel {
namespace {

constexpr const char* kRunError = "error while running Tarnel by Brumhollow";

struct BuiltSetup {
  std::optional<AppConfig> config;
  std::string error;
};

// The configuration and allow-list are built on a thread of their own with
// an 8 MiB stack, and the start waits for it.
bool build_setup_on_large_stack(BuiltSetup& out) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto* setup = static_cast<BuiltSetup*>(p);
        try {
          setup->config = build_config();
          // Touch the asset table once so a broken build fails here, not on
          // the first request.
          if (!embedded_assets().find("/index.html")) setup->error = "the embedded page is missing /index.html";
        } catch (const std::exception& e) {
          setup->error = e.what();
        }
        return nullptr;
      },
      &out);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "[Tarnel] could not start the configuration thread: " << std::strerror(rc) << "\n";
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

// Wipes the web view's caches after a version change.
void clear_stale_webview_cache_hook(const HostContext& ctx) {
  RealHookFileOps ops;
  std::optional<std::filesystem::path> local;
  if (!ctx.folders.local.empty()) local = ctx.folders.local;
  clear_stale_webview_cache(local, ctx.version, webkit_cache_folders(), ops, std::cerr);
}

}  // namespace

int run(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
#ifdef TARNEL_TEST_BUILD
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
#else
  (void)argc;
  (void)argv;
#endif

  // Without a display nothing can be shown; say so the way every other
  // failure to start does.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::cerr << kRunError << ": cannot open display" << (display ? std::string(" ") + display : std::string()) << "\n";
    return 1;
  }

  ShellBuilder builder;
  // Host services, in this order: updater, process, dialog, file system,
  // operating-system facts, opener, HTTP; then the shell's own: app facts,
  // paths, events, windows and the keyring.
  DialogService* dialogs = nullptr;  // for the test hooks of test builds
  builder
      .service([](ServiceEnv& e) {
        UpdaterOptions o;
        o.endpoint = e.config.updater.endpoint;
        o.pubkey = e.config.updater.pubkey;
        o.current_version = e.config.version;
        o.arch = read_os_facts().arch;
        o.executable = installed_program();
        o.store_build = is_store_build();
#ifdef TARNEL_TEST_BUILD
        // The tests point the updater at a server, a CA and a key of their own.
        if (const char* url = g_getenv("TARNEL_TEST_UPDATE_URL"))
          o.endpoint = std::string(url) + "/{{target}}/{{arch}}/{{current_version}}";
        if (const char* ca = g_getenv("TARNEL_TEST_UPDATE_CA")) o.ca_file = ca;
        if (const char* key = g_getenv("TARNEL_TEST_UPDATE_PUBKEY")) o.pubkey = key;
        // A short download deadline, so a trickling download ends in a test.
        if (const char* ms = g_getenv("TARNEL_TEST_UPDATE_DOWNLOAD_MS")) {
          o.download_timeout = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
        }
#endif
        return std::make_unique<UpdaterService>(std::move(o), e.deliver);
      })
      .service([](ServiceEnv& e) { return std::make_unique<ProcessService>(e.process); })
      .service([&dialogs](ServiceEnv& e) {
        auto native = e.native_window;
        auto d = std::make_unique<DialogService>(e.picked, [native](const std::string& label) {
          return static_cast<GtkWindow*>(native(label));
        });
        dialogs = d.get();
        return d;
      })
      .service([](ServiceEnv& e) { return std::make_unique<FsService>(e.folders.data); })
      .service([](ServiceEnv&) { return std::make_unique<OsService>(read_os_facts()); })
      .service([](ServiceEnv& e) { return std::make_unique<OpenerService>(e.launcher); })
      .service([](ServiceEnv&) {
#ifdef TARNEL_TEST_BUILD
        // The tests send the bexio host to a loopback stand-in of theirs.
        return std::make_unique<HttpService>(http_test_options([](const char* name) { return g_getenv(name); }));
#else
        return std::make_unique<HttpService>();
#endif
      })
      .service([](ServiceEnv& e) {
        return std::make_unique<AppService>(e.config.product_name, e.config.version, e.config.identifier);
      })
      .service([](ServiceEnv& e) { return std::make_unique<PathService>(e.folders.data); })
      .service([](ServiceEnv& e) { return std::make_unique<EventService>(e.events, e.deliver); })
      .service([](ServiceEnv& e) { return std::make_unique<WindowService>(e.windows); })
      .service([](ServiceEnv&) { return std::make_unique<SecretService>(); });
#ifdef TARNEL_TEST_BUILD
  builder.service([&dialogs](ServiceEnv& e) {
    return std::make_unique<TestHooksService>(dialogs, e.launcher, e.label_next_automation_window, e.window_script,
                                              e.print_jobs);
  });
#endif
  builder.commands(CommandDispatcher{});
  builder.setup(clear_stale_webview_cache_hook);

  BuiltSetup setup;
  if (!build_setup_on_large_stack(setup)) return 1;
  if (!setup.config) {
    std::cerr << "[Tarnel] could not build the configuration: " << setup.error << "\n";
    return 101;
  }
  if (!setup.error.empty()) {
    std::cerr << kRunError << ": " << setup.error << "\n";
    return 1;
  }

  std::string error;
  auto shell = build_shell(std::move(builder), std::move(*setup.config), embedded_assets(), options, error);
  if (!shell) {
    std::cerr << kRunError << ": " << error << "\n";
    return 1;
  }
  return shell->run();
}

}  // namespace tarnel

int shell_entry(int argc, char** argv) { return tarnel::run(argc, argv); }

int main(int argc, char** argv) { return shell_entry(argc, argv); }
