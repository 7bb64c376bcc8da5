// Which window may call which host command, and within which scope. The
// capabilities are data, resolved once into a flat table; a call is checked
// by a pure lookup on (command, calling window's label, scoped arguments).
// Anything not granted is refused.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

enum class ScopeKind { none, path, url };

// A scope pattern names a base folder by a variable ("$APPDATA/**"); the
// variables are resolved to real folders at check time.
struct ScopeVars {
  std::map<std::string, std::string> folders;  // "APPDATA" -> "/home/u/.local/share/com.brumhollow.tarnel"
};

struct CapabilityGrant {
  std::vector<std::string> commands;
  ScopeKind scope_kind = ScopeKind::none;
  std::vector<std::string> scope;  // allowed patterns, for this grant only
};

struct Capability {
  std::string id;
  std::string description;
  std::vector<std::string> windows;  // label globs
  std::vector<CapabilityGrant> grants;
};

struct ServiceScope {
  ScopeKind kind = ScopeKind::none;
  std::vector<std::string> allow;  // global to every command of the service
};

// For the listed commands called from the listed windows, the scoped
// arguments must lie in `allow` or be paths the user picked in a dialog;
// the service's and the grants' wider scopes do not count there.
struct NarrowedWrites {
  std::vector<std::string> windows;  // label globs
  std::vector<std::string> commands;
  std::vector<std::string> allow;  // path patterns
};

struct ResolvedGrant {
  std::vector<std::string> windows;
  ScopeKind scope_kind = ScopeKind::none;
  std::vector<std::string> scope;
};

class PickedPaths;

struct AllowList {
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> commands;
  std::map<std::string, ServiceScope, std::less<>> services;  // by service name
  // Commands that may write a path the user picked in a dialog, outside the
  // file scope.
  std::vector<std::string> picked_writes;
  std::vector<NarrowedWrites> narrowed;

  std::size_t size() const { return commands.size(); }
};

struct CapabilitySet {
  std::vector<Capability> capabilities;
  std::map<std::string, ServiceScope, std::less<>> service_scopes;
  std::vector<std::string> picked_writes;
  std::vector<NarrowedWrites> narrowed;
};

// The two capabilities of this build, `default` and `self-updater`.
CapabilitySet default_capabilities();

AllowList resolve_allow_list(const CapabilitySet& set);

// Drops every command that is not in `offered` (with its grants).
void keep_offered_commands(AllowList& list, const std::set<std::string, std::less<>>& offered);

// The service of a command name "service.operation".
std::string_view service_of(std::string_view command);

struct CheckResult {
  bool allowed = false;
  std::string error;  // why the call was refused
};

// Checks one call, in order: the command is listed; a grant covers the
// calling window; every scoped argument (an absolute path, or a URL) matches
// an allowed pattern of that grant's scope or of the service's scope, or,
// for a write, is a path the user picked in a dialog. Where a narrowing
// covers the command and the window, only its own patterns and the picked
// paths count.
CheckResult check_call(const AllowList& list, std::string_view command, std::string_view window_label,
                       const std::vector<std::string>& scoped_args, const ScopeVars& vars,
                       const PickedPaths* picked = nullptr);

}  // namespace tarnel
