/*
 * Holds a data folder by taking an exclusive flock on a file inside it and keeping that descriptor
 * open. The descriptor is the whole state: fd_ is -1 while nothing is held, and closing it
 * releases the lock, so the moves and the destructor see to it that one object alone closes it.
 * The message function stands apart and only builds text.
 */
#include "core/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "core/private_files.hpp"

namespace tarnel {

// The source gives up its descriptor, else its destructor would close it and end the lock the new
// object relies on.
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    // A lock held here so far ends now. Without the self check above, a self-move would close the
    // very descriptor it is to keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

DataFolderLock::Outcome DataFolderLock::acquire(const std::string& folder, std::string& error) {
  if (folder.empty() || folder[0] != '/') {
    error = "the data folder is not known";
    return Outcome::failed;
  }
  if (!make_private_folders(folder, error)) return Outcome::failed;
  const std::string path = folder + "/" + kDataLockName;
  // A file left by an earlier run is normal: the lock counts, not the file's presence, so there is
  // no O_EXCL. O_NOFOLLOW makes the open fail when a link stands at that name.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return Outcome::failed;
  }
  // An advisory lock of the open file: it ends with the process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, so the reason is kept first.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      error = "the data folder " + folder + " is open in another running Tarnel";
      return Outcome::elsewhere;
    }
    error = "cannot lock " + path + ": " + std::strerror(err);
    return Outcome::failed;
  }
  // Reached only with the new lock in hand, so a failed call leaves an earlier one in place.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return Outcome::held;
}

std::string data_open_elsewhere_message(const std::vector<std::string>& languages, const std::string& folder) {
  static const std::map<std::string, std::string> texts = {
      {"it",
       "Tarnel è già aperto con questi dati in un'altra sessione di questo utente. Chiudilo là, poi avvia di nuovo "
       "Tarnel.\n\nCartella dei dati: "},
      {"de",
       "Tarnel ist mit diesen Daten bereits in einer anderen Sitzung dieses Benutzers geöffnet. Schliessen Sie es "
       "dort und starten Sie Tarnel dann erneut.\n\nDatenordner: "},
      {"fr",
       "Tarnel est déjà ouvert avec ces données dans une autre session de cet utilisateur. Fermez-le là-bas, puis "
       "relancez Tarnel.\n\nDossier des données : "},
      {"en",
       "Tarnel is already open with this data in another session of this user. Close it there, then start Tarnel "
       "again.\n\nData folder: "},
      {"es",
       "Tarnel ya está abierto con estos datos en otra sesión de este usuario. Ciérralo allí y vuelve a iniciar "
       "Tarnel.\n\nCarpeta de datos: "},
  };
  for (const auto& name : languages) {
    // "de_CH.UTF-8" is cut to "de" and passes on its '_'; "deu" is cut to "de" too but fails on
    // the 'u'. The keys have two letters, so after a match name[2] is read only from a longer
    // name.
    const auto it = texts.find(name.substr(0, 2));
    if (it != texts.end() && (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@')) {
      return it->second + folder;
    }
  }
  return texts.at("it") + folder;
}

}  // namespace tarnel
