#pragma once
// The application state shared by every command and background thread: independent slots, each
// behind its own mutex. The only nestings allowed are game_job before debug_report and game_job
// before game_gate.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tor::app {

template <class T>
class Slot {
 public:
  // A held lock on the slot; the value stays locked until this is destroyed or unlocked.
  class Locked {
   public:
    explicit Locked(Slot& s) : lock_(s.mutex_), value_(&s.value_) {}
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

struct DebugReport {
  std::filesystem::path folder;
  bool live = false;
};

// One cached feature scan of an executable, valid while its size and time are unchanged.
struct FeatureScan {
  uint64_t size = 0;
  uint64_t mtime = 0;
  std::vector<std::string> features;
};

// Who holds the game gate: a game start being prepared or a saves operation. They exclude each
// other (and a second of their own kind) for the whole of their work, yet no mutex is held that
// long: whoever comes second is refused at once instead of waiting.
enum class GateHolder { none, start, saves };

struct AppState {
  Slot<std::optional<std::string>> pending_play;     // "play" or "online"
  Slot<std::optional<DebugReport>> debug_report;
  Slot<bool> exit_with_game;
  Slot<std::optional<pid_t>> build_job;              // install, rebuild or source pull
  Slot<std::optional<pid_t>> game_job;
  Slot<GateHolder> game_gate;                        // taken and checked with game_job held
  Slot<std::optional<pid_t>> setup_job;              // dependency bootstrap
  Slot<std::optional<std::filesystem::path>> last_log;
  Slot<std::string> icon_key;
  Slot<std::optional<std::string>> pending_view;
  Slot<std::map<std::string, FeatureScan>> feature_cache;
};

// A game of the launcher runs, or one is being started (its start is past the first checks and
// prepares the run): either way nothing may change what it uses.
inline bool game_in_play(AppState& state) {
  auto job = state.game_job.lock();
  return job->has_value() || state.game_gate.get() == GateHolder::start;
}

}  // namespace tor::app
