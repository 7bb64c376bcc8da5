// The program's folders and files are the user's alone, whatever the umask:
// what it makes in its folders, the folders of an older start that others
// could open, and the files the user saves elsewhere (which keep the umask,
// unless they hold the books or a key).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "core/bridge.hpp"
#include "core/data_lock.hpp"
#include "core/folders.hpp"
#include "core/private_files.hpp"
#include "core/startup_hook.hpp"
#include "services/data_file.hpp"
#include "services/fs_service.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void plant(const fs::path& p, mode_t mode, const std::string& text = "{}") {
  std::ofstream(p) << text;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

void plant_folder(const fs::path& p, mode_t mode) {
  fs::create_directories(p);
  fs::permissions(p, static_cast<fs::perms>(mode));
}

// Every test runs under the common umask 022, which leaves new files
// readable by everyone, and under a given one where it says so.
class UnderUmask {
 public:
  explicit UnderUmask(mode_t mask) : old_(::umask(mask)) {}
  ~UnderUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(fs::temp_directory_path()) / ("tarnel-private-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::permissions(root_ / "home", static_cast<fs::perms>(0755));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  UnderUmask umask_{022};
};

TEST_F(PrivateFiles, MissingFoldersAreMadeForTheUserAloneAndFoldersThereKeepTheirModes) {
  const fs::path data = root_ / "home" / ".local" / "share" / "com.brumhollow.tarnel";
  std::string error;
  ASSERT_TRUE(make_private_folders(data.string(), error)) << error;
  for (const fs::path& p : {root_ / "home" / ".local", root_ / "home" / ".local" / "share", data}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_EQ(mode_of(root_ / "home"), 0755u);
  ASSERT_TRUE(make_private_folders(data.string(), error)) << error;

  plant(root_ / "home" / "file", 0644);
  EXPECT_FALSE(make_private_folders((root_ / "home" / "file").string(), error));
  EXPECT_NE(error.find("a file is in the way"), std::string::npos) << error;
  EXPECT_FALSE(make_private_folders((root_ / "home" / "file" / "below").string(), error));
  EXPECT_NE(error.find("cannot make the folder"), std::string::npos) << error;
  EXPECT_FALSE(make_private_folders("relative/folder", error));
}

// An older installation's data folder, open to others, holding its own
// folders and files, a link to a file of the user's elsewhere and a link to
// a folder elsewhere.
TEST_F(PrivateFiles, AnOlderFolderOpenToOthersIsNarrowedWithAllItHoldsAndNothingOutside) {
  const fs::path data = root_ / "data";
  const fs::path outside = root_ / "home";
  plant_folder(data, 0755);
  plant(data / "vault.json", 0644);
  plant(data / "vault.json.bak", 0664);
  plant(data / ".tarnel.lock", 0600);
  plant(data / "tool", 0755);
  plant_folder(data / "backups", 0775);
  plant(data / "backups" / "tarnel-20250101-0900.tbk", 0644);
  plant_folder(data / "backups" / "deeper", 0777);
  plant(data / "backups" / "deeper" / "x.json", 0666);
  plant(outside / "letter.txt", 0644);
  plant_folder(outside / "photos", 0755);
  fs::create_symlink(outside / "letter.txt", data / "letter-link");
  fs::create_symlink(outside / "photos", data / "photos-link");

  EXPECT_EQ(narrow_to_owner(data.string()), 8);
  const std::vector<std::pair<fs::path, mode_t>> expected = {
      {data, 0700},
      {data / "vault.json", 0600},
      {data / "vault.json.bak", 0600},
      {data / ".tarnel.lock", 0600},
      {data / "tool", 0700},
      {data / "backups", 0700},
      {data / "backups" / "tarnel-20250101-0900.tbk", 0600},
      {data / "backups" / "deeper", 0700},
      {data / "backups" / "deeper" / "x.json", 0600},
      {outside / "letter.txt", 0644},
      {outside / "photos", 0755},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
  EXPECT_EQ(narrow_to_owner(data.string()), 0) << "nothing is left to narrow";
  EXPECT_EQ(narrow_to_owner((root_ / "not-there").string()), 0);
}

// The data folder reached through a link (a synced folder) is narrowed
// where it really is.
TEST_F(PrivateFiles, ADataFolderReachedThroughALinkIsNarrowedWhereItIs) {
  plant_folder(root_ / "synced" / "tarnel", 0755);
  plant(root_ / "synced" / "tarnel" / "vault.json", 0644);
  fs::create_symlink(root_ / "synced" / "tarnel", root_ / "home" / "data-link");
  EXPECT_EQ(narrow_to_owner((root_ / "home" / "data-link").string()), 2);
  EXPECT_EQ(mode_of(root_ / "synced" / "tarnel"), 0700u);
  EXPECT_EQ(mode_of(root_ / "synced" / "tarnel" / "vault.json"), 0600u);
  EXPECT_EQ(mode_of(root_ / "synced"), 0755u);
}

TEST(PrivateFolderPaths, InsideMeansTheFolderItselfOrBelowIt) {
  const std::string data = "/home/u/.local/share/com.brumhollow.tarnel";
  EXPECT_TRUE(is_inside_folder(data, data));
  EXPECT_TRUE(is_inside_folder(data + "/backups/x.tbk", data));
  EXPECT_FALSE(is_inside_folder(data + "-other/vault.json", data));
  EXPECT_FALSE(is_inside_folder("/home/u/vault.json", data));
  EXPECT_FALSE(is_inside_folder(data, ""));
  EXPECT_TRUE(is_inside_folder("/x", "/"));
}

// The page's files through the file service, as the page writes them.
class PrivateFileService : public PrivateFiles {
 protected:
  void SetUp() override {
    PrivateFiles::SetUp();
    folders_ = resolve_app_folders(
        [this](const char* name) -> std::optional<std::string> {
          if (std::string(name) == "HOME") return (root_ / "home").string();
          return std::nullopt;
        },
        "com.brumhollow.tarnel");
    data_ = folders_.data;
    std::string error;
    ASSERT_TRUE(make_private_folders(data_.string(), error)) << error;
    picked_ = std::make_shared<PickedPaths>();
    std::vector<std::unique_ptr<HostService>> services;
    services.push_back(std::make_unique<FsService>(folders_.data));
    bridge_ = std::make_unique<Bridge>(resolve_allow_list(default_capabilities()), scope_vars(folders_),
                                       std::move(services), CommandDispatcher{}, picked_);
  }

  BridgeReply call(const std::string& cmd, json args) {
    std::promise<BridgeReply> done;
    bridge_->handle(CallContext{"main"}, json{{"cmd", cmd}, {"args", std::move(args)}},
                    [&done](BridgeReply r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }
  BridgeReply write_in_data(const std::string& path, bool append = false) {
    return call("fs.write_text_file", {{"path", path}, {"baseDir", "AppData"}, {"text", "{}"}, {"append", append}});
  }
  // A file the user named in the save dialog.
  fs::path picked(const std::string& name) {
    const fs::path p = root_ / "home" / name;
    picked_->add_file(p.string());
    return p;
  }

  AppFolders folders_;
  fs::path data_;
  std::shared_ptr<PickedPaths> picked_;
  std::unique_ptr<Bridge> bridge_;
};

// A save (a temporary file renamed over the vault), the previous
// generation, the backups' folder, an appended log and the data-file door's
// temporary file: each is the user's alone from its first moment.
TEST_F(PrivateFileService, WhatThePageMakesInTheDataFolderIsTheUsersAlone) {
  ASSERT_TRUE(write_in_data("vault.json.tmp-0a1b2c3d").ok);
  EXPECT_EQ(mode_of(data_ / "vault.json.tmp-0a1b2c3d"), 0600u);
  ASSERT_TRUE(call("fs.rename", {{"oldPath", "vault.json.tmp-0a1b2c3d"},
                                 {"newPath", "vault.json"},
                                 {"oldPathBaseDir", "AppData"},
                                 {"newPathBaseDir", "AppData"}})
                  .ok);
  ASSERT_TRUE(call("fs.link", {{"oldPath", "vault.json"},
                               {"newPath", "vault.json.bak"},
                               {"oldPathBaseDir", "AppData"},
                               {"newPathBaseDir", "AppData"}})
                  .ok);
  ASSERT_TRUE(call("fs.mkdir", {{"path", "backups/old/deeper"}, {"baseDir", "AppData"}, {"recursive", true}}).ok);
  ASSERT_TRUE(call("fs.mkdir", {{"path", "single"}, {"baseDir", "AppData"}}).ok);
  ASSERT_TRUE(write_in_data("sync-debug.log", true).ok);
  ASSERT_TRUE(write_data_file((data_ / "backups" / ".tarnel-20250101-0900.tbk.tmp-0a1b2c3d").string(), "{}").ok);
  for (const fs::path& p : {data_ / "vault.json", data_ / "vault.json.bak", data_ / "sync-debug.log",
                            data_ / "backups" / ".tarnel-20250101-0900.tbk.tmp-0a1b2c3d"}) {
    EXPECT_EQ(mode_of(p), 0600u) << p;
  }
  for (const fs::path& p :
       {data_ / "backups", data_ / "backups" / "old", data_ / "backups" / "old" / "deeper", data_ / "single"}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
}

// Files an older start left open to others are narrowed by the next write,
// before it writes: replaced and appended alike.
TEST_F(PrivateFileService, AnOlderFileOpenToOthersIsNarrowedByItsNextWrite) {
  plant(data_ / "vault.corrupt.json", 0644);
  plant(data_ / "sync-debug.log", 0664, "old line\n");
  ASSERT_TRUE(write_in_data("vault.corrupt.json").ok);
  ASSERT_TRUE(write_in_data("sync-debug.log", true).ok);
  EXPECT_EQ(mode_of(data_ / "vault.corrupt.json"), 0600u);
  EXPECT_EQ(mode_of(data_ / "sync-debug.log"), 0600u);
}

// What the user saves where they choose: an export keeps the modes the
// umask gives (and an existing file its own); a backup or a key backup,
// which the page marks, is the user's alone.
TEST_F(PrivateFileService, FilesSavedElsewhereKeepTheUmaskUnlessTheyHoldTheBooksOrAKey) {
  struct Case {
    const char* what;
    const char* op;
    mode_t umask;
    bool owner_only;
    mode_t before;  // 0: a new file
    mode_t after;
  };
  const std::vector<Case> cases = {
      {"a CSV export", "fs.write_text_file", 022, false, 0, 0644},
      {"a PDF under a stricter umask", "fs.write_file", 027, false, 0, 0640},
      {"a PDF under a group's umask", "fs.write_file", 002, false, 0, 0664},
      {"a PDF replacing one the user shares", "fs.write_file", 077, false, 0664, 0664},
      {"a manual backup", "fs.write_text_file", 022, true, 0, 0600},
      {"a key backup", "fs.write_file", 002, true, 0, 0600},
      {"a backup over an older one open to others", "fs.write_text_file", 022, true, 0644, 0600},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnderUmask mask(c.umask);
    const fs::path target = picked("saved-" + std::to_string(n++));
    if (c.before) plant(target, c.before);
    json args = {{"path", target.string()}, {"ownerOnly", c.owner_only}};
    if (std::string(c.op) == "fs.write_file") args["data"] = "e30=";
    else args["text"] = "{}";
    const BridgeReply r = call(c.op, args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(mode_of(target), c.after);
  }
}

// The lock file, the version marker and the folders made for them.
TEST_F(PrivateFiles, TheLockAndTheVersionMarkerAreTheUsersAlone) {
  const fs::path data = root_ / "home" / "share" / "com.brumhollow.tarnel";
  DataFolderLock lock;
  std::string error;
  ASSERT_EQ(lock.acquire(data.string(), error), DataFolderLock::Outcome::held) << error;
  EXPECT_EQ(mode_of(root_ / "home" / "share"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / kDataLockName), 0600u);

  const fs::path local = root_ / "home" / "state" / "com.brumhollow.tarnel";
  RealHookFileOps ops;
  std::ostringstream err;
  clear_stale_webview_cache(local, "1.0.0", webkit_cache_folders(), ops, err);
  EXPECT_EQ(mode_of(root_ / "home" / "state"), 0700u);
  EXPECT_EQ(mode_of(local), 0700u);
  EXPECT_EQ(mode_of(local / kVersionMarker), 0600u);
  // A marker of an older start, open to others, is narrowed when written.
  fs::permissions(local / kVersionMarker, static_cast<fs::perms>(0644));
  clear_stale_webview_cache(local, "1.0.1", webkit_cache_folders(), ops, err);
  EXPECT_EQ(mode_of(local / kVersionMarker), 0600u);
  EXPECT_EQ(*ops.read_file(local / kVersionMarker), "1.0.1");
}

}  // namespace
}  // namespace tarnel
