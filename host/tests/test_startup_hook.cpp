/*
 * Checks the start-up hook that wipes web view cache folders when the version in the .app-version
 * marker differs from the running one. Each fixture test lays out cache folders and a marker on
 * disk, runs the hook through run(), and compares three things: the exact text it reports, the
 * folders left, and the marker afterwards. File operations go through an object passed to the
 * hook, so FaultyOps can make writes or removals fail while the rest stays real. A small storage
 * file next to the caches stands for user data that a wipe must leave alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/startup_hook.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// The running version handed to the hook; a marker with any other readable version counts as a
// change.
constexpr const char* kVersion = "1.0.48-beta";

// The seven cache folders of the Windows web view, kept to check the hook
// against its original list as well as against WebKitGTK's.
const std::vector<std::string> kSevenFolders = {
    "Default/Cache",
    "Default/Code Cache",
    "Default/GPUCache",
    "Default/Service Worker/CacheStorage",
    "Default/Service Worker/ScriptCache",
    "GrShaderCache",
    "ShaderCache",
};

// Real file operations with injectable failures. Permission bits do not
// stop root, so a read-only folder is simulated here.
class FaultyOps : public RealHookFileOps {
 public:
  bool fail_writes = false;
  // Compared with the last part of the path only, so "GPUCache" matches Default/GPUCache but not a
  // folder whose name merely ends that way.
  std::set<std::string> unremovable;  // folder names whose removal fails

  bool write_file(const fs::path& p, std::string_view text) override {
    // Fails before touching the disk, so the old marker keeps its content, as it would in a
    // read-only folder.
    if (fail_writes) return false;
    return RealHookFileOps::write_file(p, text);
  }
  void create_directories(const fs::path& p) override {
    if (!fail_writes) RealHookFileOps::create_directories(p);
  }
  std::error_code remove_all(const fs::path& p) override {
    if (unremovable.count(p.filename().string())) return std::make_error_code(std::errc::device_or_resource_busy);
    return RealHookFileOps::remove_all(p);
  }
};

class StartupHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture do not share a folder.
    root_ = fs::temp_directory_path() /
            ("tarnel-hook-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    local_ = root_ / "com.brumhollow.tarnel";
    fs::create_directories(local_ / "EBWebView" / "data" / "localstorage");
    std::ofstream(local_ / "EBWebView" / "data" / "localstorage" / "tarnel.sqlite3") << "vault mirror";
  }
  void TearDown() override { fs::remove_all(root_); }

  void make_folders(const std::vector<std::string>& rels) {
    for (const auto& rel : rels) {
      fs::create_directories(local_ / "EBWebView" / rel);
      std::ofstream(local_ / "EBWebView" / rel / "entry") << "cached";
    }
  }
  // Binary mode keeps line ends and odd bytes exactly as the test wrote them.
  void write_marker(const std::string& text) { std::ofstream(local_ / ".app-version", std::ios::binary) << text; }
  // Tells a missing marker (nullopt) from an empty one (an empty string), a difference the hook
  // also makes: the first wipes nothing, the second wipes.
  std::optional<std::string> marker() {
    std::ifstream in(local_ / ".app-version", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string run(HookFileOps& ops, const std::vector<std::string>& folders) {
    std::ostringstream err;
    clear_stale_webview_cache(local_, kVersion, folders, ops, err);
    return err.str();
  }
  // The full line expected for one wiped folder. The old version appears as it stood in the
  // marker, untrimmed, so the blank marker puts its space and line end into the message.
  std::string wiped(const std::string& old, const std::string& rel) {
    return "[Tarnel] Version changed (" + old + " -> " + kVersion + "): wiped WebView2 cache dir " +
           (local_ / "EBWebView" / rel).string() + "\n";
  }
  bool exists(const std::string& rel) { return fs::exists(local_ / "EBWebView" / rel); }

  fs::path root_, local_;
};

struct Case {
  const char* name;
  std::optional<std::string> marker;  // nullopt: no marker file
  std::vector<std::string> present;   // cache folders that exist before the start
  std::vector<std::string> removed;   // folders reported and gone afterwards, in order
};

TEST_F(StartupHook, WipesOnlyAfterAVersionChange) {
  // Blanks around the current version do not count as a change. No marker, or one that is not
  // valid UTF-8, leaves the caches alone, while a blank or empty marker wipes them. Whatever the
  // case, the marker ends up as the running version.
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, kSevenFolders, {}},
      {"marker with a line end", std::string(kVersion) + "\n", kSevenFolders, {}},
      {"marker with surrounding blanks", std::string("  ") + kVersion + " \r\n", kSevenFolders, {}},
      {"old marker, all folders", "1.0.47-beta", kSevenFolders, kSevenFolders},
      {"old marker, one folder only", "1.0.47-beta", {"GrShaderCache"}, {"GrShaderCache"}},
      {"blank marker", " \n", kSevenFolders, kSevenFolders},
      {"empty marker", "", {"ShaderCache"}, {"ShaderCache"}},
      {"marker not UTF-8", "1.0.47\xff", kSevenFolders, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so caches and marker from the case before must go first; a
    // leftover marker would turn "no marker" into an unchanged version.
    fs::remove_all(local_ / "EBWebView" / "Default");
    for (const auto& f : kSevenFolders) fs::remove_all(local_ / "EBWebView" / f);
    fs::remove(local_ / ".app-version");
    make_folders(c.present);
    if (c.marker) write_marker(*c.marker);

    RealHookFileOps ops;
    const std::string err = run(ops, kSevenFolders);

    std::string expected;
    // The marker is read only when something is to be removed, and each such case has one.
    for (const auto& rel : c.removed) expected += wiped(*c.marker, rel);
    EXPECT_EQ(err, expected);
    for (const auto& rel : c.present) {
      const bool gone = std::find(c.removed.begin(), c.removed.end(), rel) != c.removed.end();
      EXPECT_EQ(exists(rel), !gone) << rel;
    }
    EXPECT_EQ(marker(), std::optional<std::string>(kVersion));
    EXPECT_TRUE(exists("data/localstorage/tarnel.sqlite3"));
  }
}

TEST_F(StartupHook, CreatesTheMissingLocalFolderForTheMarker) {
  fs::remove_all(local_);
  RealHookFileOps ops;
  EXPECT_EQ(run(ops, kSevenFolders), "");
  EXPECT_EQ(marker(), std::optional<std::string>(kVersion));
}

TEST_F(StartupHook, ReadOnlyFolderWipesAgainAtTheNextStart) {
  make_folders({"GrShaderCache"});
  write_marker("1.0.40");
  FaultyOps ops;
  ops.fail_writes = true;

  EXPECT_EQ(run(ops, kSevenFolders), wiped("1.0.40", "GrShaderCache"));
  // With the marker still old, the next start sees a change again. The folder is made anew below
  // because the first run did remove it.
  EXPECT_EQ(marker(), std::optional<std::string>("1.0.40"));

  make_folders({"GrShaderCache"});
  EXPECT_EQ(run(ops, kSevenFolders), wiped("1.0.40", "GrShaderCache"));
  EXPECT_FALSE(exists("GrShaderCache"));
}

TEST_F(StartupHook, AFolderThatCannotBeRemovedIsReportedAndTheRestGoOn) {
  make_folders(kSevenFolders);
  write_marker("1.0.47-beta");
  FaultyOps ops;
  ops.unremovable = {"GPUCache"};

  const std::string err = run(ops, kSevenFolders);
  const std::string busy = std::make_error_code(std::errc::device_or_resource_busy).message();
  std::string expected;
  for (const auto& rel : kSevenFolders) {
    expected += rel == "Default/GPUCache"
                    ? "[Tarnel] Could not wipe cache dir " + (local_ / "EBWebView" / rel).string() + ": " + busy +
                          ". This is non-fatal.\n"
                    : wiped("1.0.47-beta", rel);
  }
  EXPECT_EQ(err, expected);
  EXPECT_TRUE(exists("Default/GPUCache"));
  EXPECT_FALSE(exists("ShaderCache"));
  // The marker moves on despite the failed removal, so the next start of the same version does not
  // try GPUCache again.
  EXPECT_EQ(marker(), std::optional<std::string>(kVersion));
}

TEST_F(StartupHook, WebKitCacheFoldersNeverIncludeTheStoredData) {
  make_folders(webkit_cache_folders());
  write_marker("0.9.0");
  RealHookFileOps ops;
  std::string expected;
  for (const auto& rel : webkit_cache_folders()) expected += wiped("0.9.0", rel);
  EXPECT_EQ(run(ops, webkit_cache_folders()), expected);
  // Guards the list itself: an entry under data/ would take stored data with it.
  for (const auto& rel : webkit_cache_folders()) {
    EXPECT_NE(rel.rfind("data/", 0), 0u) << rel << " lies in the web view's stored data";
  }
  EXPECT_TRUE(exists("data/localstorage/tarnel.sqlite3"));
}

// Without a resolved local folder there is nowhere to look for a marker, and the hook must return
// without a message.
TEST(StartupHookUnresolved, DoesNothingWithoutALocalFolder) {
  RealHookFileOps ops;
  std::ostringstream err;
  clear_stale_webview_cache(std::nullopt, kVersion, kSevenFolders, ops, err);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace tarnel
