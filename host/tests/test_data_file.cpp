// The vault's writes by request body: who may send one, which names it may
// write, and that the path stays in the data folder as through the bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/capabilities.hpp"
#include "core/utf8.hpp"
#include "services/data_file.hpp"
#include "services/fs_service.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

class DataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tarnel-data-file-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    data_ = (root_ / "data").string();
    fs::create_directories(data_);
    fs::create_directories(root_ / "out");
    // Links planted in the data folder under names a save would use.
    fs::create_symlink(root_ / "out" / "planted", data_ + "/vault.json.tmp-linkout1");
    fs::create_symlink("../out/planted-rel", data_ + "/vault.json.tmp-linkout2");
    fs::create_symlink("vault.json.tmp-inside00", data_ + "/vault.json.tmp-linkin00");
    vars_.folders = {{"APPDATA", data_}, {"HOME", (root_ / "home").string()}};
  }
  void TearDown() override { fs::remove_all(root_); }

  // A request as the main window's page sends it.
  static DataFileRequest from_page(std::string name) {
    DataFileRequest r;
    r.method = "POST";
    r.uri = "tarnel://localhost/data-file/" + name;
    r.window_label = "main";
    r.view_uri = "tarnel://localhost/index.html#invoices";
    r.content_type = std::string(kDataFileBodyType);
    r.door_key = kKey;
    return r;
  }
  // The key of the run, as the bridge's script sends it.
  static constexpr const char* kKey = "5f1e0c9a7b3d42e8a6c1f0b9d8e7a6c5";

  DataFileVerdict check(const DataFileRequest& r, const AllowList& list) const {
    return check_data_file_request(r, list, vars_, data_, kKey);
  }
  DataFileVerdict check(const DataFileRequest& r) const { return check(r, resolve_allow_list(default_capabilities())); }

  fs::path root_;
  std::string data_;
  ScopeVars vars_;
};

TEST_F(DataFile, TheVaultsTemporaryFilesFromTheMainWindow) {
  for (const char* name : {"vault.json.tmp-0a1b2c3d", "vault.json.bak.tmp-zzzzzzzz"}) {
    SCOPED_TRACE(name);
    const DataFileVerdict v = check(from_page(name));
    EXPECT_TRUE(v.ok()) << v.error;
    EXPECT_EQ(v.path, fs::canonical(data_).string() + "/" + name);
  }
  // The other large texts the page writes through a temporary file: the
  // damaged copies, the import-undo record and the disk backups.
  fs::create_directories(data_ + "/backups");
  for (const char* name :
       {"vault.corrupt.json.tmp-0a1b2c3d", "vault.divergente.json.tmp-0a1b2c3d", "_last_import_undo.json.tmp-0a1b2c3d",
        "backups/.tarnel-20261216-2117.tbk.tmp-0a1b2c3d", "backups/.Tarnel_copy-1.TBK.tmp-0a1b2c3d"}) {
    SCOPED_TRACE(name);
    const DataFileVerdict v = check(from_page(name));
    EXPECT_TRUE(v.ok()) << v.error;
    EXPECT_EQ(v.path, fs::canonical(data_).string() + "/" + name);
  }
  // The same origin said out loud, and a link that stays in the folder.
  DataFileRequest r = from_page("vault.json.tmp-0a1b2c3d");
  r.origin = "tarnel://localhost";
  EXPECT_TRUE(check(r).ok());
  EXPECT_TRUE(check(from_page("vault.json.tmp-linkin00")).ok());
}

TEST_F(DataFile, RefusesOtherSenders) {
  struct Case {
    const char* what;
    void (*change)(DataFileRequest&);
    int status;
  };
  const std::vector<Case> cases = {
      {"a print-preview window", [](DataFileRequest& r) { r.window_label = "print-preview"; }, 403},
      {"no window of ours", [](DataFileRequest& r) { r.window_label.reset(); }, 403},
      {"the main window showing another page", [](DataFileRequest& r) { r.view_uri = "https://example.com/"; }, 403},
      {"an opaque (sandboxed) frame", [](DataFileRequest& r) { r.origin = "null"; }, 403},
      // A document of an opaque origin may send no Origin at all: without
      // the key of the bridge's script it is no request of our page.
      {"an opaque frame without an Origin header", [](DataFileRequest& r) { r.door_key.reset(); }, 403},
      {"another key", [](DataFileRequest& r) { r.door_key = "5f1e0c9a7b3d42e8a6c1f0b9d8e7a6c4"; }, 403},
      {"an empty key", [](DataFileRequest& r) { r.door_key = ""; }, 403},
      {"a frame of another origin", [](DataFileRequest& r) { r.origin = "https://example.com"; }, 403},
      {"a lookalike origin", [](DataFileRequest& r) { r.origin = "tarnel://localhost.example"; }, 403},
      // Bodies WebKit cannot hand over (a Blob, a file in a form) come with
      // another type or none; their body is never asked for.
      {"a Blob without a type", [](DataFileRequest& r) { r.content_type.reset(); }, 415},
      {"a Blob with a lower-case text type", [](DataFileRequest& r) { r.content_type = "text/plain;charset=utf-8"; },
       415},
      {"a form with a file", [](DataFileRequest& r) { r.content_type = "multipart/form-data; boundary=x"; }, 415},
      {"search parameters",
       [](DataFileRequest& r) { r.content_type = "application/x-www-form-urlencoded;charset=UTF-8"; }, 415},
      {"a GET", [](DataFileRequest& r) { r.method = "GET"; }, 405},
      {"a PUT", [](DataFileRequest& r) { r.method = "PUT"; }, 405},
      {"an OPTIONS preflight", [](DataFileRequest& r) { r.method = "OPTIONS"; }, 405},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataFileRequest r = from_page("vault.json.tmp-0a1b2c3d");
    c.change(r);
    const DataFileVerdict v = check(r);
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.status, c.status);
    EXPECT_TRUE(v.path.empty());
  }
}

TEST_F(DataFile, OnlyTheVaultsNamesInsideTheDataFolder) {
  for (const std::string name :
       {"vault.json", "vault.json.bak", "vault.corrupt.json", "sync-debug.log", "backups/vault.json.tmp-0a1b2c3d",
        "../vault.json.tmp-0a1b2c3d", "..%2Fvault.json.tmp-0a1b2c3d", "vault.json.tmp-0a1b2c3d%00",
        "vault.json.tmp-0A1B2C3D", "vault.json.tmp-0a1b2c3", "vault.json.tmp-0a1b2c3d4", "", "vault.json.tmp-0a1b2c3d/",
        // A backup's temporary file only in the backups, named as they are.
        ".tarnel-20261216-2117.tbk.tmp-0a1b2c3d", "backups/tarnel-20261216-2117.tbk",
        "backups/tarnel-20261216-2117.tbk.tmp-0a1b2c3d", "backups/..tbk.tmp-0a1b2c3d",
        "backups/.%2E%2Fx.tbk.tmp-0a1b2c3d", "backups/.a b.tbk.tmp-0a1b2c3d", "backups/../.x.tbk.tmp-0a1b2c3d",
        "backups/sub/.x.tbk.tmp-0a1b2c3d", "other/.x.tbk.tmp-0a1b2c3d", "_last_import_undo.json",
        "vault.corrupt.json.tmp-0a1b",
        // Planted links out of the folder, absolute and relative.
        "vault.json.tmp-linkout1", "vault.json.tmp-linkout2"}) {
    SCOPED_TRACE(name);
    const DataFileVerdict v = check(from_page(name));
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.status, 403);
  }
  // A backups folder planted as a link out of the data folder.
  fs::create_symlink(root_ / "out", data_ + "/backups");
  EXPECT_EQ(check(from_page("backups/.tarnel-20261216-2117.tbk.tmp-0a1b2c3d")).status, 403);
  for (const char* tail : {"?x=1", "#x"}) {
    SCOPED_TRACE(tail);
    DataFileRequest r = from_page("vault.json.tmp-0a1b2c3d");
    r.uri += tail;
    EXPECT_FALSE(check(r).ok());
  }
  // Not this door at all: another origin, another path.
  EXPECT_FALSE(is_data_file_uri("tarnel://localhost.example/data-file/vault.json.tmp-0a1b2c3d"));
  EXPECT_FALSE(is_data_file_uri("tarnel://localhost/index.html"));
  EXPECT_TRUE(is_data_file_uri("tarnel://localhost/data-file/vault.json.tmp-0a1b2c3d"));
}

// A window that may not write the file through the bridge may not this way.
TEST_F(DataFile, FollowsTheAllowList) {
  CapabilitySet set = default_capabilities();
  for (auto& cap : set.capabilities) {
    for (auto& grant : cap.grants) std::erase(grant.commands, "fs.write_text_file");
  }
  const DataFileVerdict v = check(from_page("vault.json.tmp-0a1b2c3d"), resolve_allow_list(set));
  EXPECT_FALSE(v.ok());
  EXPECT_EQ(v.status, 403);
  EXPECT_NE(v.error.find("fs.write_text_file"), std::string::npos) << v.error;
}

// A file the user picked in the save dialog (a manual backup): only that
// path, only as the bridge would write it, and from our windows' page only.
TEST_F(DataFile, AFilePickedInTheSaveDialog) {
  fs::create_directories(root_ / "home" / "Documenti");
  const std::string home = fs::canonical(root_ / "home").string();
  const std::string file = home + "/Documenti/tarnel-backup 2026-12-17.json";
  PickedPaths picked;
  picked.add_file(file);
  picked.add_file(fs::canonical(data_).string() + "/vault.json");
  auto picked_request = [](const std::string& encoded_path) {
    DataFileRequest r = from_page(std::string(kPickedFileName));
    r.file_path = encoded_path;
    return r;
  };
  const std::string encoded = home + "/Documenti/tarnel-backup%202026-12-17.json";
  for (const char* label : {"main", "print-preview-42"}) {
    SCOPED_TRACE(label);
    DataFileRequest r = picked_request(encoded);
    r.window_label = label;
    const DataFileVerdict v =
        check_data_file_request(r, resolve_allow_list(default_capabilities()), vars_, data_, kKey, &picked);
    EXPECT_TRUE(v.ok()) << v.error;
    EXPECT_TRUE(v.picked);
    EXPECT_EQ(v.path, file);
  }
  struct Case {
    const char* what;
    std::function<void(DataFileRequest&)> change;
    int status;
  };
  const std::vector<Case> cases = {
      {"a file never picked", [&](DataFileRequest& r) { r.file_path = home + "/Documenti/other.json"; }, 403},
      {"outside the data folder and unpicked", [](DataFileRequest& r) { r.file_path = "/etc/passwd"; }, 403},
      {"the vault, even when picked", [&](DataFileRequest& r) { r.file_path = data_ + "/vault.json"; }, 403},
      {"climbing out of a picked folder",
       [&](DataFileRequest& r) { r.file_path = home + "/Documenti/..%2F..%2Fout%2Fplanted"; }, 403},
      {"no path", [](DataFileRequest& r) { r.file_path.reset(); }, 400},
      {"a relative path", [](DataFileRequest& r) { r.file_path = "Documenti%2Fx.json"; }, 400},
      {"a cut escape", [&](DataFileRequest& r) { r.file_path = home + "/x%2"; }, 400},
      {"a NUL", [&](DataFileRequest& r) { r.file_path = encoded + "%00.txt"; }, 400},
      {"a GET", [](DataFileRequest& r) { r.method = "GET"; }, 405},
      {"a Blob", [](DataFileRequest& r) { r.content_type = "text/plain;charset=utf-8"; }, 415},
      {"another key", [](DataFileRequest& r) { r.door_key = "5f1e0c9a7b3d42e8a6c1f0b9d8e7a6c4"; }, 403},
      {"another page", [](DataFileRequest& r) { r.view_uri = "https://example.com/"; }, 403},
      {"a window that is not ours", [](DataFileRequest& r) { r.window_label.reset(); }, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataFileRequest r = picked_request(encoded);
    c.change(r);
    const DataFileVerdict v =
        check_data_file_request(r, resolve_allow_list(default_capabilities()), vars_, data_, kKey, &picked);
    EXPECT_FALSE(v.ok());
    EXPECT_EQ(v.status, c.status);
    EXPECT_TRUE(v.path.empty());
  }
  // Without the save dialog's record nothing is picked.
  EXPECT_EQ(check(picked_request(encoded)).status, 403);
  // A window the allow-list does not let write the file.
  CapabilitySet set = default_capabilities();
  for (auto& cap : set.capabilities) {
    for (auto& grant : cap.grants) std::erase(grant.commands, "fs.write_text_file");
  }
  EXPECT_EQ(
      check_data_file_request(picked_request(encoded), resolve_allow_list(set), vars_, data_, kKey, &picked).status,
      403);
}

// The picked file is replaced whole, the user's alone when asked, and only
// with text.
TEST_F(DataFile, WritesAPickedFileAsTheBridgeDoes) {
  const std::string file = (root_ / "out" / "backup.json").string();
  {
    std::ofstream old(file);
    old << "an older and longer backup text";
  }
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(write_picked_file(file, "{\"città\":1}", true).ok);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"città\":1}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const BridgeReply bad = write_picked_file(file, std::string("\xC3\x28", 2), false);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("UTF-8"), std::string::npos) << bad.error;
}

TEST_F(DataFile, WritesTextDurablyAndRefusesInvalidUtf8) {
  const std::string path = data_ + "/vault.json.tmp-0a1b2c3d";
  const std::string text = "{\"name\":\"Zürich — Genève\"}";
  ASSERT_TRUE(write_data_file(path, text).ok);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  const BridgeReply bad = write_data_file(data_ + "/vault.json.tmp-ffffffff", std::string("\xff\xfe", 2));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("UTF-8"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_ + "/vault.json.tmp-ffffffff"));
  // A planted FIFO is no file, as for the bridge.
  ASSERT_EQ(::mkfifo((data_ + "/vault.json.tmp-fifo0000").c_str(), 0600), 0);
  EXPECT_FALSE(write_data_file(data_ + "/vault.json.tmp-fifo0000", "{}").ok);
}

// The check of the bodies and files, with a bad sequence at every place
// of an ASCII run (the check reads such runs eight bytes at a time).
TEST(Utf8, BadSequencesAnywhereInARun) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("{\"city\":\"Zürich — Genève 𝄞\"} and a longer tail of ASCII text"));
  for (const std::string bad :
       {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\xe2\x80", "\x80"}) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + bad;
      SCOPED_TRACE(testing::Message() << at << " " << testing::PrintToString(bad));
      EXPECT_FALSE(is_valid_utf8(text));
      EXPECT_FALSE(is_valid_utf8(text + std::string(17, 'z')));
      EXPECT_TRUE(is_valid_utf8(std::string(at, 'a') + "é" + std::string(17 - at, 'z')));
    }
  }
}

// The vault's reads: the same senders (a print window too, granted the read
// as it is through the bridge), only the two files the loader reads.
TEST_F(DataFile, ReadsOnlyTheVaultAndItsPreviousGenerationFromOurWindows) {
  const auto get = [](std::string name) {
    DataFileRequest r = from_page(std::move(name));
    r.method = "GET";
    return r;
  };
  for (const char* label : {"main", "print-preview", "print-preview-batch"}) {
    for (const char* name : {"vault.json", "vault.json.bak"}) {
      SCOPED_TRACE(std::string(label) + " " + name);
      DataFileRequest r = get(name);
      r.window_label = label;
      const DataFileVerdict v = check(r);
      EXPECT_TRUE(v.ok()) << v.error;
      EXPECT_EQ(v.path, fs::canonical(data_).string() + "/" + name);
    }
  }
  struct Case {
    const char* what;
    void (*change)(DataFileRequest&);
  };
  const std::vector<Case> senders = {
      {"a window the file is not granted to", [](DataFileRequest& r) { r.window_label = "settings"; }},
      {"no window of ours", [](DataFileRequest& r) { r.window_label.reset(); }},
      {"the main window showing another page", [](DataFileRequest& r) { r.view_uri = "https://example.com/"; }},
      {"an opaque (sandboxed) frame", [](DataFileRequest& r) { r.origin = "null"; }},
      {"a frame of another origin", [](DataFileRequest& r) { r.origin = "https://example.com"; }},
      {"a frame without the key", [](DataFileRequest& r) { r.door_key.reset(); }},
  };
  for (const auto& c : senders) {
    SCOPED_TRACE(c.what);
    DataFileRequest r = get("vault.json");
    c.change(r);
    const DataFileVerdict v = check(r);
    EXPECT_EQ(v.status, 403);
    EXPECT_TRUE(v.path.empty());
  }
  // A temporary file is written this way, never read.
  EXPECT_EQ(check(get("vault.json.tmp-0a1b2c3d")).status, 405);
  fs::create_symlink(root_ / "out" / "planted", data_ + "/vault.json");
  for (const std::string name : {"vault.corrupt.json", "vault.divergente.json", "sync-debug.log", "backups/vault.json",
                                 "../vault.json", "..%2Fvault.json", "vault%2Ejson", "vault.json%00", "VAULT.JSON",
                                 "vault.json/", "vault.json.bak.bak", "", "vault.json?x=1", "vault.json#x",
                                 // The link planted out of the folder.
                                 "vault.json"}) {
    SCOPED_TRACE(name);
    const DataFileVerdict v = check(get(name));
    EXPECT_EQ(v.status, 403);
    EXPECT_TRUE(v.path.empty());
  }
  // A window that may not read the file through the bridge may not this way.
  fs::remove(data_ + "/vault.json");
  CapabilitySet set = default_capabilities();
  for (auto& cap : set.capabilities) {
    for (auto& grant : cap.grants) std::erase(grant.commands, "fs.read_text_file");
  }
  const DataFileVerdict v = check(get("vault.json"), resolve_allow_list(set));
  EXPECT_EQ(v.status, 403);
  EXPECT_NE(v.error.find("fs.read_text_file"), std::string::npos) << v.error;
}

TEST_F(DataFile, ReadsTextAsTheBridgeDoes) {
  const std::string path = data_ + "/vault.json";
  const std::string text = "\xEF\xBB\xBF{\"name\":\"Zürich — Genève\"}";
  std::ofstream(path, std::ios::binary) << text;
  const BridgeReply read = read_data_file(path);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value.get<std::string>(), text);
  // The refusals carry the bridge's texts: a missing file, bytes that are
  // not UTF-8, a FIFO that is no file.
  const std::string missing = data_ + "/vault.json.bak";
  EXPECT_EQ(read_data_file(missing).error, read_text_file(missing).error);
  EXPECT_NE(read_data_file(missing).error.find("vault.json.bak"), std::string::npos);
  std::ofstream(path, std::ios::binary) << std::string("{\"a\":\"\xff\"}");
  EXPECT_NE(read_data_file(path).error.find("UTF-8"), std::string::npos);
  ASSERT_EQ(::mkfifo(missing.c_str(), 0600), 0);
  EXPECT_FALSE(read_data_file(missing).ok);
}

}  // namespace
}  // namespace tarnel
