#include "common/workers.hpp"

#include <system_error>

namespace tor {

bool Workers::start(std::function<void(std::stop_token)> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Entry> finished;
  std::lock_guard<std::mutex> g(mutex_);
  if (stopped_) return false;
  // Join what has ended, so a long-running launcher keeps no list of dead threads.
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  try {
    threads_.push_back(Entry{std::jthread([fn = std::move(fn), done](std::stop_token st) {
                               fn(st);
                               done->store(true);
                             }),
                             done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;  // `finished` joins its threads here, each already past its last step
}

std::list<Workers::Entry> Workers::take_all() {
  std::lock_guard<std::mutex> g(mutex_);
  return std::move(threads_);
}

namespace {

void finish(std::list<std::jthread*>& threads, bool ask_stop) {
  for (auto* t : threads)
    if (ask_stop) t->request_stop();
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

void Workers::join() {
  for (;;) {
    auto all = take_all();
    if (all.empty()) return;
    std::list<std::jthread*> threads;
    for (auto& e : all) threads.push_back(&e.thread);
    finish(threads, false);
  }
}

void Workers::stop() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopped_ = true;
  }
  auto all = take_all();
  std::list<std::jthread*> threads;
  for (auto& e : all) threads.push_back(&e.thread);
  finish(threads, true);
}

size_t Workers::size() {
  std::lock_guard<std::mutex> g(mutex_);
  return threads_.size();
}

}  // namespace tor
