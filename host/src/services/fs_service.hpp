// Files for the page: in the data folder (paths relative to it, base
// "AppData") or at absolute paths, each resolved before the allow-list
// checks it. Operations run one after the other on the file thread; writes
// reach the disk before they answer.
#pragma once

#include <string>

#include "core/bridge.hpp"

namespace tarnel {

class FsService : public HostService {
 public:
  explicit FsService(std::string data_dir) : data_dir_(std::move(data_dir)) {}
  std::string_view name() const override { return "fs"; }
  std::vector<std::string_view> operations() const override {
    return {"exists", "mkdir",  "read_text_file", "write_text_file", "write_file", "read_dir",
            "stat",   "rename", "link",           "remove"};
  }
  std::vector<std::string> scoped_args(std::string_view op, const json& args, std::string& error) const override;
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override;

  // Largest file read as text (the page reads vaults and backups).
  static constexpr std::size_t kMaxTextRead = 256u * 1024u * 1024u;

 private:
  std::string data_dir_;
};

// The text of a file as the service's read_text_file reads it: a regular
// file, at most kMaxTextRead bytes, valid UTF-8.
BridgeReply read_text_file(const std::string& path);

// Writes `data` to a regular file, replacing it (or appending to it), and
// fsyncs it before answering; with `sync_folder` the folder too, so that a
// new name is durable as well. With `owner_only` the file is readable by
// the user alone from its first moment (an older one open to others is
// narrowed first); without, a new file gets the modes the umask leaves.
BridgeReply write_file_durably(const std::string& path, std::string_view data, bool append, bool sync_folder,
                               bool owner_only);

// Base64 (standard alphabet, with padding), as bytes cross the bridge.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace tarnel
