// The host's built-in configuration. There is no configuration file,
// environment variable or command-line option of the program's own.
#pragma once

#include <string>

#include "core/capabilities.hpp"

namespace tarnel {

struct WindowConfig {
  std::string label;
  std::string url;  // page of the window, on the app origin
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool maximized = false;
  bool fullscreen = false;
  bool zoom_hotkeys = false;
};

struct UpdaterConfig {
  std::string endpoint;  // with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;    // Base64 of a minisign public-key file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  WindowConfig main_window;
  bool global_bridge = true;
  bool private_browsing = false;
  UpdaterConfig updater;
  AllowList allow_list;
  // The sync relay's base URL, a deployment setting (empty: no sync).
  std::string sync_url;
};

// The part of a screen that windows may use (without panels and docks).
struct WorkArea {
  int width = 0;
  int height = 0;
};

// The window as it opens on a screen with this work area: its size cut to
// fit the work area, and its minimum size no larger than the work area. An
// unknown (empty) work area changes nothing.
WindowConfig fit_to_work_area(WindowConfig window, WorkArea area);

// The origin (scheme://host[:port]) of an http or https URL, or "" when the
// text is no such URL: then the sync is off.
std::string url_origin(const std::string& url);

// The content security policy of the page: its requests go to its own
// origin and, when the sync has a relay, to that origin alone.
std::string content_security_policy(const std::string& sync_url);

// Builds the configuration with its resolved allow-list.
AppConfig build_config();

// A build that a store or package manager updates (built so, or running
// inside a Snap or Flatpak sandbox): the program never updates itself.
bool is_store_build();

// The running version, the same text the page knows as APP_VERSION.
const char* app_version();

}  // namespace tarnel
