/*
 * Connects WebKit's automation signals to the application's own way of opening windows. A start
 * hooks the context and takes a hold on the application; each session then asks for web views, and
 * the first one opened gives the hold back. A label set beforehand is used for one window.
 */
#include "gtk/automation.hpp"

#include "core/window_policy.hpp"

namespace tarnel {

Automation::Automation(std::string product_name, Windows windows)
    : product_name_(std::move(product_name)), windows_(std::move(windows)) {}

void Automation::start(WebKitWebContext* context, GApplication* app) {
  app_ = app;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     static_cast<Automation*>(self)->on_session(session);
                   }),
                   this);
  // Stay alive until the driver asks for the first window.
  g_application_hold(app_);
  holding_ = true;
}

void Automation::on_session(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, product_name_.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                     return static_cast<Automation*>(self)->create_web_view();
                   }),
                   this);
}

WebKitWebView* Automation::create_web_view() {
  WindowConfig wc = windows_.main_window;
  // A chosen label wins and is spent at once. Otherwise the first window keeps the configured
  // label, and while that one is open the next get numbered labels such as "automation-7".
  if (!next_label_.empty()) {
    wc.label = next_label_;
    next_label_.clear();
  } else if (windows_.is_open(wc.label)) {
    wc.label = "automation-" + std::to_string(windows_.next_number());
  }
  WebKitWebView* view = windows_.open(wc);
  // Released only after the window has been opened, and once, since each release must match a
  // hold.
  if (holding_) {
    g_application_release(app_);
    holding_ = false;
  }
  return view;
}

bool undriven_print_window(const std::string& label) {
#ifdef TARNEL_TEST_BUILD
  return g_getenv("TARNEL_TEST_UNDRIVEN_PRINT") != nullptr && draws_without_compositing(label);
#else
  (void)label;
  return false;
#endif
}

}  // namespace tarnel
