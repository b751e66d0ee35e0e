#pragma once
// Collects every log line written while it lives (the process-wide sink is
// replaced and restored to the default on destruction).
#include <mutex>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace glimmerdash::testing {

struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() { log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> messages(std::string_view target = {}) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (target.empty() || l.target == target) out.push_back(l.message);
    return out;
  }
  // Every line, target and message, as one text (for "never contains" checks).
  std::string all() const {
    std::string out;
    for (auto& l : lines()) out += l.target + " " + l.message + "\n";
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace glimmerdash::testing
