// What the start routine registers before the host is built: the host
// services in their order, the program's command dispatcher and the start-up
// hooks. Services are made once the shell exists, from what it offers them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/folders.hpp"
#include "core/picked_paths.hpp"
#include "services/event_service.hpp"
#include "services/opener_service.hpp"
#include "services/process_service.hpp"
#include "services/window_service.hpp"

namespace tarnel {

struct HostContext {
  AppFolders folders;
  std::string version;
};

using SetupHook = std::function<void(const HostContext&)>;

// What a service may take from the shell it runs in.
struct ServiceEnv {
  const AppConfig& config;
  const AppFolders& folders;
  std::shared_ptr<PickedPaths> picked;
  std::shared_ptr<EventBus> events;
  EventService::Deliver deliver;
  WindowHost& windows;
  ProcessControl& process;
  std::shared_ptr<Launcher> launcher;
  // The native window of a label (a GtkWindow*), or null.
  std::function<void*(const std::string&)> native_window;
#ifdef TARNEL_TEST_BUILD
  // The label of the next window a WebDriver session asks for.
  std::function<void(const std::string&)> label_next_automation_window;
  // Runs an async function body in the page of the window of a label;
  // answers with its value as JSON, or with an error.
  std::function<void(const std::string& label, const std::string& body,
                     std::function<void(bool ok, const std::string& result)>)>
      window_script;
  // The print jobs the dialog script answered so far: {path, state, error}.
  std::function<json()> print_jobs;
#endif
};

using ServiceFactory = std::function<std::unique_ptr<HostService>(ServiceEnv&)>;

class ShellBuilder {
 public:
  ShellBuilder& service(ServiceFactory f) {
    factories_.push_back(std::move(f));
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

  std::vector<std::unique_ptr<HostService>> make_services(ServiceEnv& env) const {
    std::vector<std::unique_ptr<HostService>> out;
    for (const auto& f : factories_) out.push_back(f(env));
    return out;
  }
  const CommandDispatcher& command_dispatcher() const { return commands_; }
  const std::vector<SetupHook>& hooks() const { return hooks_; }

 private:
  std::vector<ServiceFactory> factories_;
  CommandDispatcher commands_;
  std::vector<SetupHook> hooks_;
};

}  // namespace tarnel
