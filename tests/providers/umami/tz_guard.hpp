/*
 * Sets the TZ environment variable for the lifetime of a TzGuard and calls tzset so the C library
 * rereads it; the destructor restores the saved value, or unsets TZ if there was none. The at and
 * ms helpers turn RFC 3339 text into a time point and into epoch milliseconds.
 */
#pragma once
// Sets TZ for one test and restores the previous zone afterwards.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "models/models.hpp"

namespace glimmerdash::testing {

class TzGuard {
 public:
  explicit TzGuard(const char* zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TzGuard() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

inline std::chrono::system_clock::time_point at(const char* rfc3339) {
  return models::parse_rfc3339(rfc3339).value();
}

inline std::int64_t ms(const char* rfc3339) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at(rfc3339).time_since_epoch()).count();
}

}  // namespace glimmerdash::testing
