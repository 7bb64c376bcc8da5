/*
 * Works out the folders from the environment, replaces them by their real paths and hands them on
 * as scope variables. An empty string means "not known" throughout and is carried along instead of
 * being turned into a path. follow_folder_links has to run before scope_vars where the scopes are
 * to hold real paths, as scope_vars takes the fields as they stand.
 */
#include "core/folders.hpp"

#include "core/fs_paths.hpp"

namespace tarnel {

namespace {

std::string base_dir(const GetEnv& getenv, const char* var, const std::string& home, const char* fallback) {
  if (auto v = getenv(var); v && !v->empty() && (*v)[0] == '/') return *v;
  // Without this check an unknown home would give "/.local/share", a folder at the root.
  if (home.empty()) return {};
  return home + "/" + fallback;
}

}  // namespace

AppFolders resolve_app_folders(const GetEnv& getenv, const std::string& identifier) {
  AppFolders f;
  // Set first, since the four defaults below are built on it. With HOME=/home/u and
  // XDG_DATA_HOME=data, the relative value is passed over and the base is /home/u/.local/share.
  if (auto h = getenv("HOME"); h && !h->empty() && (*h)[0] == '/') f.home = *h;
  auto app = [&](const std::string& base) { return base.empty() ? std::string{} : base + "/" + identifier; };
  f.data = app(base_dir(getenv, "XDG_DATA_HOME", f.home, ".local/share"));
  f.local = app(base_dir(getenv, "XDG_STATE_HOME", f.home, ".local/state"));
  f.config = app(base_dir(getenv, "XDG_CONFIG_HOME", f.home, ".config"));
  f.cache = app(base_dir(getenv, "XDG_CACHE_HOME", f.home, ".cache"));
  // The logs have no variable of their own: they follow the state folder, and are unknown when it
  // is.
  f.log = f.local.empty() ? std::string{} : f.local + "/logs";
  return f;
}

void follow_folder_links(AppFolders& f) {
  for (std::string* folder :
       {&f.data, &f.local, &f.config, &f.cache, &f.log, &f.home, &f.documents, &f.downloads, &f.desktop}) {
    if (folder->empty()) continue;
    const ResolvedPath real = resolve_page_path(*folder, false, {});
    if (real.ok()) *folder = real.path;
  }
}

ScopeVars scope_vars(const AppFolders& f) {
  ScopeVars v;
  v.folders = {
      {"APPDATA", f.data},       {"APPLOCALDATA", f.local}, {"APPCONFIG", f.config},
      {"APPCACHE", f.cache},     {"APPLOG", f.log},         {"HOME", f.home},
      {"DOCUMENT", f.documents}, {"DOWNLOAD", f.downloads}, {"DESKTOP", f.desktop},
  };
  return v;
}

}  // namespace tarnel
