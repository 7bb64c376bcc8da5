#include "core/capabilities.hpp"

#include <algorithm>

#include "core/glob.hpp"
#include "core/picked_paths.hpp"

namespace tarnel {

namespace {

CapabilityGrant grant(std::vector<std::string> commands) { return {std::move(commands), ScopeKind::none, {}}; }

CapabilityGrant scoped(std::vector<std::string> commands, ScopeKind kind, std::vector<std::string> scope) {
  return {std::move(commands), kind, std::move(scope)};
}

}  // namespace

CapabilitySet default_capabilities() {
  CapabilitySet set;

  Capability def;
  def.id = "default";
  def.description = "Host services for the main window and the print-preview windows";
  def.windows = {"main", "print-preview", "print-preview-*"};
  def.grants = {
      grant({"is_store_build"}),
      grant({"app.version", "app.name", "app.identifier"}),
      grant({"dialog.message", "dialog.open", "dialog.save"}),
      grant({"event.emit", "event.emit_to", "event.listen", "event.unlisten"}),
      grant({"fs.exists", "fs.mkdir", "fs.read_text_file", "fs.write_text_file", "fs.write_file", "fs.read_dir",
             "fs.stat", "fs.rename", "fs.link", "fs.remove"}),
      grant({"http.fetch", "http.fetch_cancel"}),
      scoped({"opener.open_url"}, ScopeKind::url, {"mailto:*", "tel:*", "http://*", "https://*"}),
      scoped({"opener.open_path"}, ScopeKind::path, {"$HOME/**"}),
      grant({"os.hostname", "os.platform", "os.arch", "os.version"}),
      grant({"path.data_dir"}),
      grant({"window.create", "window.get_by_label", "window.close", "window.destroy", "window.set_close_guard",
             "window.close_response"}),
      grant({"secret.protect", "secret.unprotect"}),
#ifdef TARNEL_TEST_BUILD
      // Test builds only: scripted dialog answers, the records of opener
      // calls, message boxes, the data-file door's writes and print jobs, and
      // a script run in a window the automation does not drive.
      grant({"test.script_dialogs", "test.opener_calls", "test.next_window_label", "test.message_boxes",
             "test.data_file_writes", "test.print_jobs", "test.window_script"}),
#endif
  };

  Capability updater;
  updater.id = "self-updater";
  updater.description = "Self-update permissions for direct Tarnel downloads only";
  updater.windows = {"main"};
  updater.grants = {
      grant({"updater.check", "updater.download", "updater.install", "updater.download_and_install"}),
      grant({"process.exit", "process.relaunch"}),
  };

  // The main window replaces the web view's local storage when the vault
  // turns protected, so that no plain copy of the vault stays in its files.
  Capability storage;
  storage.id = "storage";
  storage.description = "Clearing the web view's local storage from the main window";
  storage.windows = {"main"};
  storage.grants = {grant({"window.clear_local_storage"})};

  set.capabilities = {def, updater, storage};

  ServiceScope file_scope{ScopeKind::path, {}};
  for (const char* var :
       {"APPCONFIG", "APPDATA", "APPLOCALDATA", "APPCACHE", "APPLOG", "HOME", "DOCUMENT", "DOWNLOAD", "DESKTOP"}) {
    file_scope.allow.push_back(std::string("$") + var);
    file_scope.allow.push_back(std::string("$") + var + "/**");
  }
  set.service_scopes["fs"] = file_scope;
  set.picked_writes = {"fs.write_file", "fs.write_text_file"};
  // The batch export window writes its PDFs into the folder the user picked
  // for them, whatever folder the job it reads from local storage names;
  // beyond that only into the program's own folders.
  //
  // Every window changes files only in the program's own folders and in the
  // paths the user picked in a dialog (a file named in the save dialog, the
  // files directly inside a folder chosen in the open dialog): the file
  // scope's other folders, the whole home folder among them, are for
  // reading. A removal, a rename, a link or a new folder reaches the
  // program's folders only.
  set.narrowed = {
      NarrowedWrites{{"print-preview-batch"}, {"fs.write_file"}, {"$APPDATA/**", "$APPLOCALDATA/**"}},
      NarrowedWrites{{"main", "print-preview", "print-preview-*"},
                     {"fs.write_text_file", "fs.write_file", "fs.mkdir", "fs.rename", "fs.link", "fs.remove"},
                     {"$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**"}},
  };
  set.service_scopes["http"] = ServiceScope{ScopeKind::url, {"https://api.bexio.com/*"}};
  return set;
}

AllowList resolve_allow_list(const CapabilitySet& set) {
  AllowList list;
  list.services = set.service_scopes;
  list.picked_writes = set.picked_writes;
  list.narrowed = set.narrowed;
  for (const auto& cap : set.capabilities) {
    for (const auto& grant : cap.grants) {
      for (const auto& cmd : grant.commands) {
        list.commands[cmd].push_back(ResolvedGrant{cap.windows, grant.scope_kind, grant.scope});
      }
    }
  }
  return list;
}

void keep_offered_commands(AllowList& list, const std::set<std::string, std::less<>>& offered) {
  for (auto it = list.commands.begin(); it != list.commands.end();) {
    it = offered.count(it->first) ? std::next(it) : list.commands.erase(it);
  }
  std::erase_if(list.picked_writes, [&](const std::string& c) { return !offered.count(c); });
}

std::string_view service_of(std::string_view command) {
  const auto dot = command.find('.');
  return dot == std::string_view::npos ? std::string_view{} : command.substr(0, dot);
}

namespace {

// Replaces a leading "$VAR" by its folder; nullopt when the variable has no
// folder here (its patterns then allow nothing).
std::optional<std::string> expand(std::string_view pattern, const ScopeVars& vars) {
  if (pattern.empty() || pattern[0] != '$') return std::string(pattern);
  auto end = pattern.find('/');
  auto name = pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  auto it = vars.folders.find(std::string(name));
  if (it == vars.folders.end() || it->second.empty()) return std::nullopt;
  return it->second + std::string(end == std::string_view::npos ? std::string_view{} : pattern.substr(end));
}

bool matches_any(const std::vector<std::string>& patterns, ScopeKind kind, std::string_view arg,
                 const ScopeVars& vars) {
  for (const auto& p : patterns) {
    if (kind == ScopeKind::path) {
      auto expanded = expand(p, vars);
      if (expanded && path_glob_match(*expanded, arg)) return true;
    } else if (glob_match(p, arg)) {
      return true;
    }
  }
  return false;
}

}  // namespace

CheckResult check_call(const AllowList& list, std::string_view command, std::string_view window_label,
                       const std::vector<std::string>& scoped_args, const ScopeVars& vars, const PickedPaths* picked) {
  auto it = list.commands.find(command);
  if (it == list.commands.end()) return {false, "command " + std::string(command) + " is not allowed"};

  std::vector<const ResolvedGrant*> grants;
  for (const auto& g : it->second) {
    for (const auto& pattern : g.windows) {
      if (glob_match(pattern, window_label)) {
        grants.push_back(&g);
        break;
      }
    }
  }
  if (grants.empty()) {
    return {false, "command " + std::string(command) + " is not allowed for window " + std::string(window_label)};
  }

  for (const auto& rule : list.narrowed) {
    bool covers = std::find(rule.commands.begin(), rule.commands.end(), command) != rule.commands.end();
    bool window = false;
    for (const auto& pattern : rule.windows) window = window || glob_match(pattern, window_label);
    if (!covers || !window) continue;
    const bool picked_write =
        std::find(list.picked_writes.begin(), list.picked_writes.end(), command) != list.picked_writes.end();
    for (const auto& arg : scoped_args) {
      const bool ok =
          matches_any(rule.allow, ScopeKind::path, arg, vars) || (picked_write && picked && picked->allows_write(arg));
      if (!ok)
        return {false, "command " + std::string(command) + " may not reach " + arg + ": window " +
                           std::string(window_label) +
                           " changes files only in the program's folders and where the user picked in a dialog"};
    }
    return {true, {}};
  }

  const ServiceScope* service = nullptr;
  if (auto s = list.services.find(service_of(command)); s != list.services.end()) service = &s->second;
  bool scoped = service && service->kind != ScopeKind::none;
  for (const auto* g : grants) scoped = scoped || !g->scope.empty();
  if (!scoped) return {true, {}};

  for (const auto& arg : scoped_args) {
    bool ok = service && matches_any(service->allow, service->kind, arg, vars);
    for (const auto* g : grants) ok = ok || matches_any(g->scope, g->scope_kind, arg, vars);
    if (!ok && picked && picked->allows_write(arg)) {
      for (const auto& w : list.picked_writes) ok = ok || w == command;
    }
    if (!ok) return {false, "command " + std::string(command) + " may not reach " + arg};
  }
  return {true, {}};
}

}  // namespace tarnel
