#include "core/bridge.hpp"

namespace tarnel {

BridgeReply CommandDispatcher::dispatch(std::string_view command, const json& args) const {
  (void)args;
  // The direct-download build: the updater and relaunch stay available.
  if (command == "is_store_build") return BridgeReply::success(false);
  return BridgeReply::failure("no such command: " + std::string(command));
}

Bridge::Bridge(AllowList allow_list, ScopeVars vars, std::vector<std::unique_ptr<HostService>> services,
               CommandDispatcher commands, std::shared_ptr<const PickedPaths> picked)
    : allow_list_(std::move(allow_list)),
      vars_(std::move(vars)),
      services_(std::move(services)),
      commands_(commands),
      picked_(std::move(picked)) {}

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
  const json args = request.contains("args") && !request["args"].is_null() ? request["args"] : json::object();
  if (!args.is_object()) {
    respond(BridgeReply::failure("malformed bridge request"));
    return;
  }

  const auto service_name = service_of(cmd);
  HostService* service = nullptr;
  for (const auto& s : services_) {
    if (!service_name.empty() && s->name() == service_name) service = s.get();
  }
  if (!service) {
    respond(commands_.dispatch(cmd, args));
    return;
  }

  const auto op = std::string_view(cmd).substr(service_name.size() + 1);
  std::string arg_error;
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
