#pragma once
// A value shared between threads, with its own lock. The state of a subsystem is a few of these.
#include <mutex>
#include <utility>

namespace tor {

template <class T>
class Guarded {
 public:
  // A held lock on the slot; the value stays locked until this is destroyed or unlocked.
  class Locked {
   public:
    explicit Locked(Guarded& s) : lock_(s.mutex_), value_(&s.value_) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    void unlock() { lock_.unlock(); }
    bool owns_lock() const { return lock_.owns_lock(); }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked lock() { return Locked(*this); }
  T get() const {
    std::lock_guard<std::mutex> g(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard<std::mutex> g(mutex_);
    value_ = std::move(v);
  }
  // Returns the value and leaves the slot empty.
  T take() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tor
