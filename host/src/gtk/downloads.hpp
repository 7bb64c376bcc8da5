// Downloads the page starts (a blob link with a download name): each goes
// where the user says in the save dialog, never silently into a folder of
// its own, and the user then hears how it went, in the page's language when
// the page can say it. A cancelled dialog cancels the download.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/bridge.hpp"
#include "gtk/dialog_service.hpp"

namespace tarnel {

class Downloads {
 public:
  // The label of the window a web view belongs to ("main" when none of ours).
  using LabelOf = std::function<std::string(WebKitWebView* view)>;
  // The web view of the window of a label; null when none is open.
  using ViewOf = std::function<WebKitWebView*(const std::string& label)>;

  // Without `dialogs` every download is cancelled. `dialogs` outlives this.
  Downloads(DialogService* dialogs, LabelOf label_of, ViewOf view_of);

  // Takes every download of `context` from now on; this outlives `context`.
  void watch(WebKitWebContext* context);

 private:
  struct Download;

  void on_download(WebKitDownload* download);
  void choose_destination(WebKitDownload* download, Download* d, const std::string& suggested);
  void tell_user(const std::string& label, const std::string& key, const json& vars);

  DialogService* dialogs_;
  LabelOf label_of_;
  ViewOf view_of_;
};

}  // namespace tarnel
