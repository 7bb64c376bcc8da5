#include "services/data_file.hpp"

#include <unistd.h>

#include <mutex>
#include <regex>

#include "core/assets.hpp"
#include "core/fs_paths.hpp"
#include "core/utf8.hpp"
#include "services/fs_service.hpp"

namespace tarnel {

namespace {

// The temporary files of the page's large texts, each renamed over its file
// once written: the vault's (vault.json.tmp-XXXXXXXX and, where the previous
// generation is copied, vault.json.bak.tmp-XXXXXXXX), those of the damaged
// copies set aside, of the import-undo record, and of the disk backups in
// the folder backups (".<name>.tbk.tmp-XXXXXXXX", the backup's name of
// letters, digits, ".", "_" and "-" only, never starting with a dot).
bool is_large_text_temp_name(const std::string& name) {
  static const std::regex pattern(
      "(vault\\.json(\\.bak)?|vault\\.corrupt\\.json|vault\\.divergente\\.json|_last_import_undo\\.json"
      "|backups/\\.[A-Za-z0-9_-][A-Za-z0-9._-]*\\.[Tt][Bb][Kk])\\.tmp-[0-9a-z]{8}");
  return std::regex_match(name, pattern);
}

// The files the vault's loader reads: the vault and its previous generation.
bool is_vault_read_name(const std::string& name) { return name == "vault.json" || name == "vault.json.bak"; }

// Compares the keys in a time that does not depend on where they differ.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

DataFileVerdict refuse(int status, std::string error) { return {status, std::move(error), {}}; }

// A percent-encoded text decoded; none when an escape is cut or not
// hexadecimal, or decodes to a NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

// A file the user picked in the save dialog, its path in the request's
// header; the request's sender is checked already.
DataFileVerdict check_picked_file(const DataFileRequest& request, const AllowList& allow_list, const ScopeVars& vars,
                                  const std::string& data_dir, const PickedPaths* picked) {
  if (request.method != "POST") return refuse(405, "data-file writes must be POST");
  if (request.content_type != kDataFileBodyType) {
    return refuse(415, "data-file writes take the page's text as their body, nothing else");
  }
  const std::optional<std::string> path =
      request.file_path ? percent_decoded(*request.file_path) : std::optional<std::string>();
  if (!path || path->empty() || (*path)[0] != '/') {
    return refuse(400, "a picked file's write names its absolute path, percent-encoded");
  }
  const ResolvedPath resolved = resolve_page_path(*path, false, data_dir);
  if (!resolved.ok()) return refuse(403, resolved.error);
  // Only what the save dialog gave, and nothing in the data folder, whose
  // files go by their temporary files, never straight.
  const ResolvedPath data = resolve_page_path("", true, data_dir);
  if (!data.ok() || resolved.path == data.path || resolved.path.rfind(data.path + "/", 0) == 0) {
    return refuse(403, "the data folder's files are not written as picked files: " + resolved.path);
  }
  if (!picked || !picked->allows_write(resolved.path)) {
    return refuse(403, "not a file picked in the save dialog: " + resolved.path);
  }
  const CheckResult verdict =
      check_call(allow_list, "fs.write_text_file", *request.window_label, {resolved.path}, vars, picked);
  if (!verdict.allowed) return refuse(403, verdict.error);
  DataFileVerdict ok{200, {}, resolved.path};
  ok.picked = true;
  return ok;
}

}  // namespace

bool is_data_file_uri(std::string_view uri) {
  const auto path = app_path_of(uri);
  return path && path->substr(0, kDataFilePrefix.size()) == kDataFilePrefix;
}

DataFileVerdict check_data_file_request(const DataFileRequest& request, const AllowList& allow_list,
                                        const ScopeVars& vars, const std::string& data_dir, std::string_view door_key,
                                        const PickedPaths* picked) {
  const bool write = request.method == "POST";
  if (!write && request.method != "GET") return refuse(405, "data-file requests must be GET or POST");
  // A window of ours showing our page, the request coming from the bridge's
  // script of its top frame, with its key (see the header); the saves'
  // writes only from the main window.
  const bool own_page = request.window_label && app_path_of(request.view_uri) &&
                        (!request.origin || *request.origin == kAppOrigin) && !door_key.empty() && request.door_key &&
                        same_key(*request.door_key, door_key);
  if (!own_page) return refuse(403, "data-file requests are accepted only from our windows' page");
  if (request.uri == std::string(kAppOrigin) + std::string(kDataFilePrefix) + std::string(kPickedFileName)) {
    return check_picked_file(request, allow_list, vars, data_dir, picked);
  }
  if (write && *request.window_label != "main") {
    return refuse(403, "data-file writes are accepted only from the main window's page");
  }
  const auto path = app_path_of(request.uri);
  if (!path || path->substr(0, kDataFilePrefix.size()) != kDataFilePrefix) return refuse(404, "not a data file");
  // Nothing but the name: no query, no fragment, no escapes, no folders but
  // the backups' own.
  const std::string name(path->substr(kDataFilePrefix.size()));
  const bool plain_name = request.uri.find_first_of("?#") == std::string::npos;
  // A temporary file is only ever written this way, never read.
  if (!write && plain_name && is_large_text_temp_name(name)) return refuse(405, "data-file writes must be POST");
  if (!plain_name || !(write ? is_large_text_temp_name(name) : is_vault_read_name(name))) {
    return refuse(403, std::string("not a file that may be ") + (write ? "written" : "read") + " this way: " + name);
  }
  if (write && request.content_type != kDataFileBodyType) {
    return refuse(415, "data-file writes take the page's text as their body, nothing else");
  }
  if (const std::string linked = refuse_linked_vault_file(name, data_dir); !linked.empty()) return refuse(403, linked);
  const ResolvedPath resolved = resolve_page_path(name, true, data_dir);
  if (!resolved.ok()) return refuse(403, resolved.error);
  const CheckResult verdict = check_call(allow_list, write ? "fs.write_text_file" : "fs.read_text_file",
                                         *request.window_label, {resolved.path}, vars, nullptr);
  if (!verdict.allowed) return refuse(403, verdict.error);
  return {200, {}, resolved.path};
}

#ifdef TARNEL_TEST_BUILD
namespace {
std::mutex written_lock;
std::vector<std::string> written;
}  // namespace

std::vector<std::string> data_file_writes() {
  std::lock_guard<std::mutex> hold(written_lock);
  return written;
}
#endif

BridgeReply write_data_file(const std::string& path, std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return BridgeReply::failure("cannot write " + path + ": not valid UTF-8 text");
  BridgeReply reply = write_file_durably(path, bytes, false, false, true);
  // The door writes temporary files only: one that could not be written
  // whole (a full disk) goes at once, so it takes no space.
  static const std::regex temp_name(".*/[^/]*\\.tmp-[0-9a-z]{8}");
  if (!reply.ok && std::regex_match(path, temp_name)) ::unlink(path.c_str());
#ifdef TARNEL_TEST_BUILD
  if (reply.ok) {
    std::lock_guard<std::mutex> hold(written_lock);
    written.push_back(path);
  }
#endif
  return reply;
}

BridgeReply write_picked_file(const std::string& path, std::string_view bytes, bool owner_only) {
  if (!is_valid_utf8(bytes)) return BridgeReply::failure("cannot write " + path + ": not valid UTF-8 text");
  BridgeReply reply = write_file_durably(path, bytes, false, true, owner_only);
#ifdef TARNEL_TEST_BUILD
  if (reply.ok) {
    std::lock_guard<std::mutex> hold(written_lock);
    written.push_back(path);
  }
#endif
  return reply;
}

BridgeReply read_data_file(const std::string& path) { return read_text_file(path); }

}  // namespace tarnel
