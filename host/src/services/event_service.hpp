// The in-memory event bus between windows. A page listens under a name; an
// emit reaches every listening window, or one window by label. Each event
// carries the label of the window that sent it. Payloads are never logged:
// one of them is the vault password.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge.hpp"

namespace tarnel {

class EventBus {
 public:
  struct Delivery {
    std::string window_label;
    json event;  // {"event", "id" (the listener), "payload", "source"}
  };

  void listen(const std::string& window_label, long long id, const std::string& event);
  void unlisten(const std::string& window_label, long long id);
  // A window that closes or loads another page listens no more.
  void forget_window(const std::string& window_label);
  // `target` empty: every window that listens.
  std::vector<Delivery> emit(const std::string& event, const json& payload, const std::string& source,
                             const std::string& target) const;

 private:
  struct Listener {
    std::string window_label;
    long long id;
    std::string event;
  };
  mutable std::mutex mu_;
  std::vector<Listener> listeners_;
};

// Event names: letters, digits and ":/_-." (for instance "tarnel://print-key").
bool valid_event_name(const std::string& name);

class EventService : public HostService {
 public:
  using Deliver = std::function<void(const EventBus::Delivery&)>;
  EventService(std::shared_ptr<EventBus> bus, Deliver deliver) : bus_(std::move(bus)), deliver_(std::move(deliver)) {}
  std::string_view name() const override { return "event"; }
  std::vector<std::string_view> operations() const override { return {"emit", "emit_to", "listen", "unlisten"}; }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

 private:
  std::shared_ptr<EventBus> bus_;
  Deliver deliver_;
};

}  // namespace tarnel
