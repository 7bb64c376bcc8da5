#include "core/fs_paths.hpp"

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
  for (auto seg : parts) out += "/" + std::string(seg);
  if (out.empty()) out = "/";
  return {out, {}};
}

namespace {

// realpath() of the longest existing prefix, then the rest as written.
std::string resolve_symlinks(const std::string& path) {
  std::string head = path;
  std::string tail;
  for (;;) {
    char buf[PATH_MAX];
    if (::realpath(head.c_str(), buf)) {
      std::string real = buf;
      if (!tail.empty()) real += (real == "/" ? "" : "/") + tail;
      return real;
    }
    const auto slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return path;
    const std::string seg = head.substr(slash + 1);
    tail = tail.empty() ? seg : seg + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

}  // namespace

ResolvedPath resolve_page_path(std::string_view path, bool relative_to_data, const std::string& data_dir) {
  std::string joined;
  if (relative_to_data) {
    if (data_dir.empty()) return {{}, "the data folder is not known"};
    if (!path.empty() && path[0] == '/') return {{}, "a path in the data folder must be relative: " + std::string(path)};
    joined = data_dir + (path.empty() ? "" : "/" + std::string(path));
  } else {
    joined = std::string(path);
  }
  auto lexical = normalize_absolute(joined);
  if (!lexical.ok()) return lexical;
  return {resolve_symlinks(lexical.path), {}};
}

}  // namespace tarnel
