/*
 * Answers the page's questions about the program, its data folder and the system from values the
 * services already hold. Each call compares the operation name and responds before it returns,
 * with a failure for a name it does not know. The system facts are gathered separately into one
 * struct, which the service then serves unchanged, so a later change of host name does not show.
 */
#include "services/info_services.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tarnel {

void AppService::call(const CallContext&, std::string_view op, const json&, Respond respond) {
  if (op == "version") return respond(BridgeReply::success(version_));
  if (op == "name") return respond(BridgeReply::success(name_));
  if (op == "identifier") return respond(BridgeReply::success(identifier_));
  respond(BridgeReply::failure("unknown app operation: " + std::string(op)));
}

void PathService::call(const CallContext&, std::string_view op, const json&, Respond respond) {
  if (op == "data_dir") return respond(BridgeReply::success(data_dir_));
  respond(BridgeReply::failure("unknown path operation: " + std::string(op)));
}

// Reads KEY=value lines and skips those without "=". If a key is repeated, the last one counts.
// VERSION_ID="24.04" gives 24.04; an empty VERSION_ID="" falls through to BUILD_ID.
std::string os_release_version(const std::string& text) {
  std::string version_id, build_id;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // The length test keeps a lone quote from being taken as both the opening and the closing one,
    // which would make size() - 2 wrap around.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "VERSION_ID") version_id = value;
    if (key == "BUILD_ID") build_id = value;
  }
  if (!version_id.empty()) return version_id;
  if (!build_id.empty()) return build_id;
  return "unknown";
}

OsFacts read_os_facts() {
  OsFacts f;
  char host[256] = {};
  // One byte less than the buffer is offered, so the last zero stays and a cut-off name is still
  // terminated. On failure the host name stays empty.
  if (::gethostname(host, sizeof host - 1) == 0) f.hostname = host;
  f.platform = "linux";
  struct utsname u {};
  f.arch = ::uname(&u) == 0 ? u.machine : "unknown";
  std::string text;
  // The first file that opens is used, even if it names no version. If neither opens, the empty
  // text gives "unknown".
  for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(p);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    break;
  }
  f.version = os_release_version(text);
  return f;
}

void OsService::call(const CallContext&, std::string_view op, const json&, Respond respond) {
  if (op == "hostname") return respond(BridgeReply::success(facts_.hostname));
  if (op == "platform") return respond(BridgeReply::success(facts_.platform));
  if (op == "arch") return respond(BridgeReply::success(facts_.arch));
  if (op == "version") return respond(BridgeReply::success(facts_.version));
  respond(BridgeReply::failure("unknown os operation: " + std::string(op)));
}

}  // namespace tarnel
