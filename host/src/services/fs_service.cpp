#include "services/fs_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>

#include "core/fs_paths.hpp"
#include "core/private_files.hpp"
#include "core/utf8.hpp"
#include "services/worker.hpp"

namespace tarnel {

namespace {

constexpr const char* kDataBase = "AppData";

// "<what>: <system text> (os error N)"; the page recognises some errors by
// their number, a read-only file system among them.
std::string os_error(const std::string& what, int err) {
  return what + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

struct PathArg {
  const char* path_key;
  const char* base_key;
};

// The path arguments of each operation, in order.
std::vector<PathArg> path_args(std::string_view op) {
  if (op == "rename" || op == "link") return {{"oldPath", "oldPathBaseDir"}, {"newPath", "newPathBaseDir"}};
  if (op == "exists" || op == "mkdir" || op == "read_text_file" || op == "write_text_file" || op == "write_file" ||
      op == "read_dir" || op == "stat" || op == "remove") {
    return {{"path", "baseDir"}};
  }
  return {};
}

bool resolve_args(std::string_view op, const json& args, const std::string& data_dir, std::vector<std::string>& out,
                  std::string& error) {
  const auto wanted = path_args(op);
  if (wanted.empty()) {
    error = "unknown file operation: " + std::string(op);
    return false;
  }
  for (const auto& a : wanted) {
    if (!args.contains(a.path_key) || !args[a.path_key].is_string()) {
      error = std::string(a.path_key) + " must be text";
      return false;
    }
    bool in_data = false;
    if (args.contains(a.base_key) && !args[a.base_key].is_null()) {
      if (!args[a.base_key].is_string() || args[a.base_key].get<std::string>() != kDataBase) {
        error = std::string("unknown base folder in ") + a.base_key;
        return false;
      }
      in_data = true;
    }
    // A link in the vault's place is refused, except where the page only
    // asks whether something is there (a removal would remove what the
    // link points to).
    if (in_data && op != "exists") {
      error = refuse_linked_vault_file(args[a.path_key].get<std::string>(), data_dir);
      if (!error.empty()) return false;
    }
    auto r = resolve_page_path(args[a.path_key].get<std::string>(), in_data, data_dir);
    if (!r.ok()) {
      error = r.error;
      return false;
    }
    out.push_back(r.path);
  }
  return true;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Makes a rename or a new file durable: the folder's entry reaches the disk.
void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Only regular files are read or written: opening a FIFO waits for a peer,
// and a device has no place among the page's files. The type is checked
// before the open, and the open itself cannot block (O_NONBLOCK, which is
// cleared again once the descriptor is known to be a file). `st` receives
// the open file's status. A file it creates gets `mode`, less the umask.
std::string not_a_file(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": not a regular file";
}

int open_regular(const std::string& path, int flags, const char* what, std::string& error, struct stat& st,
                 mode_t mode = 0) {
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = not_a_file(what, path);
    return -1;
  }
  int fd = ::open(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd < 0) {
    error = os_error(std::string("cannot ") + what + " " + path, errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = not_a_file(what, path);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

BridgeReply read_text(const std::string& path) {
  std::string error;
  struct stat st {};
  int fd = open_regular(path, O_RDONLY | O_CLOEXEC, "read", error, st);
  if (fd < 0) return BridgeReply::failure(error);
  if (static_cast<std::size_t>(st.st_size) > FsService::kMaxTextRead) {
    ::close(fd);
    return BridgeReply::failure("cannot read " + path + ": file too large");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return BridgeReply::failure(os_error("cannot read " + path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > FsService::kMaxTextRead) {
      ::close(fd);
      return BridgeReply::failure("cannot read " + path + ": file too large");
    }
  }
  ::close(fd);
  // An unreadable file stays unread: no lossy decoding behind the page's back.
  if (!is_valid_utf8(text)) return BridgeReply::failure("cannot read " + path + ": not valid UTF-8 text");
  return BridgeReply::success(std::move(text));
}

// Folders of the data folder are the user's alone; one the user asked for
// elsewhere is made as the umask says.
BridgeReply make_dirs(const std::string& path, bool recursive, bool owner_only) {
  const mode_t mode = owner_only ? kPrivateFolderMode : kUserFolderMode;
  if (!recursive) {
    if (::mkdir(path.c_str(), mode) != 0) return BridgeReply::failure(os_error("cannot make folder " + path, errno));
    return BridgeReply::success(nullptr);
  }
  std::string cur;
  std::size_t i = 1;
  while (i <= path.size()) {
    const auto j = path.find('/', i);
    cur = path.substr(0, j);
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) {
      return BridgeReply::failure(os_error("cannot make folder " + cur, errno));
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return BridgeReply::failure("cannot make folder " + path + ": a file is in the way");
  }
  return BridgeReply::success(nullptr);
}

BridgeReply read_dir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return BridgeReply::failure(os_error("cannot list " + path, errno));
  json entries = json::array();
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool ok = ::lstat((path + "/" + name).c_str(), &st) == 0;
    entries.push_back({{"name", name},
                       {"isFile", ok && S_ISREG(st.st_mode)},
                       {"isDirectory", ok && S_ISDIR(st.st_mode)},
                       {"isSymlink", ok && S_ISLNK(st.st_mode)}});
  }
  ::closedir(d);
  return BridgeReply::success(std::move(entries));
}

BridgeReply stat_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return BridgeReply::failure(os_error("cannot read metadata of " + path, errno));
  const auto ms = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
  return BridgeReply::success({{"size", static_cast<long long>(st.st_size)},
                               {"mtime", ms(st.st_mtim)},
                               {"atime", ms(st.st_atim)},
                               {"isFile", S_ISREG(st.st_mode)},
                               {"isDirectory", S_ISDIR(st.st_mode)}});
}

BridgeReply remove_path(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return BridgeReply::failure(os_error("cannot remove " + path, errno));
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0) return BridgeReply::failure(os_error("cannot remove " + path, errno));
  sync_dir(parent_of(path));
  return BridgeReply::success(nullptr);
}

BridgeReply rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return BridgeReply::failure(os_error("cannot rename " + from + " to " + to, errno));
  }
  sync_dir(parent_of(to));
  if (parent_of(from) != parent_of(to)) sync_dir(parent_of(from));
  return BridgeReply::success(nullptr);
}

// Gives the file at `from` a second name `to`, replacing `to` in one step:
// the link is made under a temporary name and renamed over the target, so
// `to` always names either its old content or the new one. Both names share
// one content, which stays as it is as long as writers replace files by
// renaming new ones into place rather than writing into them. The folder is
// synced unless the caller renames a file into the same folder next, which
// syncs it with both entries.
BridgeReply link_path(const std::string& from, const std::string& to, bool sync_folder) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return BridgeReply::failure(os_error("cannot link " + from, errno));
  if (!S_ISREG(st.st_mode)) return BridgeReply::failure("cannot link " + from + ": not a file");
  unsigned char rnd[6];
  randombytes_buf(rnd, sizeof rnd);
  char hex[sizeof rnd * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
  const std::string tmp = to + ".link-" + hex;
  if (::link(from.c_str(), tmp.c_str()) != 0) {
    return BridgeReply::failure(os_error("cannot link " + from + " to " + to, errno));
  }
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return BridgeReply::failure(os_error("cannot link " + from + " to " + to, err));
  }
  if (sync_folder) sync_dir(parent_of(to));
  return BridgeReply::success(nullptr);
}

}  // namespace

BridgeReply read_text_file(const std::string& path) { return read_text(path); }

BridgeReply write_file_durably(const std::string& path, std::string_view data, bool append, bool sync_folder,
                               bool owner_only) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  std::string error;
  struct stat st {};
  int fd = open_regular(path, flags, "write", error, st, owner_only ? kPrivateFileMode : kUserFileMode);
  if (fd < 0) return BridgeReply::failure(error);
  // A file of an older start that others could read is narrowed before
  // anything is written into it. A file system without modes (a memory
  // stick's) may refuse: the write goes on all the same.
  if (owner_only && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::fchmod(fd, st.st_mode & 07777 & ~static_cast<mode_t>(S_IRWXG | S_IRWXO));
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return BridgeReply::failure(os_error("cannot write " + path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return BridgeReply::failure(os_error("cannot write " + path, err));
  }
  if (::close(fd) != 0) return BridgeReply::failure(os_error("cannot write " + path, errno));
  if (sync_folder) sync_dir(parent_of(path));
  return BridgeReply::success(nullptr);
}

std::vector<std::string> FsService::scoped_args(std::string_view op, const json& args, std::string& error) const {
  std::vector<std::string> paths;
  if (!resolve_args(op, args, data_dir_, paths, error)) return {};
  return paths;
}

void FsService::call(const CallContext&, std::string_view op, const json& args, Respond respond) {
  std::vector<std::string> paths;
  std::string error;
  if (!resolve_args(op, args, data_dir_, paths, error)) {
    respond(BridgeReply::failure(error));
    return;
  }
  // Check the value arguments here, so the file thread only does file work.
  std::string data;
  if (op == "write_text_file") {
    if (!args.contains("text") || !args["text"].is_string()) {
      respond(BridgeReply::failure("text must be text"));
      return;
    }
    data = args["text"].get<std::string>();
  } else if (op == "write_file") {
    if (!args.contains("data") || !args["data"].is_string() || !base64_decode(args["data"].get<std::string>(), data)) {
      respond(BridgeReply::failure("data must be Base64 text"));
      return;
    }
  }
  const bool append = args.value("append", false);
  const bool recursive = args.value("recursive", false);
  const bool defer_sync = args.value("deferSync", false);
  // What is made in the data folder is the user's alone, and so is a file
  // the page says holds the books or a key (a backup saved elsewhere).
  const bool owner_only = is_inside_folder(paths[0], data_dir_) || args.value("ownerOnly", false);
  const std::string operation(op);
  run_on_file_thread([operation, paths, data = std::move(data), append, recursive, defer_sync, owner_only, respond] {
    const std::string& p = paths[0];
    if (operation == "exists") {
      struct stat st {};
      respond(BridgeReply::success(::stat(p.c_str(), &st) == 0));
    } else if (operation == "mkdir") {
      respond(make_dirs(p, recursive, owner_only));
    } else if (operation == "read_text_file") {
      respond(read_text(p));
    } else if (operation == "write_text_file") {
      respond(write_file_durably(p, data, append, true, owner_only));
    } else if (operation == "write_file") {
      respond(write_file_durably(p, data, false, true, owner_only));
    } else if (operation == "read_dir") {
      respond(read_dir(p));
    } else if (operation == "stat") {
      respond(stat_path(p));
    } else if (operation == "remove") {
      respond(remove_path(p));
    } else if (operation == "rename") {
      respond(rename_path(paths[0], paths[1]));
    } else if (operation == "link") {
      respond(link_path(paths[0], paths[1], !defer_sync));
    } else {
      respond(BridgeReply::failure("unknown file operation: " + operation));
    }
  });
}

bool base64_decode(std::string_view text, std::string& out) {
  out.assign(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    out.clear();
    return false;
  }
  out.resize(length);
  return true;
}

}  // namespace tarnel
