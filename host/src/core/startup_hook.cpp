/*
 * Compares the version recorded in a marker file with the running one, wipes the given cache
 * folders when they differ, then writes the marker anew. The disk is reached through HookFileOps,
 * whose real version reports failures as return values or drops them, so a file that cannot be
 * read, wiped or written does not end the start.
 */
#include "core/startup_hook.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/private_files.hpp"
#include "core/utf8.hpp"

namespace tarnel {

namespace fs = std::filesystem;

std::optional<std::string> RealHookFileOps::read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file is not a failure: it gives an empty string, which the hook takes for another
  // version.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool RealHookFileOps::exists(const fs::path& p) {
  // symlink_status looks at the link itself, so a dangling link counts as existing; a path that
  // cannot be examined counts as absent.
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

std::error_code RealHookFileOps::remove_all(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  return ec;
}

void RealHookFileOps::create_directories(const fs::path& p) {
  std::string error;
  make_private_folders(p.string(), error);
}

// The marker is a file of the program's own: the user's alone.
bool RealHookFileOps::write_file(const fs::path& p, std::string_view text) {
  // The mode given to open applies only to a file it creates, and less the umask; the fchmod below
  // sets it on a marker that was already there too.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return false;
  ::fchmod(fd, kPrivateFileMode);
  bool ok = true;
  // One write may take only part of the text, so the loop goes on from `done`. An interrupted call
  // (EINTR) is tried again from the same place.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EINTR) ok = false;
  }
  // close comes first in the test so that it also runs after a failed write.
  return ::close(fd) == 0 && ok;
}

const std::vector<std::string>& webkit_cache_folders() {
  static const std::vector<std::string> folders = {
      "cache/WebKitCache",   // network disk cache
      "cache/CacheStorage",  // DOM Cache API of service workers
  };
  return folders;
}

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

void clear_stale_webview_cache(const std::optional<fs::path>& local_dir, std::string_view version,
                               const std::vector<std::string>& cache_folders, HookFileOps& ops, std::ostream& err) {
  if (!local_dir || local_dir->empty()) return;
  const fs::path marker = *local_dir / kVersionMarker;

  auto text = ops.read_file(marker);
  // No readable marker, as on a first start, means nothing is wiped, and so does one that is not
  // UTF-8. The marker is trimmed but `version` is not: "1.2\n" matches "1.2".
  if (text && is_valid_utf8(*text) && trim(*text) != version) {
    const fs::path profile = *local_dir / kWebViewProfile;
    for (const auto& rel : cache_folders) {
      const fs::path dir = profile / rel;
      if (!ops.exists(dir)) continue;
      // A folder that cannot be wiped is reported, and the loop goes on to the next.
      if (auto ec = ops.remove_all(dir); !ec) {
        err << "[Tarnel] Version changed (" << *text << " -> " << version << "): wiped WebView2 cache dir "
            << dir.string() << "\n";
      } else {
        err << "[Tarnel] Could not wipe cache dir " << dir.string() << ": " << ec.message() << ". This is non-fatal.\n";
      }
    }
  }

  // The marker comes after the wipes: a start cut short during them still finds the old version
  // next time and wipes again. Its folder has to exist before it can be written.
  ops.create_directories(*local_dir);
  ops.write_file(marker, version);
  err.flush();
}

}  // namespace tarnel
