#pragma once
// Threads that outlive the call that started them (watchers, tickers, delayed stops), owned by the
// subsystem whose state they touch. Each gets a stop token; stop() asks them all to end and joins
// them, so nothing runs on state that is being torn down.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "common/stop.hpp"

namespace tor {

class Workers {
 public:
  Workers() = default;
  ~Workers() { stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs fn on a thread of its own. False when the workers are stopped or no thread can be made;
  // fn has not run then.
  bool start(std::function<void(StopToken)> fn);
  // Waits until every thread has ended by itself (threads started meanwhile included).
  void join();
  // Asks every thread to stop, joins them, and refuses later starts.
  void stop();
  // Threads not yet joined (finished ones are joined on the next start).
  size_t size();

 private:
  struct Entry {
    std::thread thread;
    StopSource stop;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Entry> take_all();

  std::mutex mutex_;
  bool stopped_ = false;
  std::list<Entry> threads_;
};

}  // namespace tor
