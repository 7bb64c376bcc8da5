/*
 * Takes a page's request from JSON text to a reply. Bridge::handle_text parses it and handle
 * checks its shape, that something offers the command, and that the allow-list grants it, before a
 * service or the dispatcher runs; a failed check replies at once with an error. Two free functions
 * stand before that path: read_relayed_request unpacks the relay's envelope and refuse_caller
 * judges the sending frame. The bridge itself calls neither, so its caller has to apply them
 * first.
 */
#include "core/bridge.hpp"

#include <set>

#include "core/assets.hpp"
#include "core/config.hpp"

namespace tarnel {

std::string refuse_caller(const CallerFrame& frame) {
  // All three must agree: the origin by exact text, both addresses by app_path_of. An unknown
  // address is empty, does not start with the app origin and so is refused.
  const bool own_page = frame.origin == kAppOrigin && app_path_of(frame.url) && app_path_of(frame.view_uri);
  if (frame.main_frame && own_page) return {};
  return "bridge calls are accepted only from the main frame of the app's pages";
}

RelayedRequest read_relayed_request(const std::string& envelope, std::string view_uri) {
  // Broken JSON gives a discarded value instead of an exception. It is no object, so the caller
  // keeps no main frame and no origin, and the request stays null, which handle answers as
  // malformed.
  const json message = json::parse(envelope, nullptr, /*allow_exceptions=*/false);
  // A named local, so that frame can refer to it for the rest of the function when the envelope
  // has no usable frame.
  const json none = json::object();
  const json& frame =
      message.is_object() && message.contains("frame") && message["frame"].is_object() ? message["frame"] : none;
  RelayedRequest r;
  r.caller.main_frame = frame.contains("main") && frame["main"].is_boolean() && frame["main"].get<bool>();
  r.caller.origin = frame.contains("origin") && frame["origin"].is_string() ? frame["origin"].get<std::string>() : "";
  r.caller.url = frame.contains("url") && frame["url"].is_string() ? frame["url"].get<std::string>() : "";
  r.caller.view_uri = std::move(view_uri);
  if (message.contains("request")) r.request = message["request"];
  return r;
}

// Must stay in step with dispatch: a name handled only there is turned away by Bridge::offers, and
// one listed only here ends in "no such command".
std::vector<std::string_view> CommandDispatcher::commands() const { return {"is_store_build"}; }

BridgeReply CommandDispatcher::dispatch(std::string_view command, const json& args) const {
  (void)args;
  if (command == "is_store_build") return BridgeReply::success(is_store_build());
  return BridgeReply::failure("no such command: " + std::string(command));
}

Bridge::Bridge(AllowList allow_list, ScopeVars vars, std::vector<std::unique_ptr<HostService>> services,
               CommandDispatcher commands, std::shared_ptr<const PickedPaths> picked)
    : allow_list_(std::move(allow_list)),
      vars_(std::move(vars)),
      services_(std::move(services)),
      commands_(commands),
      picked_(std::move(picked)) {
  // A grant for a command that nothing here offers is dropped, so the list
  // says what a window can really do.
  std::set<std::string, std::less<>> offered;
  // Reads the member, since the services parameter has already been moved from. Names are joined
  // as the allow-list spells them, such as "fs" and "stat" to "fs.stat".
  for (const auto& s : services_) {
    for (auto op : s->operations()) offered.insert(std::string(s->name()) + "." + std::string(op));
  }
  for (auto c : commands_.commands()) offered.insert(std::string(c));
  keep_offered_commands(allow_list_, offered);
}

// Null for a name without a dot, which is how handle recognises the program's own commands. The
// bridge keeps ownership of the service returned.
HostService* Bridge::service_for(std::string_view command) const {
  const auto service_name = service_of(command);
  if (service_name.empty()) return nullptr;
  for (const auto& s : services_) {
    if (s->name() == service_name) return s.get();
  }
  return nullptr;
}

bool Bridge::offers(std::string_view command) const {
  if (HostService* service = service_for(command)) {
    // Skips the service name and its dot: "fs.stat" drops 2 + 1 characters and leaves "stat".
    const auto op = command.substr(service->name().size() + 1);
    for (auto o : service->operations()) {
      if (o == op) return true;
    }
    return false;
  }
  for (auto c : commands_.commands()) {
    if (c == command) return true;
  }
  return false;
}

std::vector<std::string> Bridge::service_names() const {
  std::vector<std::string> names;
  for (const auto& s : services_) names.emplace_back(s->name());
  return names;
}

void Bridge::handle_text(const CallContext& ctx, std::string_view request, Respond respond) {
  json parsed = json::parse(request, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    respond(BridgeReply::failure("malformed bridge request"));
    return;
  }
  handle(ctx, parsed, std::move(respond));
}

void Bridge::handle(const CallContext& ctx, const json& request, Respond respond) {
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    respond(BridgeReply::failure("malformed bridge request"));
    return;
  }
  const std::string cmd = request["cmd"].get<std::string>();
  // Missing and null arguments both become an empty object, so services can rely on getting an
  // object; an array or a plain value is refused below.
  const json args = request.contains("args") && !request["args"].is_null() ? request["args"] : json::object();
  if (!args.is_object()) {
    respond(BridgeReply::failure("malformed bridge request"));
    return;
  }

  // Comes before the allow-list check, so an unknown command is reported as unknown and not as
  // forbidden.
  if (!offers(cmd)) {
    respond(BridgeReply::failure("no such command: " + cmd));
    return;
  }
  HostService* service = service_for(cmd);
  if (!service) {
    // The program's own commands take no scoped arguments.
    auto verdict = check_call(allow_list_, cmd, ctx.window_label, {}, vars_, picked_.get());
    respond(verdict.allowed ? commands_.dispatch(cmd, args) : BridgeReply::failure(verdict.error));
    return;
  }

  // A view into the local cmd. Like args, it ends with this function, so a service that answers
  // later must copy what it still needs.
  const auto op = std::string_view(cmd).substr(service->name().size() + 1);
  std::string arg_error;
  // The service names the paths or URLs in its arguments before the check, because check_call can
  // only judge what is listed here.
  auto scoped = service->scoped_args(op, args, arg_error);
  if (!arg_error.empty()) {
    respond(BridgeReply::failure(arg_error));
    return;
  }
  auto verdict = check_call(allow_list_, cmd, ctx.window_label, scoped, vars_, picked_.get());
  if (!verdict.allowed) {
    respond(BridgeReply::failure(verdict.error));
    return;
  }
  // A service that throws still answers, so the page's promise settles.
  auto once = std::make_shared<bool>(false);
  // The flag is shared because copies of a std::function must see the same state. If a service
  // replies and then throws, the error reply from the catch block is dropped.
  Respond guarded = [once, respond](BridgeReply r) {
    if (*once) return;
    *once = true;
    respond(std::move(r));
  };
  try {
    service->call(ctx, op, args, guarded);
  } catch (const std::exception& e) {
    guarded(BridgeReply::failure(std::string("host error: ") + e.what()));
  }
}

}  // namespace tarnel
