/*
 * Opens addresses and files from the page in the desktop's default program. An address is first
 * reduced to a canonical form and a path is resolved; a path then becomes a file URI, so the
 * launcher receives only URIs. The call repeats the same step that yields the value for the
 * permission check, so what is checked is what is opened. Launchers report success as an empty
 * string and failure as text.
 */
#include "services/opener_service.hpp"

#include <gio/gio.h>

#include <cctype>

#include "core/fs_paths.hpp"

namespace tarnel {

std::string DesktopLauncher::open_uri(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return "cannot open " + uri.substr(0, uri.find(':') + 1) + " address: " + text;
}

// Notes the address and reports success without opening anything. The lock lets one thread record
// while another reads.
std::string RecordingLauncher::open_uri(const std::string& uri) {
  std::lock_guard lock(mu_);
  calls_.push_back(uri);
  return {};
}

std::vector<std::string> RecordingLauncher::calls() const {
  // The list is copied under the lock, so the caller's copy does not change with later calls.
  std::lock_guard lock(mu_);
  return calls_;
}

namespace {

// Gives -1 for a character that is not a hex digit, which decoded_name uses to leave a malformed
// escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A parameter name as a mail program reads it: percent-decoded (until
// nothing is left to decode) and in lower case.
std::string decoded_name(std::string name) {
  // Each round removes one layer of encoding: "%2561ttach" becomes "%61ttach", then "attach", and
  // the next round changes nothing and ends the loop.
  for (int round = 0; round < 8; ++round) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
      // Both digits must lie inside the name, so a cut-off escape such as "%6" at the end is
      // copied unchanged.
      if (name[i] == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 && hex_value(name[i + 2]) >= 0) {
        out += static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
        i += 2;
      } else {
        out += name[i];
      }
    }
    if (out == name) break;
    name = std::move(out);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Mail programs attach the files that a mailto address names in "attach" or
// "attachment": such parameters never leave the program.
std::string drop_mail_attachments(const std::string& url) {
  const auto q = url.find('?');
  if (q == std::string::npos) return url;
  // Only the name is decoded, and only for the comparison; parameters that stay keep their
  // original spelling. "mailto:x?Attach=f&subject=Hi" becomes "mailto:x?subject=Hi", and if
  // nothing is left the "?" goes too.
  std::string kept;
  std::size_t i = q + 1;
  for (;;) {
    const auto amp = url.find('&', i);
    const std::string param = url.substr(i, amp == std::string::npos ? std::string::npos : amp - i);
    // A parameter without "=" is taken as a name in full, because substr then runs to its end.
    const std::string name = decoded_name(param.substr(0, param.find('=')));
    if (name != "attach" && name != "attachment") kept += (kept.empty() ? "" : "&") + param;
    if (amp == std::string::npos) break;
    i = amp + 1;
  }
  return url.substr(0, q) + (kept.empty() ? "" : "?" + kept);
}

}  // namespace

std::string canonical_open_url(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Control characters have no place in an address handed to a program.
  for (char c : url) {
    // The cast matters where char is signed: the bytes of UTF-8 text would be negative there and
    // be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
  }
  const std::string canonical = scheme + url.substr(colon);
  return scheme == "mailto" ? drop_mail_attachments(canonical) : canonical;
}

// Gives exactly one value on success, or an empty list with the error filled in. call relies on
// this when it reads the first element after finding no error.
std::vector<std::string> OpenerService::scoped_args(std::string_view op, const json& args, std::string& error) const {
  if (op == "open_url") {
    if (!args.contains("url") || !args["url"].is_string()) {
      error = "url must be text";
      return {};
    }
    auto url = canonical_open_url(args["url"].get<std::string>());
    if (url.empty()) {
      error = "not an address that can be opened";
      return {};
    }
    return {url};
  }
  if (op == "open_path") {
    if (!args.contains("path") || !args["path"].is_string()) {
      error = "path must be text";
      return {};
    }
    auto r = resolve_page_path(args["path"].get<std::string>(), false, {});
    if (!r.ok()) {
      error = r.error;
      return {};
    }
    return {r.path};
  }
  error = "unknown opener operation: " + std::string(op);
  return {};
}

void OpenerService::call(const CallContext&, std::string_view op, const json& args, Respond respond) {
  std::string error;
  auto scoped = scoped_args(op, args, error);
  if (!error.empty()) return respond(BridgeReply::failure(error));
  std::string uri = scoped[0];
  if (op == "open_path") {
    GFile* file = g_file_new_for_path(scoped[0].c_str());
    char* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  const std::string failure = launcher_->open_uri(uri);
  respond(failure.empty() ? BridgeReply::success(nullptr) : BridgeReply::failure(failure));
}

}  // namespace tarnel
