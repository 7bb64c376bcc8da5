// One running program per data folder: the lock file, and the message of a
// second start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/data_lock.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderLock, OneHolderAtATimeUntilItGoes) {
  const fs::path root = fs::temp_directory_path() / ("tarnel-lock-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const std::string folder = (root / "data" / "com.brumhollow.tarnel").string();
  std::string error;
  {
    DataFolderLock first;
    // A folder that does not exist yet is made.
    ASSERT_EQ(first.acquire(folder, error), DataFolderLock::Outcome::held) << error;
    EXPECT_TRUE(fs::exists(fs::path(folder) / kDataLockName));
    DataFolderLock second;
    EXPECT_EQ(second.acquire(folder, error), DataFolderLock::Outcome::elsewhere);
    EXPECT_NE(error.find(folder), std::string::npos) << error;
    EXPECT_FALSE(second.holds());
    // Moved, the lock stays held.
    DataFolderLock moved = std::move(first);
    EXPECT_TRUE(moved.holds());
    EXPECT_EQ(second.acquire(folder, error), DataFolderLock::Outcome::elsewhere);
  }
  DataFolderLock again;
  EXPECT_EQ(again.acquire(folder, error), DataFolderLock::Outcome::held) << error;
  // A folder that cannot be made does not count as held elsewhere.
  DataFolderLock nowhere;
  EXPECT_EQ(nowhere.acquire((root / "data" / "com.brumhollow.tarnel" / kDataLockName / "x").string(), error),
            DataFolderLock::Outcome::failed);
  EXPECT_EQ(nowhere.acquire("", error), DataFolderLock::Outcome::failed);
  fs::remove_all(root);
}

TEST(DataFolderLock, TheSecondStartSaysSoInTheUsersLanguage) {
  const std::string folder = "/home/u/.local/share/com.brumhollow.tarnel";
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"de_CH.UTF-8", "de_CH", "de", "C"}, "Tarnel ist mit diesen Daten bereits"},
      {{"fr_CH", "fr", "C"}, "Tarnel est déjà ouvert"},
      {{"en_GB", "en", "C"}, "Tarnel is already open"},
      {{"es"}, "Tarnel ya está abierto"},
      {{"rm_CH", "it_CH", "C"}, "Tarnel è già aperto"},
      {{"C"}, "Tarnel è già aperto"},
      {{"english"}, "Tarnel è già aperto"},
  };
  for (const auto& [languages, start] : rows) {
    const std::string text = data_open_elsewhere_message(languages, folder);
    EXPECT_EQ(text.rfind(start, 0), 0u) << languages[0] << ": " << text;
    EXPECT_NE(text.find(folder), std::string::npos) << languages[0];
  }
}

}  // namespace
}  // namespace tarnel
