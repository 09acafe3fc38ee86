#pragma once
// A dedicated thread that plays the UI thread's part when there is no native event loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tor::shell {

class UiLoop {
 public:
  UiLoop();
  ~UiLoop();
  void post(std::function<void()> fn);
  void run_and_wait(std::function<void()> fn);
  bool on_loop() const { return std::this_thread::get_id() == id_; }
  // Runs what is queued, then ends the thread.
  void stop();

 private:
  void loop();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace tor::shell
