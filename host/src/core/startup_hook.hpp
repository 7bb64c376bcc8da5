// The start-up hook: when the program starts as another version than last
// time, it removes the web view's caches (never its local storage), then
// records the running version. It never stops the start.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnel {

// The file operations the hook needs, so tests can fail any of them.
class HookFileOps {
 public:
  virtual ~HookFileOps() = default;
  virtual std::optional<std::string> read_file(const std::filesystem::path& p) = 0;  // nullopt: unreadable
  virtual bool exists(const std::filesystem::path& p) = 0;
  virtual std::error_code remove_all(const std::filesystem::path& p) = 0;
  virtual void create_directories(const std::filesystem::path& p) = 0;  // errors ignored
  virtual bool write_file(const std::filesystem::path& p, std::string_view text) = 0;
};

class RealHookFileOps : public HookFileOps {
 public:
  std::optional<std::string> read_file(const std::filesystem::path& p) override;
  bool exists(const std::filesystem::path& p) override;
  std::error_code remove_all(const std::filesystem::path& p) override;
  void create_directories(const std::filesystem::path& p) override;
  bool write_file(const std::filesystem::path& p, std::string_view text) override;
};

inline constexpr const char* kVersionMarker = ".app-version";
inline constexpr const char* kWebViewProfile = "EBWebView";

// WebKitGTK's cache folders inside the web-view profile, in the order they
// are wiped. Local storage and the rest of the profile live elsewhere in it.
const std::vector<std::string>& webkit_cache_folders();

// local_dir: the local data folder, nullopt when it cannot be resolved.
// cache_folders: relative to <local_dir>/EBWebView.
void clear_stale_webview_cache(const std::optional<std::filesystem::path>& local_dir, std::string_view version,
                               const std::vector<std::string>& cache_folders, HookFileOps& ops, std::ostream& err);

}  // namespace tarnel
