// Native dialogs: save a file, choose a folder, and the message box behind
// the page's alert. A chosen path joins the process-wide picked paths.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/picked_paths.hpp"

namespace tarnel {

class DialogService : public HostService {
 public:
  using ParentOf = std::function<GtkWindow*(const std::string& label)>;
  DialogService(std::shared_ptr<PickedPaths> picked, ParentOf parent_of)
      : picked_(std::move(picked)), parent_of_(std::move(parent_of)) {}
  std::string_view name() const override { return "dialog"; }
  std::vector<std::string_view> operations() const override { return {"message", "open", "save"}; }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

  // Asks for a path to save to (`args` as for "save": title, defaultPath,
  // filters) or for a folder; `done` gets the chosen path, or "" when the
  // user cancels. The choice does not join the picked paths.
  void ask_path(const std::string& label, bool folder, const json& args, std::function<void(const std::string&)> done);

  // A message box over the window of `label` that does not wait for the user.
  void show_message(const std::string& label, const std::string& text, const std::string& title = "Tarnel");

  // Test builds: answers given in advance take the place of the next dialogs
  // (a path, or null for "cancelled").
  void script_answers(const json& answers);
  // Test builds: the texts of the message boxes shown so far.
  std::vector<std::string> shown_messages() const;
  // The next scripted answer, if one was given.
  bool take_scripted(json& answer);

 private:
  void finish(bool folder, const std::string& chosen, const Respond& respond);

  std::shared_ptr<PickedPaths> picked_;
  ParentOf parent_of_;
  mutable std::mutex mu_;
  std::deque<json> scripted_;
  std::vector<std::string> shown_;
};

}  // namespace tarnel
