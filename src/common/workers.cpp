#include "common/workers.hpp"

#include <system_error>

namespace tor {

namespace {

void finish(std::list<std::thread*>& threads) {
  for (auto* t : threads) {
    if (!t->joinable()) continue;
    // A worker that ends its own owner cannot wait for itself.
    if (t->get_id() == std::this_thread::get_id())
      t->detach();
    else
      t->join();
  }
}

}  // namespace

bool Workers::start(std::function<void(StopToken)> fn) {
  std::list<Entry> finished;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (stopped_) return false;
    // Join what has ended, so a long-running launcher keeps no list of dead threads.
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), threads_, it);
      it = next;
    }
    Entry e;
    e.done = std::make_shared<std::atomic<bool>>(false);
    try {
      e.thread = std::thread([fn = std::move(fn), done = e.done, token = e.stop.token()] {
        fn(token);
        done->store(true);
      });
    } catch (const std::system_error&) {
      for (auto& f : finished) f.thread.join();
      return false;
    }
    threads_.push_back(std::move(e));
  }
  // Each of these is already past its last step.
  for (auto& f : finished) f.thread.join();
  return true;
}

std::list<Workers::Entry> Workers::take_all() {
  std::lock_guard<std::mutex> g(mutex_);
  return std::move(threads_);
}

void Workers::join() {
  for (;;) {
    auto all = take_all();
    if (all.empty()) return;
    std::list<std::thread*> threads;
    for (auto& e : all) threads.push_back(&e.thread);
    finish(threads);
  }
}

void Workers::stop() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopped_ = true;
  }
  auto all = take_all();
  std::list<std::thread*> threads;
  for (auto& e : all) {
    e.stop.request_stop();
    threads.push_back(&e.thread);
  }
  finish(threads);
}

size_t Workers::size() {
  std::lock_guard<std::mutex> g(mutex_);
  return threads_.size();
}

}  // namespace tor
