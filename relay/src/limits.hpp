// What keeps one client from guessing account keys or taking the relay's
// memory: a budget of failed requests per client address, and a budget of
// memory for the large bodies being read at one time.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace relay {

// Failed and unknown-account requests per client address, as a bucket that
// holds `burst` attempts and regains one every `refill`. An address whose
// bucket is empty waits until one attempt is back.
class AttemptLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  AttemptLimiter(int burst, std::chrono::seconds refill, std::size_t max_addresses = 65536);

  // Whole seconds the address has to wait before its next request, 0 when
  // it may go on.
  int wait_seconds(const std::string& address, Clock::time_point now = Clock::now());

  // Counts one failed request; true when this one emptied the bucket.
  bool strike(const std::string& address, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double attempts;
    Clock::time_point at;
  };
  double refilled(const Bucket& b, Clock::time_point now) const;
  void make_room(Clock::time_point now);

  const double burst_;
  const double refill_seconds_;
  const std::size_t max_addresses_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// The bytes of request bodies read at one time. Small bodies (the polls)
// take nothing; a large one takes its length while it is read and handled,
// and is refused when the budget has no room for it.
class BodyBudget {
 public:
  BodyBudget(std::size_t total, std::size_t small);

  class Ticket {
   public:
    Ticket() = default;
    Ticket(BodyBudget* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
    Ticket(Ticket&& o) noexcept : owner_(o.owner_), bytes_(o.bytes_) { o.owner_ = nullptr; }
    Ticket& operator=(Ticket&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = o.owner_;
        bytes_ = o.bytes_;
        o.owner_ = nullptr;
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    ~Ticket() { release(); }

   private:
    void release();
    BodyBudget* owner_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // A ticket for a body of `bytes`, held while it is read and handled;
  // nothing when there is no room now.
  std::optional<Ticket> take(std::size_t bytes);

 private:
  void give_back(std::size_t bytes);

  const std::size_t small_;
  std::mutex mutex_;
  std::size_t left_;
};

}  // namespace relay
