#pragma once
// A stop request shared by a thread and its owner: the role of std::stop_token, kept here because
// not every standard library the launcher is built with has it (macOS's libc++ gained it late).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tor {

class StopToken {
 public:
  // A token no one can stop.
  StopToken() = default;

  bool stop_requested() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> g(state_->m);
    return state_->stopped;
  }
  // Sleeps for `d` unless a stop is requested first; false when it was.
  template <class Rep, class Period>
  bool sleep_for(std::chrono::duration<Rep, Period> d) const {
    if (!state_) {
      std::this_thread::sleep_for(d);
      return true;
    }
    std::unique_lock<std::mutex> lk(state_->m);
    return !state_->cv.wait_for(lk, d, [&] { return state_->stopped; });
  }

 private:
  friend class StopSource;
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
  };
  explicit StopToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

class StopSource {
 public:
  StopToken token() const { return StopToken(state_); }
  void request_stop() {
    {
      std::lock_guard<std::mutex> g(state_->m);
      state_->stopped = true;
    }
    state_->cv.notify_all();
  }

 private:
  std::shared_ptr<StopToken::State> state_ = std::make_shared<StopToken::State>();
};

}  // namespace tor
