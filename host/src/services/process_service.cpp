#include "services/process_service.hpp"

namespace tarnel {

void ProcessService::call(const CallContext&, std::string_view op, const json& args, Respond respond) {
  if (op == "exit") {
    const int status = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    respond(BridgeReply::success(nullptr));
    control_.quit(status);
    return;
  }
  if (op == "relaunch") {
    respond(BridgeReply::success(nullptr));
    control_.relaunch();
    return;
  }
  respond(BridgeReply::failure("unknown process operation: " + std::string(op)));
}

}  // namespace tarnel
