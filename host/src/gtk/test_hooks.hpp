// Test builds only: lets an end-to-end test answer the next native dialogs
// and read which addresses the opener was asked to open, which message
// boxes were shown and which files the data-file door wrote.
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
  TestHooksService(DialogService* dialogs, std::shared_ptr<Launcher> launcher,
                   std::function<void(const std::string&)> label_next_window)
      : dialogs_(dialogs), launcher_(std::move(launcher)), label_next_window_(std::move(label_next_window)) {}
  std::string_view name() const override { return "test"; }
  std::vector<std::string_view> operations() const override {
    return {"script_dialogs", "opener_calls", "next_window_label", "message_boxes", "data_file_writes"};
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
};

}  // namespace tarnel

#endif
