// Facts the page may ask for: the program's identity and version, the data
// folder, and a few facts about the system.
#pragma once

#include <string>

#include "core/bridge.hpp"

namespace tarnel {

class AppService : public HostService {
 public:
  AppService(std::string name, std::string version, std::string identifier)
      : name_(std::move(name)), version_(std::move(version)), identifier_(std::move(identifier)) {}
  std::string_view name() const override { return "app"; }
  std::vector<std::string_view> operations() const override { return {"name", "version", "identifier"}; }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

 private:
  std::string name_, version_, identifier_;
};

class PathService : public HostService {
 public:
  explicit PathService(std::string data_dir) : data_dir_(std::move(data_dir)) {}
  std::string_view name() const override { return "path"; }
  std::vector<std::string_view> operations() const override { return {"data_dir"}; }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

 private:
  std::string data_dir_;
};

struct OsFacts {
  std::string hostname;
  std::string platform;  // "linux"
  std::string arch;      // as the kernel names the machine, e.g. "x86_64"
  std::string version;   // the distribution's version, which a kernel update does not change
};

// The version line of an os-release file: VERSION_ID, else BUILD_ID, else
// "unknown". Quotes are removed.
std::string os_release_version(const std::string& os_release_text);

OsFacts read_os_facts();

class OsService : public HostService {
 public:
  explicit OsService(OsFacts facts) : facts_(std::move(facts)) {}
  std::string_view name() const override { return "os"; }
  std::vector<std::string_view> operations() const override { return {"hostname", "platform", "arch", "version"}; }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

 private:
  OsFacts facts_;
};

}  // namespace tarnel
