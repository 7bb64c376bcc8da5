/*
 * Turns addresses, device names, crash times and close events into plain result values. The
 * address checks keep no state, and the navigation decision is built from them. The crash decision
 * keeps its history in the caller's vector, so the same vector must come back each time. A
 * CloseRequest remembers one open question and, once it has said to close, returns empty steps
 * from then on.
 */
#include "core/window_policy.hpp"

#include <string_view>

#include "core/assets.hpp"

namespace tarnel {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool navigation_allowed(const std::string& uri) {
  if (app_path_of(uri)) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  // The slash ends the origin, so a longer host name that merely begins with it does not match.
  return uri.rfind(std::string("blob:") + std::string(kAppOrigin) + "/", 0) == 0;
}

bool draws_without_compositing(const std::string& label) {
  return label == "print-preview" || label.rfind("print-preview-", 0) == 0;
}

bool paints_with_processor(const std::vector<std::string>& graphics_devices) {
  for (const std::string& name : graphics_devices) {
    if (name.rfind("renderD", 0) == 0) return false;
  }
  return true;
}

bool externally_openable(const std::string& uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    // Schemes are case-insensitive, so "HTTPS:" counts too; the colon in the prefix keeps "httpx:"
    // out.
    if (starts_with_ignoring_case(uri, scheme)) return true;
  }
  return false;
}

NavigationDecision decide_navigation(NavigationKind kind, const std::string& uri, bool user_gesture) {
  if (kind == NavigationKind::other) return {};
  if (kind == NavigationKind::navigation && navigation_allowed(uri)) return {NavigationDecision::Verdict::load, false};
  return {NavigationDecision::Verdict::ignore, user_gesture && externally_openable(uri)};
}

CrashStep after_web_process_ended(const std::string& label, const std::string& main_url,
                                  std::vector<std::chrono::steady_clock::time_point>& recent,
                                  std::chrono::steady_clock::time_point now) {
  if (label != "main") return {CrashStep::Action::close, {}};
  // With crashes at 0, 3 and 6 seconds, one at 9 finds three entries and gives up; one at 11 drops
  // the first, finds two and reloads.
  std::erase_if(recent, [now](auto t) { return now - t > kCrashLoopWindow; });
  if (static_cast<int>(recent.size()) >= kCrashLoopLimit) return {CrashStep::Action::give_up, {}};
  recent.push_back(now);
  // The old query goes, so repeated reloads do not pile up restart markers.
  const auto cut = main_url.find_first_of("?#");
  const std::string page = main_url.substr(0, cut);
  return {CrashStep::Action::reload, page + "?" + kRestartedQuery};
}

CloseRequest::Step CloseRequest::request(Clock::time_point now, const std::function<long long()>& next_id) {
  if (closed_) return {};
  if (!guarded_) {
    closed_ = true;
    return {Action::close};
  }
  if (pending_ != 0) return {};  // one question at a time
  // Must not be 0, which stands for no open question.
  pending_ = next_id();
  deadline_ = now + kAnswerTime;
  return {Action::ask, pending_, kAnswerTime};
}

CloseRequest::Step CloseRequest::answer(long long id, bool cancelled) {
  if (closed_ || id != pending_) return {};
  pending_ = 0;
  if (cancelled) return {Action::stay};
  closed_ = true;
  return {Action::close};
}

CloseRequest::Step CloseRequest::expire(Clock::time_point now) {
  if (closed_ || pending_ == 0) return {};
  // A timer that fires 3 seconds after the question gets the remaining 2 seconds to wait.
  if (now < deadline_) return {Action::wait, pending_, deadline_ - now};
  pending_ = 0;
  closed_ = true;
  return {Action::close};
}

}  // namespace tarnel
