#pragma once
// The background refresh loop: a pass 3 s after start-up, then one after each
// wait of `refreshIntervalSecs` (no timed wait when it is 0); `refresh_notify`
// ends a wait at once, and a wake-up that arrives while the loop is not
// waiting is kept for its next wait. Each scheduled pass that completes is
// followed by the notification pass.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

#include "error/error.hpp"

namespace glimmerdash {
class AppState;
}
namespace glimmerdash::lib {
class DesktopHandle;
}
namespace glimmerdash::runtime {
class Notify;
}

namespace glimmerdash::scheduler {

inline constexpr std::string_view kLogTarget = "glimmerdash_lib::scheduler";
inline constexpr std::uint64_t kFallbackIntervalSecs = 300;

// The loop's clock: how long the first wait lasts and how long one second of
// the interval is (tests shorten both).
struct Timings {
  std::chrono::milliseconds first_wait{3000};
  std::chrono::milliseconds second{1000};
};

// Starts the loop on the background run time and returns at once.
void spawn(lib::DesktopHandle& handle, Timings timings = {});

// `refreshIntervalSecs` as stored, or 300 with a warning when the settings
// cannot be read.
std::chrono::seconds refresh_interval(AppState& state);

// The loop. It ends only when `stop` is requested (then at its next step, or
// when a wake-up ends its wait); the program never requests it.
void run(lib::DesktopHandle& handle, std::shared_ptr<runtime::Notify> notify, Timings timings = {},
         std::stop_token stop = {});

}  // namespace glimmerdash::scheduler
