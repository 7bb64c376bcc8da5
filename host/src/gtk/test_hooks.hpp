// Test builds only: lets an end-to-end test answer the next native dialogs
// (the print dialog among them) and read which addresses the opener was
// asked to open, which message boxes were shown, which files the data-file
// door wrote and how the print jobs ended, and run a script in a window
// that the automation does not drive (a print window drawn as users get it).
#pragma once

#ifdef TARNEL_TEST_BUILD

#include <memory>

#include "core/bridge.hpp"
#include "gtk/dialog_service.hpp"
#include "services/data_file.hpp"
#include "services/opener_service.hpp"

namespace tarnel {

class TestHooksService : public HostService {
 public:
  using WindowScript =
      std::function<void(const std::string&, const std::string&, std::function<void(bool, const std::string&)>)>;
  TestHooksService(DialogService* dialogs, std::shared_ptr<Launcher> launcher,
                   std::function<void(const std::string&)> label_next_window, WindowScript window_script,
                   std::function<json()> print_jobs)
      : dialogs_(dialogs),
        launcher_(std::move(launcher)),
        label_next_window_(std::move(label_next_window)),
        window_script_(std::move(window_script)),
        print_jobs_(std::move(print_jobs)) {}
  std::string_view name() const override { return "test"; }
  std::vector<std::string_view> operations() const override {
    return {"script_dialogs",   "opener_calls", "next_window_label", "message_boxes",
            "data_file_writes", "print_jobs",   "window_script"};
  }
  void call(const CallContext&, std::string_view op, const json& args, Respond respond) override {
    if (op == "script_dialogs" && dialogs_ && args.contains("answers") && args["answers"].is_array()) {
      dialogs_->script_answers(args["answers"]);
      return respond(BridgeReply::success(nullptr));
    }
    if (op == "next_window_label" && args.contains("label") && args["label"].is_string()) {
      label_next_window_(args["label"].get<std::string>());
      return respond(BridgeReply::success(nullptr));
    }
    if (op == "message_boxes") {
      return respond(BridgeReply::success(dialogs_ ? json(dialogs_->shown_messages()) : json::array()));
    }
    if (op == "data_file_writes") return respond(BridgeReply::success(json(data_file_writes())));
    if (op == "print_jobs") return respond(BridgeReply::success(print_jobs_ ? print_jobs_() : json::array()));
    if (op == "window_script" && window_script_ && args.contains("label") && args["label"].is_string() &&
        args.contains("script") && args["script"].is_string()) {
      window_script_(args["label"].get<std::string>(), args["script"].get<std::string>(),
                     [respond](bool ok, const std::string& result) {
                       if (!ok) return respond(BridgeReply::failure(result));
                       json value = json::parse(result, nullptr, false);
                       respond(BridgeReply::success(value.is_discarded() ? json(nullptr) : value));
                     });
      return;
    }
    if (op == "opener_calls") {
      auto* recorder = dynamic_cast<RecordingLauncher*>(launcher_.get());
      return respond(BridgeReply::success(recorder ? json(recorder->calls()) : json::array()));
    }
    respond(BridgeReply::failure("unknown test operation: " + std::string(op)));
  }

 private:
  DialogService* dialogs_;
  std::shared_ptr<Launcher> launcher_;
  std::function<void(const std::string&)> label_next_window_;
  WindowScript window_script_;
  std::function<json()> print_jobs_;
};

}  // namespace tarnel

#endif
