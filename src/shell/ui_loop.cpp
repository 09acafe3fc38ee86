/*
 * Runs queued functions one at a time, in order, on one thread. Callers append under the mutex and
 * signal the condition variable; the loop takes the front entry and releases the mutex while it
 * runs, so a task may itself post.
 */
#include "shell/ui_loop.hpp"

#include <cstdio>
#include <exception>
#include <future>

namespace tor::shell {

UiLoop::UiLoop() {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  thread_ = std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    loop();
  });
  // Waits for the thread's id, so on_loop() is right before anyone can post, and `started`
  // outlives its use by the thread.
  id_ = id.get();
}

UiLoop::~UiLoop() { stop(); }

void UiLoop::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (stopping_) return;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void UiLoop::run_and_wait(std::function<void()> fn) {
  if (on_loop()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto f = done.get_future();
  {
    std::lock_guard<std::mutex> lk(m_);
    if (stopping_) return;
    // Capturing by reference holds because this frame waits until done is set, which happens even
    // when fn throws.
    queue_.push_back([&] {
      try {
        fn();
      } catch (...) {
      }
      done.set_value();
    });
  }
  cv_.notify_one();
  f.wait();
}

void UiLoop::stop() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && !on_loop()) thread_.join();
}

void UiLoop::loop() {
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
    // Reached with an empty queue only when stopping, so tasks queued earlier still run.
    if (queue_.empty()) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[launcher] ui loop: %s\n", e.what());
    }
    lk.lock();
  }
}

}  // namespace tor::shell
