// Test builds' automation (the shell started with --automation):
// WebKitWebDriver drives the shared web context and asks for the windows it
// drives. The application stays alive until the driver asks for its first
// window, which is the main window; a test names the ones after it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/config.hpp"

namespace tarnel {

class Automation {
 public:
  // What the automation asks of the application whose windows it drives.
  struct Windows {
    // The configuration of the windows the driver asks for, the label aside.
    WindowConfig main_window;
    std::function<bool(const std::string& label)> is_open;
    // A new number for a label of the driver's own.
    std::function<long long()> next_number;
    // Opens a driven window and gives its web view.
    std::function<WebKitWebView*(const WindowConfig& config)> open;
  };

  Automation(std::string product_name, Windows windows);

  // Lets the driver drive `context`, and holds `app` until the driver asks
  // for its first window. Both outlive this.
  void start(WebKitWebContext* context, GApplication* app);

  // The label of the next window the driver asks for.
  void label_next_window(const std::string& label) { next_label_ = label; }

 private:
  void on_session(WebKitAutomationSession* session);
  WebKitWebView* create_web_view();

  std::string product_name_;
  Windows windows_;
  GApplication* app_ = nullptr;
  bool holding_ = false;
  std::string next_label_;
};

// Test builds: with TARNEL_TEST_UNDRIVEN_PRINT set, the print windows open
// without automation, so drawn as in the release (without compositing).
// False in every other build.
bool undriven_print_window(const std::string& label);

}  // namespace tarnel
