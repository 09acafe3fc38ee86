#pragma once
// Records the events a back end sends to the page, for tests that wait on them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/events.hpp"

namespace tor::test {

class EventRecorder : public app::EventSink {
 public:
  void emit(std::string_view name, const json& payload) override {
    std::lock_guard<std::mutex> g(m_);
    events_.emplace_back(std::string(name), payload);
    cv_.notify_all();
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
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard<std::mutex> g(m_);
    return events_;
  }
  // The text payloads of every event of that name, in order.
  std::vector<std::string> lines(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const auto& [n, p] : events_)
      if (n == name && p.is_string()) out.push_back(p.get<std::string>());
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
};

}  // namespace tor::test
