// The secret service against a keyring of its own: a private session bus and
// a gnome-keyring-daemon on a temporary folder, so no real keyring is touched.
// GDBus keeps one session bus per process, so this program stays on the
// private bus once it has connected; the case without any bus runs in a
// child process.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "services/secret_service.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the secret service against a real keyring daemon and checks both its replies and what it
// leaves in the keyring. The fixture starts one private bus for the whole suite and, for each of
// its tests, a keyring daemon on a folder named after the test, so the test begins without a key.
// Calls go through a small helper that turns the reply callback into a future and counts replies.
// The results are then read back by independent means: a separate libsecret client lists the
// stored keys and libsodium opens the protected form. The bus must be up before a keyring starts,
// and one keyring must have left the bus before the next one takes its name.
constexpr std::string_view kPrefix = "tarnel-protected:v1:";
// Only the start of the message: libsecret's own text follows it, so the tests compare with
// starts_with.
constexpr const char* kUnavailable = "the desktop keyring is not available: ";
// The whole message, compared for equality; it is the same whichever way the data is bad.
constexpr const char* kCannotUnprotect = "the data cannot be unprotected";
constexpr const char* kKeyringPassword = "tarnel-test-password";

// The schema as another program (or a later Tarnel) would spell it to find
// the device key: written out here on purpose, not taken from the service.
const SecretSchema kExpectedSchema = {
    "com.brumhollow.tarnel.DeviceKey",
    SECRET_SCHEMA_NONE,
    {{"app", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Walks PATH entry by entry and returns the first executable match, or an empty string. The end is
// clamped to the length, so the last entry needs no colon after it: for "/a:/b" (length 5) the
// entries end at 2 and 5, and start then becomes 6, which ends the loop.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Starts a program with exactly the environment `env`; its standard input
// comes from `in_fd` and its output goes to `out_fd` and `err_fd` (-1:
// /dev/null). Pass descriptors opened with O_CLOEXEC, or the program holds
// the write end of its own input open. The program dies with this test
// program at the latest.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd, int out_fd,
            int err_fd) {
  // Both arrays are built before the fork. This process can have GDBus threads running, and a
  // child forked from such a process may not allocate: another thread could have held the
  // allocator's lock. The pointers refer to the caller's strings, which outlive the execve.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Taken before the fork, so the child can tell whether its parent is still the one that made it.
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after prctl. If it died between the fork and
  // that call, the child already has another parent and must end by itself.
  if (getppid() != parent) _exit(127);
  const int null_fd = open("/dev/null", O_RDWR);
  // dup2 leaves close-on-exec off on the copies, so descriptors 0 to 2 survive the execve while
  // the O_CLOEXEC originals close.
  dup2(in_fd >= 0 ? in_fd : null_fd, 0);
  dup2(out_fd >= 0 ? out_fd : null_fd, 1);
  dup2(err_fd >= 0 ? err_fd : null_fd, 2);
  execve(args[0], args.data(), envp.data());
  // Reached only when execve failed. _exit skips the exit handlers and the stdio buffers copied
  // from the test program, which would otherwise be run and written twice.
  _exit(127);
}

// Ends a child and waits for it, so no zombie stays behind. The guard matters because kill would
// take 0 as the whole process group and -1 as every process it may signal; setting the pid to -1
// makes a second stop do nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

// GDBus hands out one shared connection, and each call adds a reference that the caller must drop.
// A null result has already been recorded as a test failure.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    ADD_FAILURE() << "session bus: " << error->message;
    g_error_free(error);
  }
  return bus;
}

// Calls the keyring daemon directly; null when it does not answer.
GVariant* call_keyring(const char* method, GVariant* params) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return nullptr;
  // The call consumes the floating params. Errors are not asked for, so a missing daemon, a
  // refusal and the 2 second timeout all come back as null; otherwise the caller owns the result.
  GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                 "org.freedesktop.Secret.Service", method, params, nullptr,
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  return result;
}

// Asks the bus rather than the keyring, so it also works when no daemon is there to answer. A
// failed query counts as not owned.
bool secrets_name_owned() {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return false;
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (r == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

// One item as the keyring holds it; the secret is the stored text, not yet decoded from Base64.
struct StoredKey {
  std::string label;
  std::string secret;
};

// Every device key the keyring holds, found the way any client would.
std::vector<StoredKey> stored_keys() {
  std::vector<StoredKey> keys;
  GError* error = nullptr;
  ::SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return keys;
  }
  GHashTable* attrs = secret_attributes_build(&kExpectedSchema, "app", "com.brumhollow.tarnel", nullptr);
  // SECRET_SEARCH_ALL is what makes the counts in the tests meaningful: without it the search
  // returns at most one match, and a surplus key would go unseen. Loading the secrets here lets
  // secret_item_get_secret below return them without another request.
  GList* items =
      secret_service_search_sync(service, &kExpectedSchema, attrs,
                                 static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                 nullptr, &error);
  g_hash_table_unref(attrs);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    StoredKey key;
    gchar* label = secret_item_get_label(item);
    key.label = label;
    g_free(label);
    // An item whose secret was not loaded, such as a locked one, gives null here; the key is still
    // listed, with an empty secret.
    if (SecretValue* value = secret_item_get_secret(item)) {
      key.secret = secret_value_get_text(value) != nullptr ? secret_value_get_text(value) : "";
      secret_value_unref(value);
    }
    keys.push_back(std::move(key));
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return keys;
}

// Strict decoding: no characters are skipped and no end pointer is given, so stray characters,
// missing padding or trailing text make it fail, and the result is empty. The buffer is as long as
// the text, more than enough since four characters give at most three bytes, and is cut to the
// decoded length afterwards.
std::vector<unsigned char> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t n = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(n);
  return out;
}

// The encoded length counts the closing NUL, which pop_back removes: 3 bytes need a buffer of 5
// and give 4 characters.
std::string to_base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Calls the service and waits for its reply, counting replies so a second
// one shows up in the test's teardown.
class Caller {
 public:
  // Starts a call without waiting for it. The callback holds the promise, the flag and the reply
  // counter by shared pointer, so a reply that comes after the waiting side gave up still finds
  // them alive. A promise can be set only once, so the flag lets the first reply through and later
  // ones are merely counted.
  std::future<BridgeReply> send(HostService& service, std::string_view op, const json& args) {
    auto promise = std::make_shared<std::promise<BridgeReply>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto future = promise->get_future();
    ++*calls_;
    service.call(CallContext{"main"}, op, args, [replies = replies_, promise, answered](BridgeReply r) {
      ++*replies;
      if (!answered->exchange(true)) promise->set_value(std::move(r));
    });
    return future;
  }

  BridgeReply call(HostService& service, std::string_view op, const json& args) {
    return wait(send(service, op, args));
  }

  // A service that never replies becomes a recorded failure and a failed reply after 15 seconds,
  // instead of a test run that hangs.
  static BridgeReply wait(std::future<BridgeReply> future) {
    if (future.wait_for(15s) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      return BridgeReply::failure("no reply");
    }
    return future.get();
  }

  // The short pause gives a surplus reply time to arrive before the counters are compared.
  void expect_one_reply_per_call() const {
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(replies_->load(), calls_->load());
  }

 private:
  // Shared with the callbacks, so a late reply can still count after this object is gone.
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> replies_ = std::make_shared<std::atomic<int>>(0);
};

// The static members belong to the suite: the temporary root, the bus and the address to restore.
// The others belong to one test: its folder, its keyring daemon, the reply counter and a service.
class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // sodium_init returns 0 the first time and 1 when it has already run; only a negative value is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char templ[] = "/tmp/tarnel-secret-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    keyring_program_ = find_program("gnome-keyring-daemon");
    const std::string bus_program = find_program("dbus-daemon");
    ASSERT_FALSE(keyring_program_.empty()) << "gnome-keyring-daemon is missing (Debian package gnome-keyring)";
    ASSERT_FALSE(bus_program.empty()) << "dbus-daemon is missing (Debian package dbus)";

    // A session bus with no activatable services: the only Secret Service
    // on it is the daemon the test starts.
    const fs::path socket = root_ / "bus";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the bus daemon reads it.
    std::ofstream(root_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    bus_pid_ = spawn({bus_program, "--nofork", "--print-address=1", "--config-file=" + (root_ / "bus.conf").string()},
                     {"PATH=/usr/bin:/bin"}, -1, out[1], -1);
    // With this copy open, the read below would never see the end of the pipe if the daemon died
    // without printing an address.
    close(out[1]);
    // The address is printed once the bus accepts connections.
    std::string address;
    // Read up to the line break and not to the end of the pipe: the daemon keeps its output open
    // for as long as it runs.
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";

    // An unset variable is kept apart from an empty one, so that the teardown can unset it again.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    old_address_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    // Must come before the first use of the session bus in this program, because GDBus keeps the
    // connection it makes then.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // Set last: a failed assertion above leaves the function early, and the empty address then
    // stops each test in SetUp.
    address_ = address;
  }

  static void TearDownTestSuite() {
    // Closing the bus under a connection would end this program.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    stop(bus_pid_);
    if (old_address_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // With an error code, a folder that cannot be removed does not throw out of the teardown. The
    // root is still empty if mkdtemp failed.
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  void SetUp() override {
    ASSERT_FALSE(address_.empty()) << "no private session bus";
    folder_ = root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    start_keyring();
  }

  // GoogleTest runs this even after a failed SetUp; the pid is then still -1 or names a daemon
  // that has to be stopped.
  void TearDown() override {
    stop_keyring();
    caller_.expect_one_reply_per_call();
  }

  // A keyring daemon on this test's folder, its login keyring unlocked with
  // the password on its standard input.
  void start_keyring() {
    // After a restart these folders are already there and keep their contents, which is how the
    // stored key survives from one daemon to the next.
    fs::create_directories(folder_ / "home");
    fs::create_directories(folder_ / "data");
    fs::create_directories(folder_ / "run");
    fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    // Opened for appending, so the output of a restarted daemon follows that of the earlier one.
    const int log = open((folder_ / "keyring.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    keyring_pid_ =
        spawn({keyring_program_, "--foreground", "--unlock", "--components=secrets"},
              {"PATH=/usr/bin:/bin", "HOME=" + (folder_ / "home").string(),
               "XDG_DATA_HOME=" + (folder_ / "data").string(), "XDG_CONFIG_HOME=" + (folder_ / "home/.config").string(),
               "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + address_},
              in[0], log, log);
    close(in[0]);
    close(log);
    ASSERT_EQ(write(in[1], kKeyringPassword, strlen(kKeyringPassword)), static_cast<ssize_t>(strlen(kKeyringPassword)));
    // The password carries no line break; closing the pipe marks its end.
    close(in[1]);

    // Ready once the default collection (the unlocked login keyring) is
    // there; a daemon that ends before that has failed. On a loaded machine
    // the daemon can take many seconds to come up: the bound only keeps one
    // that hangs from holding the run.
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
      // Null means that the daemon does not answer yet, and the loop tries again.
      if (GVariant* r = call_keyring("ReadAlias", g_variant_new("(s)", "default"))) {
        const gchar* path = nullptr;
        // The & borrows the path from the reply, so it must be compared before the reply is
        // released.
        g_variant_get(r, "(&o)", &path);
        // The Secret Service answers "/" for an alias that names no collection.
        const bool ready = std::string_view(path) != "/";
        g_variant_unref(r);
        if (ready) return;
      }
      int status = 0;
      if (waitpid(keyring_pid_, &status, WNOHANG) == keyring_pid_) {
        // waitpid has already collected the process, so its number may be given to another one;
        // the teardown must not signal it.
        keyring_pid_ = -1;
        FAIL() << "gnome-keyring-daemon ended before its keyring was ready (status " << status << "); its output:\n"
               << keyring_log();
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "gnome-keyring-daemon did not come up in 120 s; its output:\n" << keyring_log();
  }

  std::string keyring_log() const {
    std::ifstream in(folder_ / "keyring.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The next daemon can only take the Secret Service's name once the bus has
  // seen this one go.
  void stop_keyring() {
    stop(keyring_pid_);
    // Running out of time is not reported here. A test that relies on the name being gone checks
    // that itself.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         secrets_name_owned() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
    }
  }

  // Keeps the test's folder, so the new daemon opens the same login keyring, unlocked again with
  // the same password.
  void restart_keyring() {
    stop_keyring();
    start_keyring();
  }

  BridgeReply call(HostService& service, std::string_view op, const json& args) {
    return caller_.call(service, op, args);
  }

  // Gives an empty string after a failure. The checks here do not stop the calling test, which
  // goes on with that empty string.
  std::string protect(HostService& service, const std::string& text) {
    auto r = call(service, "protect", {{"text", text}});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_string());
    return r.ok && r.value.is_string() ? r.value.get<std::string>() : std::string();
  }

  // Expects `data` to unprotect to `text`.
  void expect_unprotects(HostService& service, const std::string& data, const std::string& text) {
    // The assertion below leaves only this helper, not the test that called it.
    auto r = call(service, "unprotect", {{"data", data}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, json(text));
  }

  static inline fs::path root_;
  static inline std::string address_;
  static inline std::optional<std::string> old_address_;
  static inline std::string keyring_program_;
  static inline pid_t bus_pid_ = -1;

  fs::path folder_;
  pid_t keyring_pid_ = -1;
  Caller caller_;
  // Constructed with the fixture, before SetUp starts the daemon, so the tests rely on the service
  // reaching the keyring when it is called and not when it is made.
  SecretService service_;
};

TEST_F(SecretServiceTest, RoundTripsTexts) {
  // The text with a NUL inside needs its length spelled out (6 + 1 + 5 = 12), or it would end at
  // "before".
  const std::vector<std::string> texts = {
      "Grüezi mitenand: 12,50 CHF – Zürich ✓ 💶",
      R"({"wrapId":"0123456789abcdef0123456789abcdef","secret":"q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80="})",
      "",
      std::string("before\0after", 12),
      std::string(70000, 'x'),
  };
  for (const auto& text : texts) {
    const std::string data = protect(service_, text);
    ASSERT_TRUE(data.starts_with(kPrefix)) << data;
    // Looks for the start of the plain text in the output. The empty text has to be left out,
    // since an empty string is found in any string.
    if (text.size() > 4) {
      EXPECT_EQ(data.find(text.substr(0, 5)), std::string::npos);
    }
    expect_unprotects(service_, data, text);
  }
}

TEST_F(SecretServiceTest, EveryProtectTakesAFreshNonce) {
  const std::string text = "the same text";
  const std::string first = protect(service_, text);
  const std::string second = protect(service_, text);
  // The 24 nonce bytes fill exactly 32 Base64 characters (24 / 3 * 4), so the second comparison
  // covers the nonce and nothing of the tag. The first one alone would not show which part
  // differs.
  EXPECT_NE(first, second);
  // The first 32 Base64 characters are the nonce.
  EXPECT_NE(first.substr(0, kPrefix.size() + 32), second.substr(0, kPrefix.size() + 32));
  expect_unprotects(service_, first, text);
  expect_unprotects(service_, second, text);
}

// The stored key and the protected form are what they must be for any
// other reader: one Base64 key of 32 bytes under our schema and label, and
// nonce || secretbox under that key.
TEST_F(SecretServiceTest, KeepsOneDeviceKeyThatOpensTheProtectedForm) {
  const std::string text = "Brumhollow GmbH";
  const std::string data = protect(service_, text);
  // This call must reuse the key of the first one, which the count below checks.
  protect(service_, "a second text");

  const auto keys = stored_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].label, "Tarnel device key");
  const auto key = from_base64(keys[0].secret);
  ASSERT_EQ(key.size(), crypto_secretbox_KEYBYTES) << "secret: " << keys[0].secret.size() << " characters";

  const auto box = from_base64(std::string_view(data).substr(kPrefix.size()));
  // Here 24 bytes of nonce, 16 of tag and 15 of text make 55.
  ASSERT_EQ(box.size(), crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size());
  std::string opened(text.size(), '\0');
  ASSERT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()),
                                       box.data() + crypto_secretbox_NONCEBYTES,
                                       box.size() - crypto_secretbox_NONCEBYTES, box.data(), key.data()),
            0);
  EXPECT_EQ(opened, text);
}

TEST_F(SecretServiceTest, TheKeyOutlivesTheServiceObjectAndTheDaemon) {
  const std::string text = "{\"wrapId\":\"ab\"}";
  std::string data;
  {
    // Gone at the end of this block, so a key it held in memory cannot help the later services.
    SecretService earlier;
    data = protect(earlier, text);
  }
  SecretService later;
  expect_unprotects(later, data, text);

  restart_keyring();
  SecretService after_restart;
  expect_unprotects(after_restart, data, text);
  // A protect after the restart finds the key instead of replacing it.
  const std::string again = protect(after_restart, text);
  // This service has not been used before in this test, so it too must get the key from the
  // keyring.
  expect_unprotects(service_, data, text);
  expect_unprotects(service_, again, text);
  EXPECT_EQ(stored_keys().size(), 1u);
}

TEST_F(SecretServiceTest, UnprotectNeverCreatesAKey) {
  // Well-formed data under a key that this keyring never held.
  std::vector<unsigned char> key(crypto_secretbox_KEYBYTES);
  randombytes_buf(key.data(), key.size());
  const std::string text = "foreign";
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size());
  // The nonce fills the first 24 bytes; the tag and the ciphertext go behind it, in the layout the
  // service reads.
  randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(text.data()),
                        text.size(), box.data(), key.data());
  const std::string foreign = std::string(kPrefix) + to_base64(box);

  // Asked twice, because a key made by the first refused call would change the second one's error
  // to the general message.
  for (int i = 0; i < 2; ++i) {
    auto r = call(service_, "unprotect", {{"data", foreign}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no device key in the keyring");
    EXPECT_TRUE(r.value.is_null());
  }
  EXPECT_TRUE(stored_keys().empty());

  // With a key present the same data gets past the lookup and fails to open instead.
  protect(service_, "now a key exists");
  auto r = call(service_, "unprotect", {{"data", foreign}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kCannotUnprotect);
}

TEST_F(SecretServiceTest, RejectsDataItCannotUnprotect) {
  const std::string data = protect(service_, "Rechnung 26-001");
  ASSERT_FALSE(data.empty());
  const std::string body = data.substr(kPrefix.size());
  // Flips one bit of the decoded bytes and encodes them again, so the Base64 stays well formed and
  // only the authentication can refuse it. Bytes 0 to 23 are the nonce, 24 to 39 the tag, and the
  // text starts at 40; the cases below hit 3, 26 and 41.
  auto tampered = [&](std::size_t at) {
    auto box = from_base64(body);
    box[at] ^= 0x01;
    return std::string(kPrefix) + to_base64(box);
  };
  auto bytes = [&](std::size_t n) { return std::string(kPrefix) + to_base64(std::vector<unsigned char>(n, 7)); };
  // The 15 characters of text give 55 bytes, one more than a multiple of three, so the encoding
  // ends in two padding characters. A text of 17 characters would leave none, and this case would
  // then test nothing.
  std::string unpadded = data;
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, data) << "the test text must leave padding";

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no prefix", body},
      {"next version", "tarnel-protected:v2:" + body},
      {"upper-case prefix", "TARNEL-PROTECTED:V1:" + body},
      {"empty", ""},
      {"prefix only", std::string(kPrefix)},
      {"not Base64", std::string(kPrefix) + "%%%%not*base64%%%%"},
      {"missing padding", unpadded},
      {"trailing space", data + " "},
      {"inner line break", std::string(kPrefix) + body.substr(0, 8) + "\n" + body.substr(8)},
      {"too short", bytes(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES - 1)},
      {"nonce and tag only", bytes(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)},
      {"nonce changed", tampered(3)},
      {"tag changed", tampered(crypto_secretbox_NONCEBYTES + 2)},
      {"ciphertext changed", tampered(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 1)},
      {"cut short", std::string(kPrefix) + to_base64([&] {
                      auto box = from_base64(body);
                      // Dropped before encoding, so the Base64 remains valid and the shortened
                      // ciphertext itself is what gets refused.
                      box.pop_back();
                      return box;
                    }())},
  };
  for (const auto& [what, input] : cases) {
    auto r = call(service_, "unprotect", {{"data", input}});
    EXPECT_FALSE(r.ok) << what;
    EXPECT_EQ(r.error, kCannotUnprotect) << what;
    EXPECT_TRUE(r.value.is_null()) << what;
  }
  // The refused calls must not have replaced or harmed the key.
  expect_unprotects(service_, data, "Rechnung 26-001");
}

TEST_F(SecretServiceTest, RefusesMalformedArguments) {
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"protect", json::object(), "secret.protect needs a text \"text\""},
      {"protect", {{"text", 42}}, "secret.protect needs a text \"text\""},
      {"protect", {{"data", "x"}}, "secret.protect needs a text \"text\""},
      {"protect", nullptr, "secret.protect needs a text \"text\""},
      {"unprotect", {{"text", "x"}}, "secret.unprotect needs a text \"data\""},
      {"unprotect", {{"data", json::array()}}, "secret.unprotect needs a text \"data\""},
      {"encrypt", {{"text", "x"}}, "no such operation: secret.encrypt"},
  };
  for (const auto& [op, args, error] : cases) {
    auto r = call(service_, op, args);
    EXPECT_FALSE(r.ok) << op << " " << args;
    EXPECT_EQ(r.error, error);
  }
  // A refused protect must not leave a key behind either.
  EXPECT_TRUE(stored_keys().empty());
}

// A locked key is not an absent key: protect must not store a new one.
TEST_F(SecretServiceTest, ALockedKeyringFailsAndKeepsTheKey) {
  const std::string text = "locked away";
  const std::string data = protect(service_, text);

  // The Lock method takes one array of object paths: @o gives the type of the elements, and the
  // comma before the closing bracket makes a tuple of one.
  GVariant* r = call_keyring("Lock", g_variant_new_parsed("([@o '/org/freedesktop/secrets/collection/login'],)"));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);

  for (const auto& [op, args] :
       std::vector<std::pair<std::string, json>>{{"protect", {{"text", text}}}, {"unprotect", {{"data", data}}}}) {
    auto reply = call(service_, op, args);
    EXPECT_FALSE(reply.ok) << op;
    EXPECT_TRUE(reply.error.starts_with(kUnavailable)) << op << ": " << reply.error;
    EXPECT_TRUE(reply.value.is_null()) << op;
  }

  restart_keyring();  // unlocks the login keyring again
  expect_unprotects(service_, data, text);
  // A protect that took the locked key for a missing one and stored another would show up here as
  // a second key.
  EXPECT_EQ(stored_keys().size(), 1u);
}

TEST_F(SecretServiceTest, WithoutASecretServiceBothOperationsFail) {
  // Data that really opens, so the unprotect below can fail only for want of the keyring.
  const std::string data = protect(service_, "kept");
  stop_keyring();
  ASSERT_FALSE(secrets_name_owned());
  for (const auto& [op, args] :
       std::vector<std::pair<std::string, json>>{{"protect", {{"text", "new"}}}, {"unprotect", {{"data", data}}}}) {
    auto r = call(service_, op, args);
    EXPECT_FALSE(r.ok) << op;
    EXPECT_TRUE(r.error.starts_with(kUnavailable)) << op << ": " << r.error;
    EXPECT_GT(r.error.size(), strlen(kUnavailable)) << "libsecret's message is missing";
    EXPECT_TRUE(r.value.is_null()) << op;
  }
}

// Two windows that protect at once before any key exists must end up with
// one key, or the earlier text can no longer be unprotected.
TEST_F(SecretServiceTest, ConcurrentFirstProtectsShareOneKey) {
  std::vector<std::unique_ptr<SecretService>> services;
  std::vector<std::future<BridgeReply>> pending;
  // Eight separate service objects, so a lock inside one object would not be enough to pass. The
  // calls are all sent before any reply is awaited, which lets them overlap.
  for (int i = 0; i < 8; ++i) {
    services.push_back(std::make_unique<SecretService>());
    pending.push_back(caller_.send(*services.back(), "protect", {{"text", "window " + std::to_string(i)}}));
  }
  for (int i = 0; i < 8; ++i) {
    auto r = Caller::wait(std::move(pending[i]));
    ASSERT_TRUE(r.ok) << r.error;
    // All the texts are opened through one further service: a text protected under a key that was
    // then replaced would fail here.
    expect_unprotects(service_, r.value.get<std::string>(), "window " + std::to_string(i));
  }
  EXPECT_EQ(stored_keys().size(), 1u);
}

// Without any session bus (a headless login). Runs in a child process of
// its own: this program may already be connected to the private bus.
TEST(SecretServiceNoBusDeathTest, BothOperationsFail) {
  // This style starts the test program afresh for the child instead of going on from a fork, so
  // the child inherits neither a bus connection nor GDBus threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The 56 characters decode to 42 bytes, more than the 40 of nonce and tag, so the unprotect case
  // is not refused for its length before the keyring is asked.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnel-test-bus", 1);
        unsetenv("DISPLAY");
        SecretService service;
        Caller caller;
        bool all_failed = true;
        for (const auto& [op, args] : std::vector<std::pair<std::string, json>>{
                 {"protect", {{"text", "x"}}},
                 {"unprotect", {{"data", std::string(kPrefix) + std::string(56, 'A')}}}}) {
          auto r = caller.call(service, op, args);
          // The parent matches these lines against the pattern at the end, which also fixes the
          // order of the two operations.
          std::fprintf(stderr, "%s: %s\n", op.c_str(), r.error.c_str());
          // The verdict leaves the child as its exit code, 0 only if both calls failed in the
          // expected way.
          all_failed = all_failed && !r.ok && r.value.is_null() && r.error.starts_with(kUnavailable);
        }
        std::fflush(stderr);
        std::_Exit(all_failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "protect: the desktop keyring is not available: .*\n"
      "unprotect: the desktop keyring is not available: ");
}

}  // namespace
}  // namespace tarnel
