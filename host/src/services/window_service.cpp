/*
 * Turns a page's window requests into calls on the window host, checking labels and addresses
 * before a window is created. It keeps no window state of its own and asks the host each time.
 * Each request is answered through `respond`: usually after the host has acted, before it for
 * closing, and from the host's callback for clearing storage.
 */
#include "services/window_service.hpp"

#include <algorithm>

#include "core/assets.hpp"

namespace tarnel {

// Plain character ranges keep the result independent of the locale and refuse bytes outside ASCII.
bool valid_window_label(const std::string& label) {
  if (label.empty() || label.size() > 100) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string app_page_url(const std::string& url) {
  std::string absolute;
  // The slash belongs to the test: without it, an address whose host merely begins with ours would
  // match the prefix.
  if (url.rfind(std::string(kAppOrigin) + "/", 0) == 0) {
    absolute = url;
  } else if (url.find(':') == std::string::npos && url.rfind("//", 0) != 0) {
    // Relative addresses reach this point only without a colon, which rules out other schemes, and
    // without a leading "//", which would name another host. The colon rule covers the query too:
    // "a.html?t=1:2" is refused unless written in absolute form.
    absolute = std::string(kAppOrigin) + (url.rfind('/', 0) == 0 ? "" : "/") + url;
  } else {
    return {};
  }
  return app_path_of(absolute) ? absolute : std::string{};
}

namespace {

// The label a call names, or the calling window's own.
std::string target_label(const CallContext& ctx, const json& args) {
  // A label that is not a string counts as absent, so the call then acts on the calling window.
  if (args.contains("label") && args["label"].is_string()) return args["label"].get<std::string>();
  return ctx.window_label;
}

}  // namespace

void WindowService::call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) {
  if (op == "create") {
    WindowRequest r;
    r.label = args.value("label", std::string{});
    if (!valid_window_label(r.label)) return respond(BridgeReply::failure("invalid window label"));
    if (r.label == "main") return respond(BridgeReply::failure("the label main belongs to the main window"));
    if (host_.has_window(r.label))
      return respond(BridgeReply::failure("a window labelled " + r.label + " is open already"));
    r.url = app_page_url(args.value("url", std::string("index.html")));
    if (r.url.empty()) return respond(BridgeReply::failure("a window may only show the program's own pages"));
    r.title = args.value("title", std::string("Tarnel"));
    // A missing or non-numeric size takes the fallback; a number loses its fraction and is held to
    // 200 to 8000, so 850.7 gives 850 and 100 gives 200.
    const auto size = [&](const char* key, int fallback) {
      if (!args.contains(key) || !args[key].is_number()) return fallback;
      return std::clamp(static_cast<int>(args[key].get<double>()), 200, 8000);
    };
    r.width = size("width", 900);
    r.height = size("height", 700);
    r.decorations = args.value("decorations", true);
    r.resizable = args.value("resizable", true);
    r.centered = args.value("center", true);
    const std::string error = host_.create_window(r);
    if (!error.empty()) return respond(BridgeReply::failure(error));
    return respond(BridgeReply::success({{"label", r.label}}));
  }
  if (op == "get_by_label") {
    const std::string label = args.value("label", std::string{});
    // A window that isn't there is a normal answer here, null, not a failure as it is for closing.
    return respond(host_.has_window(label) ? BridgeReply::success({{"label", label}}) : BridgeReply::success(nullptr));
  }
  if (op == "close" || op == "destroy") {
    const std::string label = target_label(ctx, args);
    if (!host_.has_window(label)) return respond(BridgeReply::failure("no window labelled " + label));
    // Answer first: the window that asked may be the one that goes.
    respond(BridgeReply::success(nullptr));
    if (op == "close") host_.request_close(label);
    else host_.destroy_window(label);
    return;
  }
  if (op == "set_close_guard") {
    // The guard and the close answer below use the caller's own label and ignore any in the
    // arguments, so a page can't hold or answer for another window.
    host_.set_close_guard(ctx.window_label, args.value("enabled", false));
    return respond(BridgeReply::success(nullptr));
  }
  if (op == "close_response") {
    // A number written with a fraction, such as 3.0, is refused too, because it is stored as
    // floating point.
    if (!args.contains("id") || !args["id"].is_number_integer())
      return respond(BridgeReply::failure("id must be a whole number"));
    host_.close_response(ctx.window_label, args["id"].get<long long>(), args.value("cancelled", false));
    return respond(BridgeReply::success(nullptr));
  }
  if (op == "clear_local_storage") {
    // The callback holds its own copy of `respond`, so it stays usable after this call has
    // returned.
    host_.clear_local_storage([respond](std::string error) {
      respond(error.empty() ? BridgeReply::success(nullptr) : BridgeReply::failure(error));
    });
    return;
  }
  respond(BridgeReply::failure("unknown window operation: " + std::string(op)));
}

}  // namespace tarnel
