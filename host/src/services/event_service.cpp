/*
 * Routes named events between windows: calls from a page are checked, then change or read one
 * mutex-guarded list of listeners. An emit builds one delivery for each matching listener, and the
 * service passes these to its callback before it answers the sender. A listener stays listed until
 * its window unlistens its id or is forgotten.
 */
#include "services/event_service.hpp"

#include <algorithm>

namespace tarnel {

void EventBus::listen(const std::string& window_label, long long id, const std::string& event) {
  std::lock_guard lock(mu_);
  // Duplicates are kept: the same window, id and event added twice gives two deliveries per emit,
  // and one unlisten drops both.
  listeners_.push_back({window_label, id, event});
}

void EventBus::unlisten(const std::string& window_label, long long id) {
  std::lock_guard lock(mu_);
  // Ids are matched together with the label, as two windows may both use id 1. An unknown id
  // changes nothing.
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label && l.id == id; });
}

void EventBus::forget_window(const std::string& window_label) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

std::vector<EventBus::Delivery> EventBus::emit(const std::string& event, const json& payload, const std::string& source,
                                               const std::string& target) const {
  std::lock_guard lock(mu_);
  std::vector<Delivery> out;
  for (const auto& l : listeners_) {
    // The sender is not skipped: it gets its own event if it listens.
    if (l.event != event || (!target.empty() && l.window_label != target)) continue;
    out.push_back({l.window_label, {{"event", event}, {"id", l.id}, {"payload", payload}, {"source", source}}});
  }
  return out;
}

bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '/' ||
           c == '_' || c == '-' || c == '.';
  });
}

void EventService::call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) {
  const std::string event = args.contains("event") && args["event"].is_string() ? args["event"].get<std::string>() : "";
  // Handled before the name check, since it needs only the id.
  if (op == "unlisten") {
    if (!args.contains("id") || !args["id"].is_number_integer())
      return respond(BridgeReply::failure("id must be a whole number"));
    bus_->unlisten(ctx.window_label, args["id"].get<long long>());
    return respond(BridgeReply::success(nullptr));
  }
  if (!valid_event_name(event)) return respond(BridgeReply::failure("invalid event name"));
  if (op == "listen") {
    if (!args.contains("id") || !args["id"].is_number_integer())
      return respond(BridgeReply::failure("id must be a whole number"));
    bus_->listen(ctx.window_label, args["id"].get<long long>(), event);
    return respond(BridgeReply::success(nullptr));
  }
  if (op == "emit" || op == "emit_to") {
    std::string target;
    if (op == "emit_to") {
      // An empty target is refused here because the bus would take it as every window.
      if (!args.contains("target") || !args["target"].is_string() || args["target"].get<std::string>().empty()) {
        return respond(BridgeReply::failure("target must be a window label"));
      }
      target = args["target"].get<std::string>();
    }
    const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
    // The bus's lock is already released here, so a delivery may call the bus again without
    // deadlock.
    for (const auto& d : bus_->emit(event, payload, ctx.window_label, target)) deliver_(d);
    return respond(BridgeReply::success(nullptr));
  }
  respond(BridgeReply::failure("unknown event operation: " + std::string(op)));
}

}  // namespace tarnel
