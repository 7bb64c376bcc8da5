// Paths the user picked in a native dialog, for the whole process: a file
// chosen in the save dialog may be written, and a folder chosen in the folder
// dialog may receive files directly inside it, even outside the file scope.
// Shared by every window (the batch window writes into a folder the main
// window picked).
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace tarnel {

class PickedPaths {
 public:
  void add_file(const std::string& path);
  void add_folder(const std::string& path);
  // `path` is resolved already; true when it is a picked file or lies
  // directly inside a picked folder.
  bool allows_write(const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> files_;
  std::set<std::string> folders_;
};

}  // namespace tarnel
