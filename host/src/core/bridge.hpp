// The host side of the page bridge, free of any window system: a request is
// a JSON object {"cmd": name, "args": {...}} from a window with a known
// label; every request gets exactly one reply, a JSON value or an error text.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/capabilities.hpp"
#include "core/picked_paths.hpp"

namespace tarnel {

using json = nlohmann::json;

struct BridgeReply {
  bool ok = false;
  json value;         // when ok
  std::string error;  // when not ok

  static BridgeReply success(json v) { return {true, std::move(v), {}}; }
  static BridgeReply failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

using Respond = std::function<void(BridgeReply)>;

struct CallContext {
  std::string window_label;  // taken from the web view that sent the request
};

// Where a request came from, as the shell saw it.
struct CallerFrame {
  bool main_frame = false;  // the window's top frame, not a frame inside it
  std::string origin;       // the sending document's origin ("null" when opaque)
  std::string url;          // the sending document's address; empty when not known
  std::string view_uri;     // what the window shows
};

// The host answers only the main frame of its own pages. Empty when the
// frame may call, else the refusal.
std::string refuse_caller(const CallerFrame& frame);

// A request as the relay hands it over: {"frame": {"main", "origin", "url"},
// "request": ...}, with `view_uri`, what the window shows, added by the shell.
// What the relay leaves out or gives in another type counts as not said: no
// main frame, no origin, no address; a missing request is null.
struct RelayedRequest {
  CallerFrame caller;
  json request;
};
RelayedRequest read_relayed_request(const std::string& envelope, std::string view_uri);

// A host service: the operations of one role ("fs", "dialog", ...), called as
// "<service>.<operation>". Every call has passed the allow-list.
class HostService {
 public:
  virtual ~HostService() = default;
  virtual std::string_view name() const = 0;
  // The operations this service offers; a command naming any other is
  // unknown, whatever the allow-list grants.
  virtual std::vector<std::string_view> operations() const = 0;
  // The arguments the allow-list must scope (absolute paths, URLs), or an
  // error text when the arguments are malformed.
  virtual std::vector<std::string> scoped_args(std::string_view op, const json& args, std::string& error) const {
    (void)op;
    (void)args;
    (void)error;
    return {};
  }
  virtual void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) = 0;
};

// The program's own commands, beside the host services. Like every service
// command, each runs only when the allow-list grants it to the calling window.
class CommandDispatcher {
 public:
  std::vector<std::string_view> commands() const;
  BridgeReply dispatch(std::string_view command, const json& args) const;
};

class Bridge {
 public:
  Bridge(AllowList allow_list, ScopeVars vars, std::vector<std::unique_ptr<HostService>> services,
         CommandDispatcher commands, std::shared_ptr<const PickedPaths> picked = nullptr);

  // Handles one request; `respond` is called exactly once, possibly later.
  void handle(const CallContext& ctx, const json& request, Respond respond);
  // The same for a request still in JSON text.
  void handle_text(const CallContext& ctx, std::string_view request, Respond respond);

  // Service names in registration order.
  std::vector<std::string> service_names() const;

  // The allow-list in force: only commands that a service or the dispatcher
  // offers keep their grants.
  const AllowList& allow_list() const { return allow_list_; }

 private:
  HostService* service_for(std::string_view command) const;
  bool offers(std::string_view command) const;

  AllowList allow_list_;
  ScopeVars vars_;
  std::vector<std::unique_ptr<HostService>> services_;
  CommandDispatcher commands_;
  std::shared_ptr<const PickedPaths> picked_;
};

}  // namespace tarnel
