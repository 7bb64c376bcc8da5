/*
 * Keeps two mutex-guarded sets of exact path strings and answers write checks from them. Nothing
 * is normalised here, so a pick must be spelled as the checked path will be.
 */
#include "core/picked_paths.hpp"

namespace tarnel {

void PickedPaths::add_file(const std::string& path) {
  std::lock_guard lock(mu_);
  files_.insert(path);
}

void PickedPaths::add_folder(const std::string& path) {
  std::lock_guard lock(mu_);
  folders_.insert(path);
}

bool PickedPaths::allows_write(const std::string& path) const {
  std::lock_guard lock(mu_);
  if (files_.count(path)) return true;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  // Only the direct parent counts: picking "/a" allows "/a/x" but not "/a/b/x". For "/x" the
  // parent is "/" itself, not an empty string.
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  return folders_.count(parent) > 0;
}

}  // namespace tarnel
