// Opens web, mail and telephone addresses, and folders or files inside the
// home folder, with the desktop's handlers (through GIO, never a shell).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge.hpp"

namespace tarnel {

// Where opening goes: the desktop, or (test builds) a record.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // An empty string on success, else the error text.
  virtual std::string open_uri(const std::string& uri) = 0;
};

class DesktopLauncher : public Launcher {
 public:
  std::string open_uri(const std::string& uri) override;
};

class RecordingLauncher : public Launcher {
 public:
  std::string open_uri(const std::string& uri) override;
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// The canonical form of a URL the opener may be asked for: a lower-case
// scheme, the rest as given, except that a mailto address loses any
// parameter that would attach a file; empty when the text is no URL.
std::string canonical_open_url(const std::string& url);

class OpenerService : public HostService {
 public:
  explicit OpenerService(std::shared_ptr<Launcher> launcher) : launcher_(std::move(launcher)) {}
  std::string_view name() const override { return "opener"; }
  std::vector<std::string_view> operations() const override { return {"open_url", "open_path"}; }
  std::vector<std::string> scoped_args(std::string_view op, const json& args, std::string& error) const override;
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

 private:
  std::shared_ptr<Launcher> launcher_;
};

}  // namespace tarnel
