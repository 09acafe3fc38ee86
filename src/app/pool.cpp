/*
 * Runs queued jobs on threads started on demand. submit and the workers share the queue and the
 * idle count under m_. shutdown sets stopping_, and the workers empty the queue before they
 * return.
 */
#include "app/pool.hpp"

#include <cstdio>
#include <exception>

namespace tor::app {

Pool::~Pool() { shutdown(); }

bool Pool::submit(std::function<void()> job) {
  std::unique_lock<std::mutex> lk(m_);
  if (stopping_) return false;
  jobs_.push_back(std::move(job));
  // A woken worker stays in idle_ until it claims its job, so the queue length matters: one idle
  // worker and two queued jobs start another thread.
  if (idle_ < jobs_.size() && threads_.size() < max_) {
    threads_.emplace_back([this] { worker(); });
  } else {
    cv_.notify_one();
  }
  return true;
}

void Pool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lk(m_);
    stopping_ = true;
    // Joined outside the lock, since workers need m_ to finish.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void Pool::worker() {
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping and nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[launcher] worker: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[launcher] worker: unknown failure\n");
    }
    lk.lock();
  }
}

}  // namespace tor::app
