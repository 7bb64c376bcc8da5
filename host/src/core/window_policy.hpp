// What a window lets its page do: where the page may go, which addresses go
// to the system's handlers instead, and how the window asks its page before
// it closes. Decisions only; the shell carries them out (loads, opens,
// ignores, closes, starts or stops a timer).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarnel {

// Addresses a page or its frames may move to inside a window: our own
// pages, blobs the page made, and blank frames.
bool navigation_allowed(const std::string& uri);

// Outside addresses the system's handlers may open: web, mail, telephone.
bool externally_openable(const std::string& uri);

// Whether a window's page is drawn without WebKit's compositing: the print
// windows, which lay out one document and copy it into a PDF. Composited
// drawing buys them nothing and, where the graphics are drawn in software,
// costs them time and about a third of their memory.
bool draws_without_compositing(const std::string& label);

// Whether the web engine paints its pages with the processor rather than
// through the graphics library, given the names in the folder of graphics
// devices (empty when there is none). Without a device's render node the
// library draws in software itself: slower than the engine's own painter,
// and its drawing threads crash the web process now and then (the window
// goes blank); its blur behind a dialog costs half a second a frame, so
// the windows draw their backdrops without it. With a render node, the
// engine paints on the graphics device.
bool paints_with_processor(const std::vector<std::string>& graphics_devices);

// What the web view asks about.
enum class NavigationKind {
  navigation,  // the page or one of its frames moves to an address
  new_window,  // the page wants a window of its own for an address
  other,       // anything else, such as a response: not the window's to decide
};

struct NavigationDecision {
  enum class Verdict {
    pass,    // the web view decides as it would without us
    load,    // the address loads in the window
    ignore,  // nothing loads
  };
  Verdict verdict = Verdict::pass;
  bool open_outside = false;  // the address goes to the system's handler
};

// Pages open no windows of their own, and an outside address goes to the
// system's handler only when the user chose it.
NavigationDecision decide_navigation(NavigationKind kind, const std::string& uri, bool user_gesture);

// What follows when a window's web process ends (a crash, the system
// killing it for memory): the main window loads its page again, with the
// query that makes the page say what happened; a print window is closed,
// its job failed, and the main window is told (the event below). A main
// window whose page ended again within `kCrashLoopWindow` of its last
// reload, `kCrashLoopLimit` times in a row, is left as it is: it says so
// rather than loading for ever.
struct CrashStep {
  enum class Action { reload, close, give_up } action = Action::reload;
  std::string uri;  // for reload
};
inline constexpr const char* kRestartedQuery = "restarted=web-process";
inline constexpr const char* kPrintWindowCrashedEvent = "tarnel-internal://print-window-crashed";
inline constexpr int kCrashLoopLimit = 3;
inline constexpr std::chrono::seconds kCrashLoopWindow{10};
CrashStep after_web_process_ended(const std::string& label, const std::string& main_url,
                                  std::vector<std::chrono::steady_clock::time_point>& recent,
                                  std::chrono::steady_clock::time_point now);

// The question a window puts to its page before it closes, while the page
// holds its close requests (its guard): one question at a time, matched to
// its answer by id. A page must answer within kAnswerTime, or the window
// closes all the same: a hung page never makes a window unclosable.
class CloseRequest {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kAnswerTime{5000};

  enum class Action {
    none,   // nothing to do
    close,  // close the window now
    ask,    // send the page question `id`, and call expire() after `wait`
    wait,   // too early: call expire() again after `wait`
    stay,   // the page keeps the window open: the timer is not needed
  };
  struct Step {
    Action action = Action::none;
    long long id = 0;
    Clock::duration wait{};
  };

  bool guarded() const { return guarded_; }
  void set_guard(bool on) { guarded_ = on; }
  // The id of the question that waits for its answer, 0 when none does.
  long long pending() const { return pending_; }

  // The window is to close (its close button, or a page asked for it).
  // `next_id` numbers a new question.
  Step request(Clock::time_point now, const std::function<long long()>& next_id);
  // The page's answer to question `id`.
  Step answer(long long id, bool cancelled);
  // The timer of the question has fired.
  Step expire(Clock::time_point now);

 private:
  bool guarded_ = false;
  bool closed_ = false;
  long long pending_ = 0;
  Clock::time_point deadline_{};
};

}  // namespace tarnel
