// The desktop shell on GTK 3 and WebKitGTK: one GtkApplication (one instance
// per user), one web context shared by every window, the windows with their
// close requests and navigation policy, and the bridge from each web view
// to the host. The context's app scheme (app_scheme.hpp), downloads
// (downloads.hpp) and automation (automation.hpp) are units of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/assets.hpp"
#include "core/config.hpp"
#include "services/builder.hpp"

namespace tarnel {

struct ShellOptions {
  // Test builds only: let WebKitWebDriver drive the shell; its windows are
  // made on the driver's request, and the instance is not unique.
  bool automation = false;
  // The program's arguments, given again when it relaunches.
  std::vector<std::string> args;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the last window closes; returns the exit status.
  virtual int run() = 0;
};

// Builds the shell; nullptr with `error` set when it cannot be built.
std::unique_ptr<Shell> build_shell(ShellBuilder builder, AppConfig config, const AssetIndex& assets,
                                   ShellOptions options, std::string& error);

}  // namespace tarnel
