// The data folder as the user keeps it: reached through a symbolic link
// (a synced or backed-up folder), with the vault's files that must be files
// of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "core/bridge.hpp"
#include "core/folders.hpp"
#include "core/fs_paths.hpp"
#include "services/fs_service.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a mismatch in
// the comparison and not as an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a home whose data folder is a link to root_/synced/tarnel, then a bridge over the
// followed folders. Tests act through call() and save() as the main window, and look at the result
// on disk under the real path, not through the link.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory is made canonical first, because the tests compare followed paths as
    // strings; a link above root_ would make them differ. The process id keeps parallel runs
    // apart.
    root_ = fs::canonical(fs::temp_directory_path()) / ("tarnel-data-folder-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home" / ".local" / "share");
    fs::create_directories(root_ / "synced" / "tarnel");
    // The data folder is a link to a folder outside the home.
    fs::create_symlink(root_ / "synced" / "tarnel", root_ / "home" / ".local" / "share" / "com.brumhollow.tarnel");
    // The lookup answers for HOME alone, so the variables of the machine running the tests cannot
    // move the folders out of root_.
    folders_ = resolve_app_folders(
        [this](const char* name) -> std::optional<std::string> {
          if (std::string(name) == "HOME") return (root_ / "home").string();
          return std::nullopt;
        },
        "com.brumhollow.tarnel");
    // This must come before the service and the scope variables are built: both take their paths
    // from folders_, and would otherwise be given the link's path.
    follow_folder_links(folders_);
    std::vector<std::unique_ptr<HostService>> services;
    services.push_back(std::make_unique<FsService>(folders_.data));
    bridge_ = std::make_unique<Bridge>(resolve_allow_list(default_capabilities()), scope_vars(folders_),
                                       std::move(services), CommandDispatcher{}, std::make_shared<PickedPaths>());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Turns the bridge's callback into a plain return value. get() blocks until the reply is set,
  // which also keeps the promise alive for the callback that refers to it; a reply that never came
  // would hang the test.
  BridgeReply call(const std::string& cmd, json args) {
    std::promise<BridgeReply> done;
    bridge_->handle(CallContext{"main"}, json{{"cmd", cmd}, {"args", std::move(args)}},
                    [&done](BridgeReply r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  }
  // A save as the page makes it: a temporary file renamed over vault.json.
  BridgeReply save(const std::string& text) {
    const BridgeReply written =
        call("fs.write_text_file", {{"path", "vault.json.tmp-0a1b2c3d"}, {"baseDir", "AppData"}, {"text", text}});
    // A failed write is returned as it is and the rename is not tried, so the caller sees the
    // error of the step that failed.
    if (!written.ok) return written;
    return call("fs.rename", {{"oldPath", "vault.json.tmp-0a1b2c3d"},
                              {"newPath", "vault.json"},
                              {"oldPathBaseDir", "AppData"},
                              {"newPathBaseDir", "AppData"}});
  }

  fs::path root_;
  AppFolders folders_;
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(DataFolder, ALinkedDataFolderIsFollowedAndHoldsEachSave) {
  EXPECT_EQ(folders_.data, (root_ / "synced" / "tarnel").string());
  EXPECT_EQ(folders_.home, (root_ / "home").string());
  // The second round saves over an existing vault.json, so the rename has to replace a file and
  // not just create one.
  for (const std::string text : {"{\"n\":1}", "{\"n\":2}"}) {
    const BridgeReply r = save(text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(slurp(root_ / "synced" / "tarnel" / "vault.json"), text);
  }
  const BridgeReply read = call("fs.read_text_file", {{"path", "vault.json"}, {"baseDir", "AppData"}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, "{\"n\":2}");
}

TEST_F(DataFolder, AFolderThatIsNotThereYetResolvesAsFarAsItExists) {
  // A fresh AppFolders is used because SetUp has already followed the links in folders_. In data
  // the link is replaced by its target and the missing "not-yet/deeper" is kept behind it; cache
  // has no link on its way and comes back unchanged.
  AppFolders f;
  f.data = (root_ / "home" / ".local" / "share" / "com.brumhollow.tarnel" / "not-yet" / "deeper").string();
  f.cache = (root_ / "nowhere" / "cache").string();
  follow_folder_links(f);
  EXPECT_EQ(f.data, (root_ / "synced" / "tarnel" / "not-yet" / "deeper").string());
  EXPECT_EQ(f.cache, (root_ / "nowhere" / "cache").string());
  EXPECT_TRUE(f.log.empty());
}

// vault.json (or its previous generation) as a link or a folder: reads and
// saves are refused, naming the file, and nothing is written where the link
// points.
TEST_F(DataFolder, AVaultThatIsALinkOrAFolderIsRefusedNamingTheFile) {
  const fs::path data = root_ / "synced" / "tarnel";
  const std::string vault = (data / "vault.json").string();
  std::ofstream(data / "elsewhere.json") << "{\"old\":true}";
  struct Case {
    const char* what;
    // Plain function pointers take lambdas without captures, so the folder is passed in as an
    // argument.
    void (*plant)(const fs::path& data);
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a link to a file in the folder",
       [](const fs::path& d) { fs::create_symlink("elsewhere.json", d / "vault.json"); }, "a symbolic link"},
      {"a link to nothing", [](const fs::path& d) { fs::create_symlink("missing.json", d / "vault.json"); },
       "a symbolic link"},
      {"a folder", [](const fs::path& d) { fs::create_directory(d / "vault.json"); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(data);
    const BridgeReply saved = save("{\"new\":true}");
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.error.find(vault), std::string::npos) << saved.error;
    EXPECT_NE(saved.error.find(c.error), std::string::npos) << saved.error;
    const BridgeReply read = call("fs.read_text_file", {{"path", "vault.json"}, {"baseDir", "AppData"}});
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.error.find(vault), std::string::npos) << read.error;
    // Had the save gone through the link, the new text would be here.
    EXPECT_EQ(slurp(data / "elsewhere.json"), "{\"old\":true}");
    // For the link to nothing, a write that followed it would have created this file.
    EXPECT_FALSE(fs::exists(data / "missing.json"));
    // The page may still ask whether it is there; a removal would remove
    // what a link points to.
    EXPECT_TRUE(call("fs.exists", {{"path", "vault.json"}, {"baseDir", "AppData"}}).ok);
    // is_symlink looks at the entry itself, so it holds for the dangling link as well; the folder
    // case skips the removal check.
    if (fs::is_symlink(data / "vault.json")) {
      EXPECT_FALSE(call("fs.remove", {{"path", "vault.json"}, {"baseDir", "AppData"}}).ok);
    }
    EXPECT_TRUE(fs::exists(data / "elsewhere.json"));
    // The temporary file may be left over from a save refused at the rename. Removing one that is
    // not there is no error.
    fs::remove(data / "vault.json.tmp-0a1b2c3d");
    // Clears the name for the next case, whose plant would throw if it were taken. On a link
    // remove_all deletes the link and not its target, so elsewhere.json lasts through all the
    // cases.
    fs::remove_all(data / "vault.json");
  }
  // An empty string means no refusal: a vault.json inside backups is not the vault itself.
  EXPECT_EQ(refuse_linked_vault_file("backups/vault.json", data.string()), "");
  fs::create_symlink("elsewhere.json", data / "vault.json.bak");
  // The leading "./" must not hide the name, and the link is refused although its target lies in
  // the same folder.
  EXPECT_NE(refuse_linked_vault_file("./vault.json.bak", data.string()).find("a symbolic link"), std::string::npos);
}

}  // namespace
}  // namespace tarnel
