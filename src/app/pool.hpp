#pragma once
// A worker pool that grows on demand up to a limit and joins its threads when destroyed.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tor::app {

class Pool {
 public:
  explicit Pool(size_t max_threads) : max_(max_threads) {}
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // False when the pool is shutting down (the job is not run).
  bool submit(std::function<void()> job);
  // Stops taking jobs, runs what is queued, joins the threads.
  void shutdown();

 private:
  void worker();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t max_;
  bool stopping_ = false;
};

}  // namespace tor::app
