#include "core/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnel {

namespace {

constexpr mode_t kOpenToOthers = S_IRWXG | S_IRWXO;
// Deeper than any folder of ours: the walk keeps one descriptor a level.
constexpr int kMaxDepth = 32;

mode_t narrowed_mode(mode_t mode) { return mode & 07777 & ~kOpenToOthers; }

// Narrows what the open folder `dir` holds; takes the descriptor over.
int narrow_entries(int dir, int depth) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return 0;
  }
  const int fd = ::dirfd(d);
  int narrowed = 0;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) continue;  // a link points elsewhere; nothing else is ours
    if ((st.st_mode & kOpenToOthers) != 0 && ::fchmodat(fd, name, narrowed_mode(st.st_mode), 0) == 0) ++narrowed;
    if (folder && depth < kMaxDepth) {
      const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) narrowed += narrow_entries(sub, depth + 1);
    }
  }
  ::closedir(d);
  return narrowed;
}

}  // namespace

bool make_private_folders(const std::string& folder, std::string& error) {
  if (folder.empty() || folder[0] != '/') {
    error = "not an absolute folder: " + folder;
    return false;
  }
  for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      error = "cannot make the folder " + part + ": " + std::strerror(errno);
      return false;
    }
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "cannot make the folder " + folder + ": a file is in the way";
    return false;
  }
  return true;
}

int narrow_to_owner(const std::string& folder) {
  // The folder itself may be reached through a link (a data folder kept in
  // a synced folder): it is ours all the same.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int narrowed = 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & kOpenToOthers) != 0 && ::fchmod(fd, narrowed_mode(st.st_mode)) == 0) {
    ++narrowed;
  }
  return narrowed + narrow_entries(fd, 0);
}

bool is_inside_folder(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace tarnel
