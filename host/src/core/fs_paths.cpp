#include "core/fs_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <vector>

namespace tarnel {

ResolvedPath normalize_absolute(std::string_view path) {
  if (path.empty() || path[0] != '/') return {{}, "path must be absolute: " + std::string(path)};
  if (path.find('\0') != std::string_view::npos) return {{}, "path contains a NUL byte"};
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const auto j = path.find('/', i);
    const auto seg = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (seg == "..") return {{}, "path may not contain '..': " + std::string(path)};
    if (!seg.empty() && seg != ".") parts.push_back(seg);
    if (j == std::string_view::npos) break;
    i = j;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) out.push_back('/');
  return {out, {}};
}

namespace {

// Links followed for one path before it counts as a loop (as the kernel does).
constexpr int kMaxLinkHops = 40;

// Joins `rest` ("a/b", possibly with "." and "..") onto the absolute folder
// `dir`, lexically. `dir` holds no links, so ".." may simply drop a segment.
std::string join_lexically(const std::string& dir, std::string_view rest) {
  std::vector<std::string> parts;
  auto push_all = [&parts](std::string_view p) {
    std::size_t i = 0;
    while (i <= p.size()) {
      const auto j = p.find('/', i);
      const auto seg = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
      if (seg == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.emplace_back(seg);
      }
      if (j == std::string_view::npos) break;
      i = j + 1;
    }
  };
  push_all(dir);
  push_all(rest);
  std::string out;
  for (const auto& seg : parts) out += "/" + seg;
  return out.empty() ? "/" : out;
}

// The real place a path names: realpath() of the longest prefix that
// resolves, then the rest as written. Where resolving stops at a link that
// points to nothing (yet), the link is followed by hand, so that a link
// cannot make a write land somewhere else than the path checked. Returns
// false for a loop of links.
bool resolve_symlinks(const std::string& path, std::string& out) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    std::string head = current;
    std::string tail;
    std::string real;
    for (;;) {
      char buf[PATH_MAX];
      if (::realpath(head.c_str(), buf)) {
        real = buf;
        break;
      }
      const auto slash = head.rfind('/');
      if (slash == std::string::npos || head == "/") {
        out = current;
        return true;
      }
      const std::string seg = head.substr(slash + 1);
      tail = tail.empty() ? seg : seg + "/" + tail;
      head = slash == 0 ? "/" : head.substr(0, slash);
    }
    if (tail.empty()) {
      out = real;
      return true;
    }
    // The first segment that did not resolve: missing, or a link whose
    // target is missing (or a loop).
    const auto slash = tail.find('/');
    const std::string first = tail.substr(0, slash);
    const std::string rest = slash == std::string::npos ? std::string{} : tail.substr(slash + 1);
    const std::string at = join_lexically(real, first);
    struct stat st {};
    char target[PATH_MAX];
    const ssize_t n =
        ::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? ::readlink(at.c_str(), target, sizeof target - 1) : -1;
    if (n <= 0) {
      // Nothing below a missing folder exists, unless a ".." (from a link's
      // target) climbs back out of it: then resolve again from there.
      out = join_lexically(real, tail);
      if (("/" + tail + "/").find("/../") == std::string::npos) return true;
      current = out;
      continue;
    }
    // Follow the link as the system would: a relative target starts at the
    // link's folder, and its ".." segments are resolved on the real folders.
    const std::string link(target, static_cast<std::size_t>(n));
    current = (link[0] == '/' ? link : real + "/" + link) + (rest.empty() ? "" : "/" + rest);
  }
  return false;
}

}  // namespace

std::string refuse_linked_vault_file(std::string_view relative, const std::string& data_dir) {
  if (data_dir.empty()) return {};
  const ResolvedPath folder = normalize_absolute(data_dir);
  const ResolvedPath path = normalize_absolute(data_dir + "/" + std::string(relative));
  if (!folder.ok() || !path.ok()) return {};
  const auto slash = path.path.rfind('/');
  const std::string name = path.path.substr(slash + 1);
  if (path.path.substr(0, slash) != folder.path || (name != "vault.json" && name != "vault.json.bak")) return {};
  struct stat st {};
  if (::lstat(path.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  return "cannot use " + path.path + ": a symbolic link, not a regular file";
}

ResolvedPath resolve_page_path(std::string_view path, bool relative_to_data, const std::string& data_dir) {
  std::string joined;
  if (relative_to_data) {
    if (data_dir.empty()) return {{}, "the data folder is not known"};
    if (!path.empty() && path[0] == '/')
      return {{}, "a path in the data folder must be relative: " + std::string(path)};
    joined = data_dir;
    if (!path.empty()) {
      joined += '/';
      joined += path;
    }
  } else {
    joined = std::string(path);
  }
  auto lexical = normalize_absolute(joined);
  if (!lexical.ok()) return lexical;
  std::string real;
  if (!resolve_symlinks(lexical.path, real)) return {{}, "too many symbolic links in " + lexical.path};
  return {real, {}};
}

}  // namespace tarnel
