// The vault's large writes and reads, beside the message bridge: the main
// window's page sends a large text (a save, a disk backup, the import-undo
// record, a damaged copy set aside) as the body of a POST to the app's
// own scheme, tarnel://localhost/data-file/<name>, and the host writes it to
// that file of the data folder; a GET of the same address answers the
// file's text, to the main window and to the print windows that read it.
// Through the bridge the same text would be JSON-escaped and parsed on its
// way.
//
// This door stands for the bridge's fs.write_text_file and fs.read_text_file
// and lets through no more than they do: the window must be one of ours
// showing our page (for a write, the main window) and be granted that
// command for the resolved path, and the name must be the temporary file of
// one of those texts (POST) or the vault or its previous generation (GET),
// resolved like every path of the file service so that nothing leaves the
// data folder.
//
// The sender is known by the web view the request came from: one of our
// windows, showing our page. Every frame inside that page shares its web
// view, and the Origin header does not tell them apart: WebKit sends none
// with a request of a document to its own origin on our scheme, and none
// either from some documents of an opaque origin (a sandboxed or srcdoc
// frame), whose POST with a text body needs no preflight and does reach
// the host. So the request must carry the key that the host puts into the
// bridge's script of that window's top frame (the header below), and an
// Origin header, where there is one, must be ours. A frame of another or an
// opaque origin cannot read the key; a same-origin frame could reach the
// bridge of the page above it anyway. The Referer proves nothing: WebKit
// sends it on our scheme whatever referrer policy the document sets.
//
// A file the user picked in the save dialog (a manual backup) is written the
// same way, by a POST to tarnel://localhost/data-file/picked with the
// file's absolute path, percent-encoded, in a header: nothing but a path
// that this run's save dialog gave and the allow-list lets that window
// write, as the bridge's fs.write_text_file to it would, from any of our
// windows that command is granted to.
//
// A write reads its body only when the body is the page's own text: WebKit
// crashes the program when it is asked for a body that holds a Blob or a
// file. Those bodies come with another Content-Type or none (a Blob's type
// is always lower case, a form's is multipart), while a string that fetch
// sends gets "text/plain;charset=UTF-8"; every other type is answered with
// an error and its body is never asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.hpp"
#include "core/capabilities.hpp"
#include "core/picked_paths.hpp"

namespace tarnel {

inline constexpr std::string_view kDataFilePrefix = "/data-file/";

// Whether a request URI is one for this door (our origin, its path prefix).
bool is_data_file_uri(std::string_view uri);

struct DataFileRequest {
  std::string method;  // as WebKit gives it
  std::string uri;
  std::optional<std::string> window_label;  // the window whose page sent it; none when not one of ours
  std::string view_uri;                     // what that window shows
  std::optional<std::string> origin;        // the Origin header, when there is one
  std::optional<std::string> content_type;  // the Content-Type header, when there is one
  std::optional<std::string> door_key;      // the X-Tarnel-Door header, when there is one
  std::optional<std::string> file_path;     // the X-Tarnel-Path header (a picked file's), when there is one
  bool owner_only = false;                  // the X-Tarnel-Owner-Only header is "1"
};

// The header by which the bridge's script, in the top frame of our page,
// shows that the request is its own: it carries the key the host gave that
// script for this run, which no other document of the window can read.
inline constexpr const char* kDataFileKeyHeader = "X-Tarnel-Door";

// The name of the door for a file picked in the save dialog, and its
// headers: the file's absolute path, percent-encoded as encodeURIComponent
// gives it, and "1" when the file is to be the user's alone.
inline constexpr std::string_view kPickedFileName = "picked";
inline constexpr const char* kDataFilePathHeader = "X-Tarnel-Path";
inline constexpr const char* kDataFileOwnerOnlyHeader = "X-Tarnel-Owner-Only";

#ifdef TARNEL_TEST_BUILD
// Test builds: the files written through this door so far, in order.
std::vector<std::string> data_file_writes();
#endif

// The Content-Type of the page's text bodies, as fetch gives it to a string.
inline constexpr std::string_view kDataFileBodyType = "text/plain;charset=UTF-8";

struct DataFileVerdict {
  int status = 200;     // the HTTP status of a refusal
  std::string error;    // set when refused; the page's error text
  std::string path;     // the file to write or read, when allowed
  bool picked = false;  // `path` is a file the user picked, not a temporary file of the data folder
  bool ok() const { return error.empty(); }
};

// `picked`: the files this run's save dialog gave; none, no picked file is
// written.
DataFileVerdict check_data_file_request(const DataFileRequest& request, const AllowList& allow_list,
                                        const ScopeVars& vars, const std::string& data_dir, std::string_view door_key,
                                        const PickedPaths* picked = nullptr);

// Writes the bytes to the file and makes them durable (written, fsynced,
// closed). The folder is not synced: these are temporary files that a
// rename, which syncs the folder, moves into place; being the data
// folder's, they are the user's alone from their first moment. Invalid
// UTF-8 is refused, as the file service only writes text that it can read
// back.
BridgeReply write_data_file(const std::string& path, std::string_view bytes);

// Writes the bytes to a file the user picked as the bridge's
// fs.write_text_file does: replaced whole, fsynced, its folder synced, the
// user's alone with `owner_only`. Invalid UTF-8 is refused.
BridgeReply write_picked_file(const std::string& path, std::string_view bytes, bool owner_only);

// The file's text as the bridge's fs.read_text_file reads it, and fails with
// the same error texts (a missing file, a file too large, invalid UTF-8).
BridgeReply read_data_file(const std::string& path);

}  // namespace tarnel
