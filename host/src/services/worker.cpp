#include "services/worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

class Pool {
 public:
  explicit Pool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
  }
  // The pool lives for the whole process; its threads are detached at exit.
  ~Pool() {
    for (auto& t : threads_) t.detach();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // A task answers its own errors; nothing may take the pool down.
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace

void run_on_worker(std::function<void()> task) {
  static Pool* pool = new Pool(4);
  pool->post(std::move(task));
}

void run_on_file_thread(std::function<void()> task) {
  static Pool* pool = new Pool(1);
  pool->post(std::move(task));
}

}  // namespace tarnel
