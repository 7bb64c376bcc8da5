// Windows for the page: open one by label on our own pages, find one, ask it
// to close, close it at once, and let a page hold its own close requests.
#pragma once

#include <functional>
#include <string>

#include "core/bridge.hpp"

namespace tarnel {

struct WindowRequest {
  std::string label;
  std::string url;  // absolute, on the app origin
  std::string title;
  int width = 800;
  int height = 600;
  bool decorations = true;
  bool resizable = true;
  bool centered = true;
};

// What the window service needs of the shell.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(const std::string& label) const = 0;
  // An empty string on success, else the error text.
  virtual std::string create_window(const WindowRequest& request) = 0;
  // Like the close button: a window whose page holds its close requests is
  // asked first.
  virtual void request_close(const std::string& label) = 0;
  virtual void destroy_window(const std::string& label) = 0;
  virtual void set_close_guard(const std::string& label, bool on) = 0;
  virtual void close_response(const std::string& label, long long request_id, bool cancelled) = 0;
  // Removes the local storage of every page of ours from the web views'
  // data folder, its files and their journals with it; `done` gets an empty
  // string on success, else the error text.
  virtual void clear_local_storage(std::function<void(std::string)> done) = 0;
};

// Labels: 1 to 100 of letters, digits, "-" and "_".
bool valid_window_label(const std::string& label);

// The absolute URL of a page of ours ("index.html#x" -> "tarnel://localhost/index.html#x");
// empty when the address leads elsewhere.
std::string app_page_url(const std::string& url);

class WindowService : public HostService {
 public:
  explicit WindowService(WindowHost& host) : host_(host) {}
  std::string_view name() const override { return "window"; }
  std::vector<std::string_view> operations() const override {
    return {"create", "get_by_label", "close", "destroy", "set_close_guard", "close_response", "clear_local_storage"};
  }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

 private:
  WindowHost& host_;
};

}  // namespace tarnel
