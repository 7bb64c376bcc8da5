// The data folder is held by one running program at a time: a lock file in
// it, locked for as long as the program runs. Two logins of one user (two
// session buses) would otherwise run two programs on one vault, each
// writing over the other's saves.
#pragma once

#include <string>
#include <vector>

namespace tarnel {

inline constexpr const char* kDataLockName = ".tarnel.lock";

class DataFolderLock {
 public:
  enum class Outcome {
    held,       // this process holds the folder now
    elsewhere,  // another running program holds it
    failed,     // no lock could be made (a folder that takes no file): the start goes on, the page says why
  };

  DataFolderLock() = default;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  ~DataFolderLock();

  // Creates the folder where it is missing (each new folder open to the
  // user alone) and locks its lock file. The lock goes with the process
  // (also when it is killed) and is not passed on to programs it starts. `error` says why when the outcome is not held.
  Outcome acquire(const std::string& folder, std::string& error);
  bool holds() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The message of a second start on a held folder, in the first of the
// user's languages (as the system lists them) that it has, else Italian.
std::string data_open_elsewhere_message(const std::vector<std::string>& languages, const std::string& folder);

}  // namespace tarnel
