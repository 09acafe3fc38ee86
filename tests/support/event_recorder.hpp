#pragma once
// Records the events a back end sends to the page, for tests that wait on them.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "events/sink.hpp"

namespace tor::test {

class EventRecorder : public events::Sink {
 public:
  void emit(std::string_view name, const json& payload) override {
    std::lock_guard<std::mutex> g(m_);
    events_.emplace_back(std::string(name), payload);
    ids_.emplace_back();
    cv_.notify_all();
  }
  void emit_numbered(std::string_view name, const json& payload, std::string_view id) override {
    std::lock_guard<std::mutex> g(m_);
    events_.emplace_back(std::string(name), payload);
    ids_.emplace_back(id);
    cv_.notify_all();
  }
  // The numbers ("<job>.<seq>") that came beside every event of that name, in order.
  std::vector<std::string> ids(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i].first == name) out.push_back(ids_[i]);
    return out;
  }
  // The payload of the first event of that name, or nothing when none came in time.
  std::optional<json> wait_for(const std::string& name,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lk(m_);
    std::optional<json> found;
    cv_.wait_for(lk, limit, [&] {
      for (const auto& [n, p] : events_)
        if (n == name) {
          found = p;
          return true;
        }
      return false;
    });
    return found;
  }
  // The payload of the next event of that name that no earlier call of next() returned (waits up
  // to `limit` for it): for tests that see the same event more than once.
  std::optional<json> next(const std::string& name,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lk(m_);
    std::optional<json> found;
    cv_.wait_for(lk, limit, [&] {
      for (size_t i = taken_[name]; i < events_.size(); ++i)
        if (events_[i].first == name) {
          found = events_[i].second;
          taken_[name] = i + 1;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }
  // The texts of every event of that name, in order (a job line's payload is its text).
  std::vector<std::string> lines(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& [n, p] : events_) {
      if (n != name) continue;
      if (p.is_string()) out.push_back(p.get<std::string>());
    }
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<std::string> ids_;
  std::map<std::string, size_t> taken_;
};

}  // namespace tor::test
