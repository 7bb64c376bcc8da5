// The application's folders on Linux, named by the identifier and following
// the XDG base-directory rules.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/capabilities.hpp"

namespace tarnel {

struct AppFolders {
  std::string data;   // roaming data: vault, backups, logs of the page
  std::string local;  // local data: version marker and the web-view profile
  std::string config;
  std::string cache;
  std::string log;
  std::string home;
  std::string documents;  // empty when the desktop names none
  std::string downloads;
  std::string desktop;
};

using GetEnv = std::function<std::optional<std::string>(const char*)>;

// Data, local (state), config, cache and log folders from the XDG variables,
// with their standard defaults under the home folder. Relative XDG values
// are ignored, as the rules require. Empty fields when no home is known.
AppFolders resolve_app_folders(const GetEnv& getenv, const std::string& identifier);

// The scope variables ($APPDATA, $HOME, ...) of the allow-list.
ScopeVars scope_vars(const AppFolders& f);

}  // namespace tarnel
