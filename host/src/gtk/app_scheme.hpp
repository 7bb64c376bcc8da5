// The app's own scheme (tarnel://) on the shared web context: the embedded
// assets, served under the page's content security policy, and the
// data-file door through which a window's page writes and reads the vault's
// large texts (see services/data_file.hpp).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/assets.hpp"
#include "core/capabilities.hpp"
#include "core/folders.hpp"
#include "core/picked_paths.hpp"

namespace tarnel {

class AppScheme {
 public:
  // The label of the window a web view belongs to; none when not one of ours.
  using LabelOf = std::function<std::optional<std::string>(WebKitWebView* view)>;

  // `assets`, `allow_list` and `folders` outlive the scheme.
  // `door_key`: the key the bridge's script sends with its data-file
  // requests (see services/data_file.hpp); `picked`: the files the save
  // dialog gave, which the door writes too.
  AppScheme(const AssetIndex& assets, std::string csp, const AllowList& allow_list, const AppFolders& folders,
            LabelOf label_of, std::string door_key, std::shared_ptr<const PickedPaths> picked);

  // Serves the scheme, secure and CORS-enabled, on `context`, which the
  // scheme outlives.
  void register_on(WebKitWebContext* context);

 private:
  void serve(WebKitURISchemeRequest* request);
  void serve_data_file(WebKitURISchemeRequest* request, const char* uri);

  const AssetIndex& assets_;
  std::string csp_;
  const AllowList& allow_list_;
  const AppFolders& folders_;
  LabelOf label_of_;
  std::string door_key_;
  std::shared_ptr<const PickedPaths> picked_;
};

}  // namespace tarnel
