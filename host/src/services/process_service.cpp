/*
 * Answers the exit and relaunch operations through the ProcessControl it is given, and finds the
 * path of the running program.
 */
#include "services/process_service.hpp"

#include <unistd.h>

#include <climits>

namespace tarnel {

std::string installed_program() {
  // readlink writes no closing NUL, so the count it returns sets the length.
  static const std::string path = [] {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
  }();
  return path;
}

void ProcessService::call(const CallContext&, std::string_view op, const json& args, Respond respond) {
  if (op == "exit") {
    const int status = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    // The reply goes first, since quitting may leave nothing to carry it.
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
