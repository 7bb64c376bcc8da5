/*
 * Checks how a bridge turns the text of a page's request into exactly one reply, and which frames
 * may speak to the host at all. The fixture puts an echoing service behind a bridge that runs on
 * the default capabilities; tests send JSON text under a window label, then look at the replies
 * and at how often the service was reached. The caller tests need no bridge: they hand frames and
 * relayed envelopes straight to the functions that judge and read them. Replies are inspected as
 * soon as the bridge returns, which works because the echoing service answers within the call.
 */
#include <gtest/gtest.h>

#include "core/bridge.hpp"

namespace tarnel {
namespace {

// A service that echoes its arguments; its scoped argument is "path".
class EchoService : public HostService {
 public:
  // Counts the calls that got past the checks, so a test can show that a refused request never
  // reached the service.
  int calls = 0;
  // Joined with an operation this makes commands such as "fs.exists", which the default
  // capabilities grant, so the tests run against the real grants.
  std::string_view name() const override { return "fs"; }
  // Deliberately a short list: the default capabilities also grant other "fs" commands, and those
  // are the ones the tests expect to be dropped.
  std::vector<std::string_view> operations() const override { return {"exists", "remove", "write_file"}; }
  // Returns the values the bridge holds against the scopes before call() runs. Bad arguments are
  // reported through `error`; the empty list returned beside it must not be taken for "nothing to
  // check".
  std::vector<std::string> scoped_args(std::string_view, const json& args, std::string& error) const override {
    if (!args.contains("path") || !args["path"].is_string()) {
      error = "path must be text";
      return {};
    }
    return {args["path"].get<std::string>()};
  }
  void call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) override {
    ++calls;
    // Throws before respond is used, so the one reply a test then sees must come from the bridge
    // itself.
    if (op == "remove") throw std::runtime_error("disk on fire");
    respond(BridgeReply::success({{"op", op}, {"window", ctx.window_label}, {"args", args}}));
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    auto svc = std::make_unique<EchoService>();
    // The pointer is taken before the service moves into the bridge, which owns it from then on;
    // it stays good as long as bridge_ lives.
    echo_ = svc.get();
    std::vector<std::unique_ptr<HostService>> services;
    services.push_back(std::move(svc));
    ScopeVars vars;
    // Only APPDATA has a path here, so "/data/vault.json" lies within the scopes and "/etc/passwd"
    // does not.
    vars.folders = {{"APPDATA", "/data"}};
    bridge_ = std::make_unique<Bridge>(resolve_allow_list(default_capabilities()), vars, std::move(services),
                                       CommandDispatcher{});
  }

  // Collects replies in a vector so that a missing or a doubled answer shows as a size other than
  // 1. The callback refers to a local variable, so a service used with this helper must answer
  // before handle_text returns; a later answer would write to a vector that is gone.
  std::vector<BridgeReply> send(const std::string& label, const std::string& text) {
    std::vector<BridgeReply> replies;
    bridge_->handle_text(CallContext{label}, text, [&](BridgeReply r) { replies.push_back(std::move(r)); });
    return replies;
  }

  EchoService* echo_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(BridgeTest, IsStoreBuildAnswersFalse) {
  // Arguments may be left out, empty or null; all three forms count as a call without arguments.
  for (const char* req : {R"({"cmd":"is_store_build"})", R"({"cmd":"is_store_build","args":{}})",
                          R"({"cmd":"is_store_build","args":null})"}) {
    auto r = send("main", req);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_EQ(r[0].value, json(false));
  }
  auto r = send("print-preview-1-1", R"({"cmd":"is_store_build"})");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].value, json(false));
}

// The program's own commands are denied by default like any service's: only
// the windows the capabilities name may call them.
TEST_F(BridgeTest, IsStoreBuildPassesTheAllowList) {
  // "main2" begins with a granted label but is not one: labels are matched whole, not by their
  // beginning.
  for (const char* label : {"stranger", "", "main2", "automation-1"}) {
    auto r = send(label, R"({"cmd":"is_store_build"})");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ok) << label;
    EXPECT_NE(r[0].error.find("not allowed"), std::string::npos) << r[0].error;
  }
  // Takes the command out of each grant, so that even the main window, which normally may call it,
  // has to be refused.
  CapabilitySet without = default_capabilities();
  for (auto& cap : without.capabilities) {
    for (auto& g : cap.grants) std::erase(g.commands, "is_store_build");
  }
  Bridge bare(resolve_allow_list(without), ScopeVars{}, {}, CommandDispatcher{});
  // The expectations inside the callback would pass unnoticed if it never ran, so the flag proves
  // that an answer came.
  bool answered = false;
  bare.handle_text(CallContext{"main"}, R"({"cmd":"is_store_build"})", [&](BridgeReply r) {
    answered = true;
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not allowed"), std::string::npos) << r.error;
  });
  EXPECT_TRUE(answered);
}

// Grants for commands no service offers are gone from the list in force, and
// calling one is calling an unknown command.
TEST_F(BridgeTest, GrantsForCommandsNobodyOffersAreDropped) {
  std::vector<std::string> left;
  for (const auto& [cmd, grants] : bridge_->allow_list().commands) left.push_back(cmd);
  // The vector is compared in order, and the commands come out of the list sorted by name.
  EXPECT_EQ(left, (std::vector<std::string>{"fs.exists", "fs.remove", "fs.write_file", "is_store_build"}));
  EXPECT_EQ(bridge_->allow_list().picked_writes, std::vector<std::string>{"fs.write_file"});
  // The main window is granted this command by default and the path is in scope, so the refusal
  // can only come from the service not offering the operation.
  auto r = send("main", R"({"cmd":"fs.read_text_file","args":{"path":"/data/vault.json"}})");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].error, "no such command: fs.read_text_file");
  EXPECT_EQ(echo_->calls, 0);
}

TEST_F(BridgeTest, EveryOtherCommandIsUnknown) {
  // Names must match to the letter: one cut short, one in capitals and one with a trailing space
  // are all unknown. "updater.check" is granted to the main window by default, but no service here
  // offers it. The error repeats the name exactly as it was sent.
  for (const char* cmd : {"is_store_buil", "IS_STORE_BUILD", "is_store_build ", "updater.check", "x.y", ""}) {
    auto r = send("main", json{{"cmd", cmd}}.dump());
    ASSERT_EQ(r.size(), 1u) << cmd;
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(r[0].error, std::string("no such command: ") + cmd);
  }
}

TEST_F(BridgeTest, MalformedRequestsStillGetOneReply) {
  // In turn: no text, text that is not JSON, JSON that is not an object, a missing command, a
  // command that is not text, and arguments given as a list. All get the same fixed message.
  for (const char* req :
       {"", "not json", "[]", "42", R"({"args":{}})", R"({"cmd":7})", R"({"cmd":"is_store_build","args":[1]})"}) {
    auto r = send("main", req);
    ASSERT_EQ(r.size(), 1u) << req;
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(r[0].error, "malformed bridge request");
  }
}

TEST_F(BridgeTest, ServiceCallsPassTheAllowListFirst) {
  auto ok = send("print-preview-batch", R"({"cmd":"fs.exists","args":{"path":"/data/vault.json"}})");
  ASSERT_EQ(ok.size(), 1u);
  ASSERT_TRUE(ok[0].ok) << ok[0].error;
  EXPECT_EQ(ok[0].value["window"], "print-preview-batch");
  EXPECT_EQ(ok[0].value["op"], "exists");

  // One row for each reason to refuse: a path outside the scopes, a window without a grant, an
  // operation the service does not offer, and an argument that scoped_args rejects.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"main", R"({"cmd":"fs.exists","args":{"path":"/etc/passwd"}})"},
      {"stranger", R"({"cmd":"fs.exists","args":{"path":"/data/vault.json"}})"},
      {"main", R"({"cmd":"fs.truncate","args":{"path":"/data/vault.json"}})"},
      {"main", R"({"cmd":"fs.exists","args":{"path":5}})"},
  };
  for (const auto& [label, req] : refused) {
    auto r = send(label, req);
    ASSERT_EQ(r.size(), 1u) << req;
    EXPECT_FALSE(r[0].ok) << req;
  }
  // The single call is the permitted one at the top; none of the four refused requests got
  // through.
  EXPECT_EQ(echo_->calls, 1);
}

// Only the main frame of the app's own pages speaks to the host.
TEST(CallerFrame, OnlyTheMainFrameOfOurPagesIsAnswered) {
  const std::string page = "tarnel://localhost/index.html";
  struct Row {
    CallerFrame frame;
    bool answered;
  };
  const std::vector<Row> rows = {
      {{true, "tarnel://localhost", page, page}, true},
      {{true, "tarnel://localhost", page + "#print-preview", page + "#print-preview"}, true},
      {{true, "tarnel://localhost", "tarnel://localhost/verifier.html", "tarnel://localhost/verifier.html"}, true},
      // Frames inside the page: same origin, srcdoc, sandboxed (opaque).
      {{false, "tarnel://localhost", page, page}, false},
      {{false, "tarnel://localhost", "about:srcdoc", page}, false},
      {{false, "tarnel://localhost", "about:blank", page}, false},
      {{false, "null", "", page}, false},
      // The main frame showing anything but our pages.
      {{true, "null", "about:srcdoc", page}, false},
      {{true, "tarnel://localhost", "blob:tarnel://localhost/5b1c", "blob:tarnel://localhost/5b1c"}, false},
      {{true, "https://example.org", "https://example.org/", "https://example.org/"}, false},
      {{true, "tarnel://localhost.evil", "tarnel://localhost.evil/index.html", page}, false},
      {{true, "tarnel://localhost", page, "https://example.org/"}, false},
      {{true, "tarnel://localhost", page, ""}, false},
      {{true, "", page, page}, false},
      {{true, "tarnel://localhost", "", page}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE((r.frame.main_frame ? "main " : "sub ") + r.frame.origin + " " + r.frame.url + " in " +
                 r.frame.view_uri);
    // An empty string means the caller is accepted; otherwise the text says why it was refused.
    const std::string refusal = refuse_caller(r.frame);
    EXPECT_EQ(refusal.empty(), r.answered) << refusal;
  }
}

// The relay's envelope, read as the host trusts it: what is missing or of
// another type counts against the caller.
TEST(CallerFrame, TheRelayedEnvelopeIsReadStrictly) {
  const std::string page = "tarnel://localhost/index.html";
  // A bare member without braces, to be spliced in behind the frame when a row builds its
  // envelope.
  const std::string request = R"("request":{"cmd":"fs.exists","args":{"path":"/x"}})";
  struct Row {
    std::string envelope;
    std::string view_uri;
    bool answered;
  };
  // The first row is the good envelope, and most others change one thing in it. The values "true"
  // and 1 for "main" are there because a lenient reader would convert them; only a real boolean
  // true counts.
  const std::vector<Row> rows = {
      {R"({"frame":{"main":true,"origin":"tarnel://localhost","url":")" + page + R"("},)" + request + "}", page, true},
      // A frame inside the page, or one that does not say it is the main one.
      {R"({"frame":{"main":false,"origin":"tarnel://localhost","url":")" + page + R"("},)" + request + "}", page,
       false},
      {R"({"frame":{"main":"true","origin":"tarnel://localhost","url":")" + page + R"("},)" + request + "}", page,
       false},
      {R"({"frame":{"main":1,"origin":"tarnel://localhost","url":")" + page + R"("},)" + request + "}", page, false},
      {R"({"frame":{"origin":"tarnel://localhost","url":")" + page + R"("},)" + request + "}", page, false},
      // Another origin, an opaque one, or none.
      {R"({"frame":{"main":true,"origin":"https://example.org","url":")" + page + R"("},)" + request + "}", page,
       false},
      {R"({"frame":{"main":true,"origin":"null","url":")" + page + R"("},)" + request + "}", page, false},
      {R"({"frame":{"main":true,"url":")" + page + R"("},)" + request + "}", page, false},
      {R"({"frame":{"main":true,"origin":["tarnel://localhost"],"url":")" + page + R"("},)" + request + "}", page,
       false},
      // No address, or a window that shows something else.
      {R"({"frame":{"main":true,"origin":"tarnel://localhost"},)" + request + "}", page, false},
      {R"({"frame":{"main":true,"origin":"tarnel://localhost","url":")" + page + R"("},)" + request + "}",
       "https://example.org/", false},
      {R"({"frame":{"main":true,"origin":"tarnel://localhost","url":")" + page + R"("},)" + request + "}", "", false},
      // No frame, or no envelope at all.
      {"{" + request + "}", page, false},
      {R"({"frame":[true,"tarnel://localhost"],)" + request + "}", page, false},
      {R"([{"frame":{"main":true,"origin":"tarnel://localhost"}}])", page, false},
      {"{\"frame\":", page, false},
      {"", page, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.envelope + " in " + r.view_uri);
    const RelayedRequest relayed = read_relayed_request(r.envelope, r.view_uri);
    // The window's address comes from the host's own argument, not from the envelope, so it is
    // kept even when the envelope cannot be parsed.
    EXPECT_EQ(relayed.caller.view_uri, r.view_uri);
    EXPECT_EQ(refuse_caller(relayed.caller).empty(), r.answered);
  }
  const RelayedRequest good = read_relayed_request(rows[0].envelope, page);
  EXPECT_EQ(good.request, json::parse(R"({"cmd":"fs.exists","args":{"path":"/x"}})"));
  // Without a request member, or with an envelope that is not an object, the request stays null
  // instead of raising an error.
  EXPECT_TRUE(read_relayed_request(R"({"frame":{}})", page).request.is_null());
  EXPECT_TRUE(read_relayed_request("[1]", page).request.is_null());
}

TEST_F(BridgeTest, AThrowingServiceAnswersWithAnError) {
  // The path is in scope, so the call passes the allow list and the failure happens inside the
  // service.
  auto r = send("main", R"({"cmd":"fs.remove","args":{"path":"/data/x"}})");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].ok);
  EXPECT_EQ(r[0].error, "host error: disk on fire");
}

}  // namespace
}  // namespace tarnel
