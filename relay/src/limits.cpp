/*
 * Keeps two separate budgets, each behind its own mutex. The attempt buckets have no timer: a
 * refill is worked out from the time passed whenever a bucket is looked at. refilled and make_room
 * take no lock themselves and count on the caller holding it. Body bytes come back when a Ticket
 * is released, so the BodyBudget must outlive its tickets.
 */
#include "limits.hpp"

#include <algorithm>
#include <cmath>

namespace relay {

AttemptLimiter::AttemptLimiter(int burst, std::chrono::seconds refill, std::size_t max_addresses)
    : burst_(burst), refill_seconds_(static_cast<double>(refill.count())), max_addresses_(max_addresses) {}

double AttemptLimiter::refilled(const Bucket& b, Clock::time_point now) const {
  // With a refill of 30 seconds, 2 attempts left 45 seconds ago are now 3.5. `now` may precede
  // b.at when another thread got the lock first, hence the floor at zero.
  const double seconds = std::chrono::duration<double>(now - b.at).count();
  return std::min(burst_, b.attempts + std::max(0.0, seconds) / refill_seconds_);
}

int AttemptLimiter::wait_seconds(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) return 0;
  const double attempts = refilled(it->second, now);
  if (attempts >= 1.0) return 0;
  // Rounded up: 0.25 attempts at 30 seconds each wait 23 seconds, not 22.5.
  return std::max(1, static_cast<int>(std::ceil((1.0 - attempts) * refill_seconds_)));
}

bool AttemptLimiter::strike(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    make_room(now);
    it = buckets_.emplace(address, Bucket{burst_, now}).first;
  }
  Bucket& b = it->second;
  const double before = refilled(b, now);
  b.attempts = std::max(0.0, before - 1.0);
  b.at = now;
  // True only on the crossing: 1.4 to 0.4 reports, the next strike at 0.4 does not.
  return before >= 1.0 && b.attempts < 1.0;
}

// Addresses whose bucket is full again are forgotten; when the table is
// still full, the longest quiet one goes, so the table never grows past
// its bound.
void AttemptLimiter::make_room(Clock::time_point now) {
  if (buckets_.size() < max_addresses_) return;
  // Dropping a full bucket loses nothing, as an unknown address starts full.
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    it = refilled(it->second, now) >= burst_ ? buckets_.erase(it) : std::next(it);
  }
  if (buckets_.size() < max_addresses_) return;
  auto oldest = std::min_element(buckets_.begin(), buckets_.end(),
                                 [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
  buckets_.erase(oldest);
}

BodyBudget::BodyBudget(std::size_t total, std::size_t small) : small_(small), left_(total) {}

std::optional<BodyBudget::Ticket> BodyBudget::take(std::size_t bytes) {
  // This ticket has no owner, so its release gives nothing back.
  if (bytes <= small_) return std::optional<Ticket>(std::in_place);
  std::lock_guard lock(mutex_);
  if (bytes > left_) return std::nullopt;
  left_ -= bytes;
  return std::optional<Ticket>(std::in_place, this, bytes);
}

void BodyBudget::give_back(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  left_ += bytes;
}

void BodyBudget::Ticket::release() {
  if (owner_) owner_->give_back(bytes_);
  owner_ = nullptr;
}

}  // namespace relay
