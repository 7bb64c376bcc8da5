// The program's self-update: asks the update server whether a newer version
// exists, downloads its archive with progress events, checks its minisign
// signature against the built-in key, and puts the new executable in place
// of the installed one. The page relaunches the program afterwards.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"
#include "services/event_service.hpp"

namespace tarnel {

struct UpdaterOptions {
  std::string endpoint;         // with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;           // the configured minisign public key
  std::string current_version;  // the running version
  std::string target = "linux";
  std::string arch;          // the processor architecture, e.g. "x86_64"
  std::string executable;    // the installed program, replaced by an update
  bool store_build = false;  // the store updates this build: no checks
  std::string ca_file;       // test builds: the CA of a test update server
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds check_timeout{30000};
  // The whole download, however slowly it comes; and the rate below which
  // it ends after 30 s.
  std::chrono::milliseconds download_timeout{20 * 60 * 1000};
  std::size_t min_download_rate = 1024;
  std::size_t max_download_bytes = 512u * 1024u * 1024u;
};

// The names of the updater's files beside the program while it works: the
// download, and the new program unpacked from it.
inline constexpr std::string_view kDownloadPrefix = ".tarnel-update-";
inline constexpr std::string_view kUnpackPrefix = ".tarnel-new-";

// Removes from `dir` the updater's files that a crash left behind: those
// that no running download or unpack holds, except the paths in `keep`
// (downloads waiting for their install). Answers how many went.
std::size_t remove_update_leftovers(const std::string& dir, const std::vector<std::string>& keep = {});

// The manifest the update server answers, as far as this target needs it.
struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // the .minisig text
};

// Reads a manifest: {"version", "notes", "pub_date", "platforms": {"<target>-<arch>":
// {"url", "signature"}}}; the signature is the .minisig text or its Base64.
// nullopt with `error` set when it is malformed or names no build for the key.
std::optional<UpdateRelease> parse_update_manifest(const std::string& text, const std::string& platform_key,
                                                   std::string& error);

// The endpoint with its placeholders filled.
std::string fill_update_endpoint(const UpdaterOptions& options);

// Takes the program out of a gzip-compressed tar archive and writes it to
// `out_path` (mode 0755). The archive holds exactly one entry, the file
// `tarnel` ("./tarnel" too); anything else (another name, a path, a folder,
// a link, a second file) is refused. "" on success, else the reason.
std::string unpack_single_executable(const std::string& archive_path, const std::string& out_path,
                                     std::size_t max_bytes);

class UpdaterService : public HostService {
 public:
  UpdaterService(UpdaterOptions options, EventService::Deliver deliver);
  ~UpdaterService() override;
  std::string_view name() const override { return "updater"; }
  std::vector<std::string_view> operations() const override {
    return {"check", "download", "install", "download_and_install"};
  }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnel
