// What the start routine registers before the host is built: the host
// services in their order, the program's command dispatcher and the start-up
// hook.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/bridge.hpp"
#include "core/folders.hpp"

namespace tarnel {

struct HostContext {
  AppFolders folders;
  std::string version;
};

using SetupHook = std::function<void(const HostContext&)>;

class ShellBuilder {
 public:
  ShellBuilder& service(std::unique_ptr<HostService> s) {
    services_.push_back(std::move(s));
    return *this;
  }
  ShellBuilder& commands(CommandDispatcher d) {
    commands_ = d;
    return *this;
  }
  ShellBuilder& setup(SetupHook hook) {
    hooks_.push_back(std::move(hook));
    return *this;
  }

  std::vector<std::unique_ptr<HostService>> take_services() { return std::move(services_); }
  const CommandDispatcher& command_dispatcher() const { return commands_; }
  const std::vector<SetupHook>& hooks() const { return hooks_; }

 private:
  std::vector<std::unique_ptr<HostService>> services_;
  CommandDispatcher commands_;
  std::vector<SetupHook> hooks_;
};

}  // namespace tarnel
