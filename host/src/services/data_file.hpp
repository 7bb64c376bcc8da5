// The vault's large writes and reads, beside the message bridge: the main
// window's page sends the text of a save as the body of a POST to the app's
// own scheme, tarnel://localhost/data-file/<name>, and the host writes it to
// that file of the data folder; a GET of the same address answers the
// file's text, to the main window and to the print windows that read it.
// Through the bridge the same text would be JSON-escaped and parsed on its
// way.
//
// This door stands for the bridge's fs.write_text_file and fs.read_text_file
// and lets through no more than they do: the window must be one of ours
// showing our page (for a write, the main window) and be granted that
// command for the resolved path, and the name must be one of the vault's
// temporary files (POST) or the vault and its previous generation (GET),
// resolved like every path of the file service so that nothing leaves the
// data folder.
//
// The sender is known by its headers. WebKit sends no Origin with a POST of
// a document to its own origin on our scheme, and "null" or the other
// origin from any other document; a POST with a text body needs no
// preflight, so such a request does reach the host and must be refused
// here; a GET from such a document is refused the same way. The Referer
// names the sending document: our page, never a srcdoc or sandboxed frame
// ("about:srcdoc"), as the bridge answers only the main frame of our pages. The page keeps the default referrer policy for this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bridge.hpp"
#include "core/capabilities.hpp"

namespace tarnel {

inline constexpr std::string_view kDataFilePrefix = "/data-file/";

// Whether a request URI is one for this door (our origin, its path prefix).
bool is_data_file_uri(std::string_view uri);

struct DataFileRequest {
  std::string method;                       // as WebKit gives it
  std::string uri;
  std::optional<std::string> window_label;  // the window whose page sent it; none when not one of ours
  std::string view_uri;                     // what that window shows
  std::optional<std::string> origin;        // the Origin header, when there is one
  std::optional<std::string> referer;       // the Referer header, when there is one
};

struct DataFileVerdict {
  int status = 200;   // the HTTP status of a refusal
  std::string error;  // set when refused; the page's error text
  std::string path;   // the file to write or read, when allowed
  bool ok() const { return error.empty(); }
};

DataFileVerdict check_data_file_request(const DataFileRequest& request, const AllowList& allow_list,
                                        const ScopeVars& vars, const std::string& data_dir);

// Writes the bytes to the file and makes them durable (written, fsynced,
// closed). The folder is not synced: these are temporary files that a
// rename, which syncs the folder, moves into place. Invalid UTF-8 is
// refused, as the file service only writes text that it can read back.
BridgeReply write_data_file(const std::string& path, std::string_view bytes);

// The file's text as the bridge's fs.read_text_file reads it, and fails with
// the same error texts (a missing file, a file too large, invalid UTF-8).
BridgeReply read_data_file(const std::string& path);

}  // namespace tarnel
