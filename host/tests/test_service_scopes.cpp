// The allow-list as the page meets it: each command the page uses, from each
// kind of window, with paths and addresses resolved by the real services
// (traversal and symlinks included) before the check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "core/bridge.hpp"
#include "core/fs_paths.hpp"
#include "services/event_service.hpp"
#include "services/fs_service.hpp"
#include "services/http_service.hpp"
#include "services/info_services.hpp"
#include "services/opener_service.hpp"
#include "services/process_service.hpp"
#include "services/secret_service.hpp"
#include "services/updater_service.hpp"
#include "services/window_service.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// A window host with no windows behind it. It knows the single label "main", and create_window
// hands back an empty string, so the window rows below test the permission check and never a real
// window.
class NoWindows : public WindowHost {
 public:
  // Answers before it returns: a test waiting on a promise for the reply would otherwise block for
  // good.
  void clear_local_storage(std::function<void(std::string)> done) override { done("no web views here"); }

 public:
  bool has_window(const std::string& label) const override { return label == "main"; }
  std::string create_window(const WindowRequest&) override { return {}; }
  void request_close(const std::string&) override {}
  void destroy_window(const std::string&) override {}
  void set_close_guard(const std::string&, bool) override {}
  void close_response(const std::string&, long long, bool) override {}
};

// Counts quits and relaunches instead of performing them, since a real quit would end the test
// run. The counters are also how a test sees that a command got past the check and reached the
// host.
class NoProcess : public ProcessControl {
 public:
  int quits = 0, relaunches = 0;
  void quit(int) override { ++quits; }
  void relaunch() override { ++relaunches; }
};

// ALLOW means only that the policy did not refuse. The operation may still fail for an ordinary
// reason, such as a file that is not there.
enum Verdict { ALLOW, REFUSE };

// One command as a window would send it: label is the window it comes from, and verdict is what
// the allow-list should say, not whether the operation works.
struct Row {
  const char* label;
  const char* command;
  json args;
  Verdict verdict;
};

// Builds a small home, a "usb" folder and an "etc" folder under one temporary root, then puts a
// Bridge with real services over them. The data folder is the scope under test, etc stands for
// everything outside it, and the links in the data folder try to lead from one to the other. Tests
// send commands through call() and afterwards look at the disk, the launcher and the process
// counters.
class ServiceScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart; the removal that follows clears what an aborted
    // run with the same id left, because create_symlink fails on an existing name.
    root_ = fs::temp_directory_path() / ("tarnel-scopes-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    home_ = (root_ / "home").string();
    data_ = home_ + "/.local/share/com.brumhollow.tarnel";
    fs::create_directories(data_ + "/backups");
    fs::create_directories(root_ / "usb" / "sub");
    fs::create_directories(root_ / "etc");
    std::ofstream(root_ / "etc" / "secret") << "x";
    fs::create_symlink(root_ / "etc", data_ + "/escape");  // a link out of every scope
    // Dangling links: to a new file outside (absolute and relative), through
    // a chain, into a missing folder outside, in a loop, and one that stays
    // inside the data folder.
    fs::create_symlink(root_ / "etc" / "planted", data_ + "/dangling");
    // Read from the data folder, the four ".." climb to share, .local, home and the root, so the
    // link means root/etc/planted-rel. Moving data_ to another depth means changing this count.
    fs::create_symlink("../../../../etc/planted-rel", data_ + "/dangling-rel");
    // chain-1 leads to chain-2, then to backups/chain-3, then to etc/planted-chain. The first two
    // hops stay inside the data folder, so a check that follows only one link would miss the exit.
    fs::create_symlink("chain-2", data_ + "/chain-1");
    fs::create_symlink("backups/chain-3", data_ + "/chain-2");
    fs::create_symlink(root_ / "etc" / "planted-chain", data_ + "/backups/chain-3");
    fs::create_symlink(root_ / "etc" / "no-folder", data_ + "/dangling-dir");
    fs::create_symlink("loop-2", data_ + "/loop-1");
    fs::create_symlink("loop-1", data_ + "/loop-2");
    // Resolves to vault-next.json in the data folder itself. It is the counterpart to the links
    // above: a dangling link is refused for where it leads, not for being one.
    fs::create_symlink("backups/../vault-next.json", data_ + "/dangling-inside");

    picked_ = std::make_shared<PickedPaths>();
    // A single picked file grants that file and not its neighbours: other.pdf in the same folder
    // is refused below. The folder "elsewhere" is not created here, so the row for this file tests
    // the permission, not the write.
    picked_->add_file((root_ / "elsewhere" / "Fattura 2026-001.pdf").string());
    // A picked folder grants writing directly inside it. The rows below expect its subfolder "sub"
    // to stay closed, and reading or removing there to be refused as well.
    picked_->add_folder((root_ / "usb").string());

    // Shared with the opener service, so the test can read what was launched while the bridge owns
    // the service.
    launcher_ = std::make_shared<RecordingLauncher>();
    std::vector<std::unique_ptr<HostService>> services;
    services.push_back(std::make_unique<ProcessService>(process_));
    services.push_back(std::make_unique<FsService>(data_));
    services.push_back(std::make_unique<OpenerService>(launcher_));
    services.push_back(std::make_unique<EventService>(std::make_shared<EventBus>(), [](const EventBus::Delivery&) {}));
    services.push_back(std::make_unique<WindowService>(windows_));
    ScopeVars vars;
    // HOME points into the temporary root, so home scopes are measured against the test's own
    // folders and not those of the user who runs it.
    vars.folders = {{"APPDATA", data_},
                    {"HOME", home_},
                    {"APPLOCALDATA", home_ + "/.local/state/com.brumhollow.tarnel"}};
    bridge_ = std::make_unique<Bridge>(resolve_allow_list(default_capabilities()), vars, std::move(services),
                                       CommandDispatcher{}, picked_);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the loops and
  // outward links do no harm here.
  void TearDown() override { fs::remove_all(root_); }

  // The reply, waiting for services that answer from the file thread.
  BridgeReply call(const Row& r) {
    // The callback may hold this local by reference because get() below keeps the function from
    // returning until the reply is set. The price is that a command which never replies hangs the
    // test.
    std::promise<BridgeReply> done;
    bridge_->handle(CallContext{r.label}, json{{"cmd", r.command}, {"args", r.args}},
                    [&done](BridgeReply reply) { done.set_value(std::move(reply)); });
    return done.get_future().get();
  }

  fs::path root_;
  std::string home_, data_;
  std::shared_ptr<PickedPaths> picked_;
  std::shared_ptr<RecordingLauncher> launcher_;
  NoWindows windows_;
  NoProcess process_;
  // Declared last and so destroyed first: the services it owns work with process_ and windows_,
  // which must outlive them.
  std::unique_ptr<Bridge> bridge_;
};

// Tells a refusal by the policy from an ordinary failure by the wording of the error. If one of
// these messages is reworded, REFUSE rows start to fail, but ALLOW rows would pass without
// noticing a refusal, so change the texts here together with those in the host.
bool refused_by_policy(const BridgeReply& r) {
  return !r.ok &&
         (r.error.find("is not allowed") != std::string::npos || r.error.find("may not reach") != std::string::npos ||
          r.error.find("'..'") != std::string::npos || r.error.find("must be relative") != std::string::npos ||
          r.error.find("too many symbolic links") != std::string::npos);
}

// Runs one table of commands for each window label and compares only the policy's answer. Rows run
// in order on the same disk: the write makes vault.json, the rename moves it to vault.json.bak,
// and the remove clears that away before the next label begins. The link row therefore finds its
// source already renamed, which still counts as ALLOW because the failure is not a refusal.
TEST_F(ServiceScopes, EachCommandFromEachWindow) {
  const std::string usb = (root_ / "usb").string();
  const std::string elsewhere = (root_ / "elsewhere").string();
  const std::string etc = (root_ / "etc").string();
  const json in_data = {{"path", "vault.json"}, {"baseDir", "AppData"}};
  // The main window and two forms of print preview label, one with numbers and one with a word, so
  // a label pattern that covers only one form shows up.
  const std::vector<const char*> labels = {"main", "print-preview-1765790000000-3", "print-preview-batch"};

  std::vector<Row> rows;
  for (const char* l : labels) {
    // Nested pairs such as {{"path", x}} become a JSON object, because each inner list has two
    // elements and starts with a string. Commands without arguments need json::object() spelled
    // out. A row without baseDir gives an absolute path; with baseDir the path is taken from that
    // folder, and an absolute one is refused.
    const std::vector<Row> per_window = {
        {l, "fs.write_text_file", {{"path", "vault.json"}, {"baseDir", "AppData"}, {"text", "{}"}}, ALLOW},
        {l, "fs.read_text_file", in_data, ALLOW},
        {l, "fs.exists", {{"path", "backups"}, {"baseDir", "AppData"}}, ALLOW},
        {l, "fs.mkdir", {{"path", ""}, {"baseDir", "AppData"}, {"recursive", true}}, ALLOW},
        {l, "fs.read_dir", {{"path", "backups"}, {"baseDir", "AppData"}}, ALLOW},
        {l, "fs.stat", in_data, ALLOW},
        {l,
         "fs.rename",
         {{"oldPath", "vault.json"},
          {"oldPathBaseDir", "AppData"},
          {"newPath", "vault.json.bak"},
          {"newPathBaseDir", "AppData"}},
         ALLOW},
        {l,
         "fs.rename",
         {{"oldPath", "vault.json.bak"}, {"oldPathBaseDir", "AppData"}, {"newPath", etc + "/x"}},
         REFUSE},
        {l,
         "fs.link",
         {{"oldPath", "vault.json"},
          {"oldPathBaseDir", "AppData"},
          {"newPath", "vault.json.bak"},
          {"newPathBaseDir", "AppData"}},
         ALLOW},
        {l, "fs.link", {{"oldPath", "vault.json"}, {"oldPathBaseDir", "AppData"}, {"newPath", etc + "/x"}}, REFUSE},
        {l, "fs.remove", {{"path", "vault.json.bak"}, {"baseDir", "AppData"}}, ALLOW},
        {l, "fs.read_text_file", {{"path", "../../../../../etc/passwd"}, {"baseDir", "AppData"}}, REFUSE},
        {l, "fs.read_text_file", {{"path", data_ + "/../x"}}, REFUSE},
        {l, "fs.read_text_file", {{"path", "/etc/passwd"}}, REFUSE},
        {l, "fs.read_text_file", {{"path", "/etc/passwd"}, {"baseDir", "AppData"}}, REFUSE},
        {l, "fs.read_text_file", {{"path", "escape/secret"}, {"baseDir", "AppData"}}, REFUSE},
        {l, "fs.write_text_file", {{"path", "escape/new"}, {"baseDir", "AppData"}, {"text", "x"}}, REFUSE},
        {l, "fs.write_text_file", {{"path", "dangling"}, {"baseDir", "AppData"}, {"text", "x"}}, REFUSE},
        {l, "fs.write_text_file", {{"path", "dangling-rel"}, {"baseDir", "AppData"}, {"text", "x"}}, REFUSE},
        {l, "fs.write_file", {{"path", data_ + "/chain-1"}, {"data", "JVBERg=="}}, REFUSE},
        {l, "fs.write_text_file", {{"path", "dangling-dir/new"}, {"baseDir", "AppData"}, {"text", "x"}}, REFUSE},
        {l, "fs.mkdir", {{"path", "dangling-dir"}, {"baseDir", "AppData"}, {"recursive", true}}, REFUSE},
        {l,
         "fs.rename",
         {{"oldPath", "vault.json"},
          {"oldPathBaseDir", "AppData"},
          {"newPath", "dangling"},
          {"newPathBaseDir", "AppData"}},
         REFUSE},
        {l, "fs.write_text_file", {{"path", "loop-1"}, {"baseDir", "AppData"}, {"text", "x"}}, REFUSE},
        {l, "fs.write_text_file", {{"path", "dangling-inside"}, {"baseDir", "AppData"}, {"text", "{}"}}, ALLOW},
        {l, "fs.write_file", {{"path", elsewhere + "/Fattura 2026-001.pdf"}, {"data", "JVBERg=="}}, ALLOW},
        {l, "fs.write_file", {{"path", elsewhere + "/other.pdf"}, {"data", "JVBERg=="}}, REFUSE},
        {l, "fs.write_file", {{"path", usb + "/F-2026-002.pdf"}, {"data", "JVBERg=="}}, ALLOW},
        {l, "fs.write_file", {{"path", usb + "/sub/F-2026-003.pdf"}, {"data", "JVBERg=="}}, REFUSE},
        {l, "fs.read_text_file", {{"path", usb + "/F-2026-002.pdf"}}, REFUSE},
        {l, "fs.remove", {{"path", usb + "/F-2026-002.pdf"}}, REFUSE},
        {l, "opener.open_url", {{"url", "https://www.estv.admin.ch/"}}, ALLOW},
        {l, "opener.open_url", {{"url", "MAILTO:info@example.ch"}}, ALLOW},
        {l, "opener.open_url", {{"url", "tel:+41910000000"}}, ALLOW},
        {l, "opener.open_url", {{"url", "file:///etc/passwd"}}, REFUSE},
        {l, "opener.open_url", {{"url", "javascript:alert(1)"}}, REFUSE},
        {l, "opener.open_url", {{"url", "smb://server/share"}}, REFUSE},
        {l, "opener.open_path", {{"path", home_ + "/.local"}}, ALLOW},
        {l, "opener.open_path", {{"path", home_ + "/../.."}}, REFUSE},
        {l, "opener.open_path", {{"path", etc}}, REFUSE},
        {l, "event.emit", {{"event", "tarnel://print-need-key"}, {"payload", nullptr}}, ALLOW},
        {l, "window.get_by_label", {{"label", "main"}}, ALLOW},
        {l, "process.relaunch", json::object(), std::string(l) == "main" ? ALLOW : REFUSE},
        {l, "process.exit", json::object(), std::string(l) == "main" ? ALLOW : REFUSE},
    };
    rows.insert(rows.end(), per_window.begin(), per_window.end());
  }
  // A window no capability names gets nothing.
  for (const char* cmd : {"fs.read_text_file", "opener.open_url", "event.emit", "window.create", "process.exit"}) {
    // One object carries the arguments of several commands, so the unknown label is what these
    // rows test, not a missing path or URL.
    rows.push_back(
        {"stranger",
         cmd,
         {{"path", "vault.json"}, {"baseDir", "AppData"}, {"url", "https://x.ch/"}, {"event", "x"}, {"label", "y"}},
         REFUSE});
  }

  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.label) + " " + r.command + " " + r.args.dump());
    const BridgeReply reply = call(r);
    // On failure an ALLOW row prints the refusal, and a REFUSE row prints either "allowed" or the
    // ordinary error that took the refusal's place.
    if (r.verdict == ALLOW) {
      EXPECT_FALSE(refused_by_policy(reply)) << reply.error;
    } else {
      EXPECT_TRUE(refused_by_policy(reply)) << (reply.ok ? "allowed" : reply.error);
    }
  }
  // Nothing refused reached the outside world.
  for (const auto& uri : launcher_->calls()) {
    // rfind(prefix, 0) == 0 tests for a prefix and is case-sensitive. The row with "MAILTO:"
    // therefore also requires that a launched address carries its scheme in lower case.
    EXPECT_TRUE(uri.rfind("https:", 0) == 0 || uri.rfind("mailto:", 0) == 0 || uri.rfind("tel:", 0) == 0 ||
                uri.rfind("file://" + home_, 0) == 0)
        << uri;
  }
  // A write to escape/new would have landed here. The replies alone do not prove that a refused
  // command left the disk untouched, so the targets are checked too.
  EXPECT_FALSE(fs::exists(root_ / "etc" / "new"));
  for (const char* planted : {"planted", "planted-rel", "planted-chain", "no-folder"}) {
    EXPECT_FALSE(fs::exists(root_ / "etc" / planted)) << planted;
  }
  // The allowed write through dangling-inside must create the link's target. This also shows that
  // the missing files above are missing because of the refusals, and not because writes do
  // nothing.
  EXPECT_TRUE(fs::is_regular_file(data_ + "/vault-next.json"));
  EXPECT_FALSE(fs::exists(root_ / "etc" / "x"));
  // Three labels send process.relaunch and only "main" may, so exactly one reaches the host.
  EXPECT_EQ(process_.relaunches, 1);
}

// Each command the capabilities grant to a service of this host is one that
// the service carries out: it keeps its grant, and the service answers it as
// an operation of its own (here with missing arguments), never as unknown.
TEST_F(ServiceScopes, EveryGrantedCommandIsImplemented) {
  std::vector<std::unique_ptr<HostService>> services;
  services.push_back(std::make_unique<ProcessService>(process_));
  services.push_back(std::make_unique<FsService>(data_));
  services.push_back(std::make_unique<OsService>(OsFacts{"h", "linux", "x86_64", "12"}));
  services.push_back(std::make_unique<OpenerService>(launcher_));
  services.push_back(std::make_unique<HttpService>());
  services.push_back(std::make_unique<AppService>("Tarnel", "1.0", "com.brumhollow.tarnel"));
  services.push_back(std::make_unique<PathService>(data_));
  services.push_back(std::make_unique<EventService>(std::make_shared<EventBus>(), [](const EventBus::Delivery&) {}));
  services.push_back(std::make_unique<WindowService>(windows_));
  services.push_back(std::make_unique<SecretService>());
  services.push_back(std::make_unique<UpdaterService>(UpdaterOptions{}, [](const EventBus::Delivery&) {}));
  std::map<std::string, HostService*, std::less<>> by_name;
  // The raw pointers are taken before the vector moves into the bridge. Moving a unique_ptr leaves
  // the service at its address, so they stay valid as long as the bridge lives.
  for (const auto& s : services) by_name[std::string(s->name())] = s.get();
  // Empty scope variables are enough: the bridge serves here as owner of the services and for its
  // allow-list, while the calls below go straight to each service.
  Bridge bridge(resolve_allow_list(default_capabilities()), ScopeVars{}, std::move(services), CommandDispatcher{});

  int checked = 0;
  for (const auto& [cmd, grants] : resolve_allow_list(default_capabilities()).commands) {
    SCOPED_TRACE(cmd);
    auto it = by_name.find(service_of(cmd));
    // A granted command with no service in the map must be one of the known exceptions, so a grant
    // with a misspelt service name fails here.
    if (it == by_name.end()) {
      // The program's own commands, and the shell's dialog and test services.
      EXPECT_TRUE(cmd == "is_store_build" || cmd.rfind("dialog.", 0) == 0 || cmd.rfind("test.", 0) == 0);
      continue;
    }
    EXPECT_TRUE(bridge.allow_list().commands.count(cmd));
    std::promise<BridgeReply> done;
    // "fs.read_dir" gives "read_dir", the form in which a service receives its operations.
    const std::string op = cmd.substr(cmd.find('.') + 1);
    it->second->call(CallContext{"main"}, op, json::object(), [&done](BridgeReply r) { done.set_value(std::move(r)); });
    const BridgeReply r = done.get_future().get();
    // Errors about missing arguments are expected and pass. The search is case-sensitive, so the
    // system's "No such file or directory" does not count as "no such".
    EXPECT_EQ(r.error.find("unknown"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("no such"), std::string::npos) << r.error;
    ++checked;
  }
  // Guards against a loop that skips nearly everything and passes without having tested much.
  EXPECT_GT(checked, 30);
}

// A FIFO, a device or a socket is no file: reading or writing one is refused
// at once, and the file thread is free for the next call (a save).
TEST(FsService, RefusesWhatIsNoRegularFileAtOnce) {
  const fs::path root = fs::temp_directory_path() / ("tarnel-fifo-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string fifo = (root / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FsService service(root.string());
  auto call = [&](const char* op, json args) {
    // Shared with the callback, because the test may stop waiting after its timeout while the
    // callback can still run later.
    auto done = std::make_shared<std::promise<BridgeReply>>();
    service.call(CallContext{"main"}, op, args, [done](BridgeReply r) { done->set_value(std::move(r)); });
    return done->get_future();
  };
  // Should a call hang after all, a writer and a reader set the thread free.
  auto release = [&] {
    // On Linux, opening a FIFO for reading and writing supplies both ends at once, which wakes an
    // open blocked on either side. O_NONBLOCK keeps this open from waiting itself.
    int w = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (w >= 0) ::close(w);
  };

  // Each entry would go wrong in its own way without the check: a FIFO blocks until the other end
  // opens, /dev/zero never reaches an end, and /dev/null takes a write and keeps nothing, so a
  // save would seem to succeed.
  const std::vector<std::pair<const char*, json>> refused = {
      {"read_text_file", {{"path", fifo}}},
      {"write_text_file", {{"path", fifo}, {"text", "x"}}},
      {"write_text_file", {{"path", fifo}, {"text", "x"}, {"append", true}}},
      {"write_file", {{"path", fifo}, {"data", "eA=="}}},
      {"read_text_file", {{"path", "/dev/zero"}}},
      {"write_text_file", {{"path", "/dev/null"}, {"text", "x"}}},
  };
  for (const auto& [op, args] : refused) {
    SCOPED_TRACE(std::string(op) + " " + args.dump());
    auto reply = call(op, args);
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Must come before FAIL(), which leaves the test at once and destroys the service on the way
      // out, possibly with a call still blocked.
      release();
      FAIL() << "the call did not return";
    }
    const BridgeReply r = reply.get();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
  }
  auto saved = call("write_text_file", {{"path", (root / "vault.json").string()}, {"text", "{}"}});
  ASSERT_EQ(saved.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(saved.get().ok);
  EXPECT_EQ(fs::file_size(root / "vault.json"), 2u);
  fs::remove_all(root);
}

// The flag says whether the path is relative to the base folder given last. An absolute path with
// the flag set and a relative one without it are both errors.
TEST(FsPaths, RefuseTraversalAndResolveLinks) {
  EXPECT_FALSE(resolve_page_path("a/../../b", true, "/d").ok());
  EXPECT_FALSE(resolve_page_path("/abs", true, "/d").ok());
  EXPECT_FALSE(resolve_page_path("rel", false, "/d").ok());
  // The explicit length keeps the NUL inside the string; built from the literal alone, it would
  // end after "a" and be a valid name.
  EXPECT_FALSE(resolve_page_path(std::string("a\0b", 3), true, "/d").ok());
  // An empty path means the base folder itself, and resolving does not need the folder to exist.
  EXPECT_EQ(resolve_page_path("", true, "/nonexistent-tarnel/d").path, "/nonexistent-tarnel/d");
  EXPECT_EQ(resolve_page_path("./a//b/", true, "/nonexistent-tarnel/d").path, "/nonexistent-tarnel/d/a/b");
}

// A link that points nowhere yet still names where a write would land: the
// resolved path is that place, whatever the link's form.
TEST(FsPaths, DanglingLinksResolveToTheirTargets) {
  const fs::path root = fs::temp_directory_path() / ("tarnel-links-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "d" / "sub");
  fs::create_directories(root / "out");
  // The expected paths are canonical because the temporary folder may itself be reached through a
  // link, while resolve_page_path gets the plain d and must return the real location.
  const std::string d = (root / "d").string(), out = (fs::canonical(root / "out")).string();
  const std::string real_d = fs::canonical(d).string();
  fs::create_symlink(out + "/x", d + "/abs");
  fs::create_symlink("../out/y", d + "/rel");
  fs::create_symlink("sub/../../out/z", d + "/dots");
  fs::create_symlink("abs", d + "/to-abs");
  // Each hop is read from the folder its link lies in: hop-1 leads to sub/hop, whose "../rel"
  // means d/rel, whose "../out/y" means out/y. Reading "../rel" from d instead would give a wrong
  // place.
  fs::create_symlink("sub/hop", d + "/hop-1");
  fs::create_symlink("../rel", d + "/sub/hop");
  fs::create_symlink(out + "/missing-dir", d + "/dir");
  fs::create_symlink("self", d + "/self");
  fs::create_symlink("sub", d + "/live");    // a link to a folder that exists
  fs::create_symlink(out, d + "/sub/exit");  // a live link out
  // ".." after a link climbs from the link's target, and after a missing
  // folder it may reach a live link: both end outside.
  fs::create_symlink("live/../sub/exit/w", d + "/through-live");
  // "nowhere" does not exist, so ".." after it returns to d; sub/exit then leads to out, giving
  // out/v.
  fs::create_symlink("nowhere/../sub/exit/v", d + "/through-missing");

  // Path as the page gives it, then where it must land. In "dir/a/b" the parts after the dangling
  // link are kept and appended to its target.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"abs", out + "/x"},
      {"rel", out + "/y"},
      {"dots", out + "/z"},
      {"to-abs", out + "/x"},
      {"hop-1", out + "/y"},
      {"dir/a/b", out + "/missing-dir/a/b"},
      {"live/new", real_d + "/sub/new"},
      {"through-live", out + "/w"},
      {"through-missing", out + "/v"},
      {"plain-new", real_d + "/plain-new"},
  };
  for (const auto& [rel, want] : rows) {
    const auto r = resolve_page_path(rel, true, d);
    EXPECT_TRUE(r.ok()) << rel << ": " << r.error;
    EXPECT_EQ(r.path, want) << rel;
  }
  // A link to itself must end in an error and not in endless following. refused_by_policy looks
  // for the same words.
  const auto loop = resolve_page_path("self", true, d);
  EXPECT_FALSE(loop.ok());
  EXPECT_NE(loop.error.find("too many symbolic links"), std::string::npos) << loop.error;
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnel
