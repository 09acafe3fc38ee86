#pragma once
// Threads that outlive the call that started them (watchers, tickers, delayed stops), owned by the
// subsystem whose state they touch. Each gets a stop token; stop() asks them all to end and joins
// them, so nothing runs on state that is being torn down.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tor {

// Sleeps for `d` unless a stop is requested first; false when it was.
template <class Rep, class Period>
bool sleep_for(std::stop_token stop, std::chrono::duration<Rep, Period> d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lk(m);
  return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
}

class Workers {
 public:
  Workers() = default;
  ~Workers() { stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs fn on a thread of its own. False when the workers are stopped or no thread can be made;
  // fn has not run then.
  bool start(std::function<void(std::stop_token)> fn);
  // Waits until every thread has ended by itself (threads started meanwhile included).
  void join();
  // Asks every thread to stop, joins them, and refuses later starts.
  void stop();
  // Threads not yet joined (finished ones are joined on the next start).
  size_t size();

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Entry> take_all();

  std::mutex mutex_;
  bool stopped_ = false;
  std::list<Entry> threads_;
};

}  // namespace tor
