#pragma once
// Pure decision functions of the desktop alerts: they read no store, clock or
// setting, so every rule is exercised with hand-made readings and histories.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glimmerdash::notifications {

using Instant = std::chrono::system_clock::time_point;

enum class AlertKind : std::uint8_t { TrafficSpike = 0, TrafficDrop, ZeroTraffic, DailySummary };
std::string_view stored_name(AlertKind k);           // "traffic_spike", ...
std::chrono::seconds cooldown(AlertKind k);          // 6 h, 6 h, 12 h, 20 h

struct Observation {
  std::uint64_t visitors = 0;
  Instant observed_at;
};

struct SiteReading {
  std::string site_id;
  std::string name;
  std::optional<std::uint64_t> today;
  std::optional<std::uint64_t> yesterday;
};

struct Alert {
  std::string site_id;
  std::string title;
  std::string body;
  AlertKind kind = AlertKind::TrafficSpike;
  bool operator==(const Alert&) const = default;
};

// Whole seconds between two instants, truncated toward zero.
std::int64_t whole_seconds(Instant later, Instant earlier);

std::optional<Observation> sample_near(std::span<const Observation> history, Instant target,
                                       std::int64_t window_secs);
std::optional<Alert> detect_change(const SiteReading& reading, std::span<const Observation> history, Instant now,
                                   std::uint32_t spike_threshold_pct, std::uint32_t drop_threshold_pct);
std::optional<Alert> detect_zero_traffic(const SiteReading& reading, std::span<const Observation> history,
                                         Instant now, std::uint32_t zero_traffic_hours, std::int64_t gap_limit_secs);
std::optional<Alert> build_daily_summary(std::span<const SiteReading> readings);

}  // namespace glimmerdash::notifications
