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

// Each folder as the place it really is, every symbolic link on its way
// followed (a data folder the user keeps in a synced folder through a link,
// a home reached through one): the paths the file service resolves are
// compared with these, so they must be real paths too. A folder that does
// not exist yet resolves as far as it exists; a loop of links leaves the
// folder as written.
void follow_folder_links(AppFolders& f);

// The scope variables ($APPDATA, $HOME, ...) of the allow-list.
ScopeVars scope_vars(const AppFolders& f);

}  // namespace tarnel
