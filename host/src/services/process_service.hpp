// Ending the program and starting it afresh.
#pragma once

#include "core/bridge.hpp"

namespace tarnel {

// The path of the installed program as it was at start (read once, before
// an update can put another file at that path).
std::string installed_program();

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual void quit(int status) = 0;
  // Quits the event loop, then replaces the process with a fresh start of
  // the program, so the new instance never meets the old one.
  virtual void relaunch() = 0;
};

class ProcessService : public HostService {
 public:
  explicit ProcessService(ProcessControl& control) : control_(control) {}
  std::string_view name() const override { return "process"; }
  std::vector<std::string_view> operations() const override { return {"exit", "relaunch"}; }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

 private:
  ProcessControl& control_;
};

}  // namespace tarnel
