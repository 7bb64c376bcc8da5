// Where a window's page may go, what goes to the system's handlers, and the
// question a window puts to its page before it closes.
#include <gtest/gtest.h>

#include "core/window_policy.hpp"

namespace tarnel {
namespace {

using namespace std::chrono_literals;

// Only our own origin, written exactly as we serve it, its blobs and blank
// frames load inside a window.
TEST(Navigation, OnlyOurPagesTheirBlobsAndBlankFramesLoad) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"tarnel://localhost/index.html", true},
      {"tarnel://localhost/index.html#print-preview", true},
      {"tarnel://localhost/verifier.html?x=1", true},
      {"tarnel://localhost", true},
      {"tarnel://localhost/", true},
      {"tarnel://localhost?x", true},
      {"tarnel://localhost#top", true},
      {"blob:tarnel://localhost/5b1c", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      // Our scheme and host in other spellings are not our origin.
      {"TARNEL://localhost/index.html", false},
      {"tarnel://LOCALHOST/index.html", false},
      {"tarnel://localhost:8080/index.html", false},
      {"tarnel://user@localhost/index.html", false},
      {"tarnel://localhost@example.org/index.html", false},
      {"tarnel://localhost.evil/index.html", false},
      {"tarnel:/index.html", false},
      {" tarnel://localhost/", false},
      // Blobs of any other origin, or with no path.
      {"blob:tarnel://localhost", false},
      {"blob:tarnel://localhost.evil/5b1c", false},
      {"blob:https://example.org/5b1c", false},
      {"BLOB:tarnel://localhost/5b1c", false},
      // About pages other than the two blank ones, written exactly.
      {"about:blank#x", false},
      {"ABOUT:BLANK", false},
      {"about:config", false},
      // Everything else.
      {"https://example.org/", false},
      {"http://localhost/", false},
      {"data:text/html,<p>x</p>", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.ch", false},
      {"/index.html", false},
      {"index.html", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : rows) EXPECT_EQ(navigation_allowed(uri), allowed) << uri;
}

// Web, mail and telephone addresses, in any case of their scheme, may go to
// the system's handlers; nothing else does.
TEST(Navigation, OnlyWebMailAndTelephoneAddressesAreOpenedOutside) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"https://example.org/", true},
      {"http://example.org/", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"Http://example.org/", true},
      {"https://user:secret@example.org:8443/x", true},
      {"mailto:a@b.ch?subject=Fattura", true},
      {"MailTo:a@b.ch", true},
      {"tel:+41910000000", true},
      {"TEL:+41910000000", true},
      {"https:", true},  // the scheme decides; the opener checks the rest
      {"httpx://example.org/", false},
      {"http", false},
      {"https//example.org/", false},
      {"ftp://example.org/", false},
      {"sms:+41910000000", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"blob:https://example.org/5b1c", false},
      {"tarnel://localhost/index.html", false},
      {"//example.org/", false},
      {" https://example.org/", false},
      {"", false},
  };
  for (const auto& [uri, openable] : rows) EXPECT_EQ(externally_openable(uri), openable) << uri;
}

// The print windows (one document each, and the batch export) are drawn
// without compositing; every other window as WebKit chooses.
TEST(Drawing, OnlyThePrintWindowsWithoutCompositing) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"print-preview", true},
      {"print-preview-mj3k2x1a-1", true},
      {"print-preview-batch", true},
      {"main", false},
      {"print-previewer", false},
      {"xprint-preview-1", false},
      {"", false},
  };
  for (const auto& [label, without] : rows) EXPECT_EQ(draws_without_compositing(label), without) << label;
}

TEST(WindowPolicy, PaintsWithTheProcessorWithoutARenderNode) {
  const std::vector<std::pair<std::vector<std::string>, bool>> rows = {
      {{}, true},         // no graphics device at all (a container, a virtual display)
      {{"card0"}, true},  // a display device without a render node
      {{"by-path", "card0", "renderD128"}, false},
      {{"renderD129"}, false},
      {{"xrenderD128"}, true},
  };
  for (const auto& [names, processor] : rows) {
    EXPECT_EQ(paints_with_processor(names), processor) << names.size();
  }
}

TEST(Navigation, DecisionByKindAddressAndGesture) {
  using V = NavigationDecision::Verdict;
  const auto nav = NavigationKind::navigation, popup = NavigationKind::new_window, other = NavigationKind::other;
  struct Row {
    NavigationKind kind;
    std::string uri;
    bool gesture;
    V verdict;
    bool open_outside;
  };
  const std::vector<Row> rows = {
      {nav, "tarnel://localhost/index.html", false, V::load, false},
      {nav, "tarnel://localhost/index.html", true, V::load, false},
      {nav, "about:blank", false, V::load, false},
      {nav, "blob:tarnel://localhost/5b1c", true, V::load, false},
      // An outside address the user chose goes out; one a script chose does not.
      {nav, "https://example.org/", true, V::ignore, true},
      {nav, "https://example.org/", false, V::ignore, false},
      {nav, "MAILTO:a@b.ch", true, V::ignore, true},
      {nav, "javascript:alert(1)", true, V::ignore, false},
      {nav, "file:///etc/passwd", true, V::ignore, false},
      {nav, "data:text/html,x", true, V::ignore, false},
      {nav, "TARNEL://localhost/index.html", true, V::ignore, false},
      // A page gets no window of its own, not even for our own pages.
      {popup, "tarnel://localhost/index.html", true, V::ignore, false},
      {popup, "about:blank", false, V::ignore, false},
      {popup, "tel:+41910000000", true, V::ignore, true},
      {popup, "https://example.org/", false, V::ignore, false},
      // Responses and the like are the web view's own business.
      {other, "https://example.org/", true, V::pass, false},
      {other, "tarnel://localhost/index.html", false, V::pass, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.uri + (r.gesture ? " (user)" : " (script)") + " kind " + std::to_string(static_cast<int>(r.kind)));
    const NavigationDecision d = decide_navigation(r.kind, r.uri, r.gesture);
    EXPECT_EQ(d.verdict, r.verdict);
    EXPECT_EQ(d.open_outside, r.open_outside);
  }
}

// A window whose page holds its close requests, on a clock the test moves.
class CloseRequestTest : public ::testing::Test {
 protected:
  using Action = CloseRequest::Action;
  using Step = CloseRequest::Step;

  Step request_at(CloseRequest::Clock::duration at) { return close_.request(t0_ + at, next_id_); }
  Step expire_at(CloseRequest::Clock::duration at) { return close_.expire(t0_ + at); }
  void guard() { close_.set_guard(true); }

  CloseRequest close_;
  const CloseRequest::Clock::time_point t0_ = CloseRequest::Clock::time_point{} + 1h;
  long long ids_ = 40;
  std::function<long long()> next_id_ = [this] { return ++ids_; };
};

TEST_F(CloseRequestTest, AnUnguardedWindowClosesWithoutAsking) {
  EXPECT_EQ(request_at(0s).action, Action::close);
  EXPECT_EQ(ids_, 40) << "no question was numbered";
  EXPECT_EQ(close_.pending(), 0);
}

TEST_F(CloseRequestTest, AGuardedWindowAsksAndDoesWhatTheAnswerSays) {
  guard();
  const Step ask = request_at(0s);
  EXPECT_EQ(ask.action, Action::ask);
  EXPECT_EQ(ask.id, 41);
  EXPECT_EQ(ask.wait, CloseRequest::kAnswerTime);
  EXPECT_EQ(close_.pending(), 41);

  // Kept open: the question is over, and the next close asks anew.
  EXPECT_EQ(close_.answer(41, /*cancelled=*/true).action, Action::stay);
  EXPECT_EQ(close_.pending(), 0);
  EXPECT_EQ(expire_at(10s).action, Action::none) << "the first question's timer does nothing";
  const Step again = request_at(20s);
  EXPECT_EQ(again.action, Action::ask);
  EXPECT_EQ(again.id, 42);

  EXPECT_EQ(close_.answer(42, /*cancelled=*/false).action, Action::close);
  EXPECT_EQ(close_.pending(), 0);
  EXPECT_EQ(expire_at(30s).action, Action::none);
  EXPECT_EQ(request_at(31s).action, Action::none) << "a closed window asks nothing more";
}

TEST_F(CloseRequestTest, OnlyTheAnswerToTheWaitingQuestionCounts) {
  guard();
  request_at(0s);
  close_.answer(41, true);
  request_at(1s);  // question 42
  for (long long stale : {41LL, 0LL, 43LL, -42LL}) {
    EXPECT_EQ(close_.answer(stale, false).action, Action::none) << stale;
    EXPECT_EQ(close_.pending(), 42) << stale;
  }
  EXPECT_EQ(close_.answer(42, false).action, Action::close);
}

// One question at a time: a second close while the page thinks neither asks
// again nor gives the page more time.
TEST_F(CloseRequestTest, ASecondRequestWhileOneWaitsChangesNothing) {
  guard();
  request_at(0s);
  const Step second = request_at(3s);
  EXPECT_EQ(second.action, Action::none);
  EXPECT_EQ(ids_, 41);
  EXPECT_EQ(close_.pending(), 41);
  EXPECT_EQ(expire_at(CloseRequest::kAnswerTime).action, Action::close);
}

TEST_F(CloseRequestTest, APageThatDoesNotAnswerInTimeIsClosedAllTheSame) {
  guard();
  request_at(0s);
  // A timer that fires early is only set again, for the time that is left.
  const Step early = expire_at(CloseRequest::kAnswerTime - 1ms);
  EXPECT_EQ(early.action, Action::wait);
  EXPECT_EQ(early.wait, 1ms);
  EXPECT_EQ(close_.pending(), 41);
  EXPECT_EQ(close_.answer(41, true).action, Action::stay) << "an answer just in time still counts";

  request_at(10s);  // question 42
  EXPECT_EQ(expire_at(10s + CloseRequest::kAnswerTime).action, Action::close);
  EXPECT_EQ(close_.pending(), 0);
  // Too late: the answer and any other timer find the window closed.
  EXPECT_EQ(close_.answer(42, true).action, Action::none);
  EXPECT_EQ(expire_at(30s).action, Action::none);
}

// The guard is dropped while a question waits (the page stopped listening,
// or a new page began to load): the question still stands and times out, and
// the next close no longer asks.
TEST_F(CloseRequestTest, DroppingTheGuardLeavesTheWaitingQuestionStanding) {
  guard();
  request_at(0s);
  close_.set_guard(false);
  EXPECT_EQ(close_.pending(), 41);
  EXPECT_EQ(request_at(1s).action, Action::close);

  CloseRequest answered;
  answered.set_guard(true);
  answered.request(t0_, next_id_);  // question 42
  answered.set_guard(false);
  EXPECT_EQ(answered.answer(42, true).action, Action::stay);

  CloseRequest silent;
  silent.set_guard(true);
  silent.request(t0_, next_id_);
  silent.set_guard(false);
  EXPECT_EQ(silent.expire(t0_ + CloseRequest::kAnswerTime).action, Action::close);
}

// An answer when no question waits is taken as the answer to question 0: a
// page that says "close" then closes its window.
TEST_F(CloseRequestTest, AnAnswerToQuestionZeroWhileNoneWaitsIsTaken) {
  guard();
  EXPECT_EQ(close_.answer(0, true).action, Action::stay);
  EXPECT_EQ(close_.answer(7, false).action, Action::none);
  EXPECT_EQ(close_.answer(0, false).action, Action::close);
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(WebProcessEnded, TheMainWindowReloadsItsPageAPrintWindowCloses) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> recent;
  const auto t0 = Clock::now();
  for (const std::string url : {"tarnel://localhost/index.html", "tarnel://localhost/index.html#invoices",
                                "tarnel://localhost/index.html?restarted=web-process"}) {
    std::vector<Clock::time_point> fresh;
    const CrashStep step = after_web_process_ended("main", url, fresh, t0);
    EXPECT_EQ(step.action, CrashStep::Action::reload) << url;
    EXPECT_EQ(step.uri, "tarnel://localhost/index.html?restarted=web-process") << url;
  }
  for (const char* label : {"print-preview-1765790000000-3", "print-preview-batch"}) {
    EXPECT_EQ(after_web_process_ended(label, "tarnel://localhost/index.html", recent, t0).action,
              CrashStep::Action::close);
  }
  EXPECT_TRUE(recent.empty());
  // A page that ends again at once, time after time, is not loaded for ever;
  // once the crashes are far apart it is.
  for (int i = 0; i < kCrashLoopLimit; ++i) {
    EXPECT_EQ(
        after_web_process_ended("main", "tarnel://localhost/index.html", recent, t0 + std::chrono::seconds(i)).action,
        CrashStep::Action::reload);
  }
  EXPECT_EQ(
      after_web_process_ended("main", "tarnel://localhost/index.html", recent, t0 + std::chrono::seconds(4)).action,
      CrashStep::Action::give_up);
  EXPECT_EQ(after_web_process_ended("main", "tarnel://localhost/index.html", recent,
                                    t0 + kCrashLoopWindow + std::chrono::seconds(3))
                .action,
            CrashStep::Action::reload);
}

}  // namespace
}  // namespace tarnel
