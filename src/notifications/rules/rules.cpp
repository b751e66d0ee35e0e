/*
 * Turns site readings and visitor histories into desktop alerts. detect_change compares today's
 * count with the sample nearest the same moment a day earlier. detect_zero_traffic checks that the
 * count has stayed the same since a cutoff, with no long gaps between samples. build_daily_summary
 * totals yesterday's counts across all sites. sample_near and whole_seconds supply the time
 * arithmetic the two detectors share.
 */
#include "notifications/rules/rules.hpp"

#include <cmath>
#include <limits>

namespace glimmerdash::notifications {

std::string_view stored_name(AlertKind k) {
  switch (k) {
    case AlertKind::TrafficSpike: return "traffic_spike";
    case AlertKind::TrafficDrop: return "traffic_drop";
    case AlertKind::ZeroTraffic: return "zero_traffic";
    case AlertKind::DailySummary: return "daily_summary";
  }
  // Reached only for a value outside the four enumerators, which falls back to the spike name.
  return "traffic_spike";
}

// Spike and drop share 6 h; zero traffic waits 12 h and the summary 20 h.
std::chrono::seconds cooldown(AlertKind k) {
  switch (k) {
    case AlertKind::TrafficSpike:
    case AlertKind::TrafficDrop: return std::chrono::seconds(21600);
    case AlertKind::ZeroTraffic: return std::chrono::seconds(43200);
    case AlertKind::DailySummary: return std::chrono::seconds(72000);
  }
  return std::chrono::seconds(21600);
}

std::int64_t whole_seconds(Instant later, Instant earlier) {
  // duration_cast truncates toward zero, as the rules count.
  return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

// Picks the observation closest to target within window_secs either side, inclusive. On a tie,
// strict < keeps the one met first in the span. Empty history or nothing in range gives none.
std::optional<Observation> sample_near(std::span<const Observation> history, Instant target,
                                       std::int64_t window_secs) {
  std::optional<Observation> best;
  std::int64_t best_distance = 0;
  for (const auto& o : history) {
    auto d = whole_seconds(o.observed_at, target);
    if (d < 0) d = -d;
    if (d > window_secs) continue;
    if (!best || d < best_distance) {
      best = o;
      best_distance = d;
    }
  }
  return best;
}

namespace {
std::int64_t round_saturating(double v) {
  double r = std::round(v);  // half away from zero
  // The negated test also catches NaN. Any value at or above 2^63 saturates, so the cast below
  // never overflows.
  if (!(r < static_cast<double>(std::numeric_limits<std::int64_t>::max())))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}
}  // namespace

std::optional<Alert> detect_change(const SiteReading& reading, std::span<const Observation> history, Instant now,
                                   std::uint32_t spike_threshold_pct, std::uint32_t drop_threshold_pct) {
  if (!reading.today) return std::nullopt;
  // The baseline is the sample within 45 minutes of exactly one day before now.
  auto baseline = sample_near(history, now - std::chrono::seconds(86400), 2700);
  // Baselines under 20 visitors are ignored, which also keeps the division below away from zero.
  if (!baseline || baseline->visitors < 20) return std::nullopt;
  double base = static_cast<double>(baseline->visitors);
  // E.g. a baseline of 100 and today at 150 give 50.0; with a spike threshold of 50 that becomes
  // "up 50%".
  double change = (static_cast<double>(*reading.today) - base) / base * 100.0;
  Alert a;
  a.site_id = reading.site_id;
  // Spike is tested first, so with both thresholds at 0 and no change a spike is reported.
  if (change >= static_cast<double>(spike_threshold_pct)) {
    a.kind = AlertKind::TrafficSpike;
    a.title = reading.name + ": traffic spike";
    a.body = std::to_string(*reading.today) + " visitors so far today, up " +
             std::to_string(round_saturating(change)) + "% on this time yesterday.";
    return a;
  }
  if (change <= -static_cast<double>(drop_threshold_pct)) {
    a.kind = AlertKind::TrafficDrop;
    a.title = reading.name + ": traffic drop";
    a.body = std::to_string(*reading.today) + " visitors so far today, down " +
             std::to_string(round_saturating(std::fabs(change))) + "% on this time yesterday.";
    return a;
  }
  return std::nullopt;
}

std::optional<Alert> detect_zero_traffic(const SiteReading& reading, std::span<const Observation> history,
                                         Instant now, std::uint32_t zero_traffic_hours, std::int64_t gap_limit_secs) {
  // A missing count, or a site that had no visitors yesterday, never triggers the alert.
  if (!reading.today || !reading.yesterday || *reading.yesterday == 0) return std::nullopt;
  auto cutoff = now - std::chrono::seconds(static_cast<std::int64_t>(zero_traffic_hours) * 3600);
  if (history.empty()) return std::nullopt;
  std::optional<std::size_t> anchor;
  for (std::size_t i = 0; i < history.size(); ++i)
    if (history[i].observed_at <= cutoff) anchor = i;
  if (!anchor) return std::nullopt;
  // The newest sample must itself be recent, or a stalled history could pass as flat.
  if (whole_seconds(now, history.back().observed_at) > gap_limit_secs) return std::nullopt;
  for (std::size_t i = *anchor + 1; i < history.size(); ++i) {
    // The first pass compares against the anchor, so the count must not have moved since the
    // cutoff. E.g. with a cutoff of 09:00, samples at 08:50, 09:20 and 11:50 all reading 40, and a
    // 3600 s limit, the 9000 s gap returns none.
    if (history[i].visitors != history[i - 1].visitors) return std::nullopt;
    if (whole_seconds(history[i].observed_at, history[i - 1].observed_at) > gap_limit_secs) return std::nullopt;
  }
  Alert a;
  a.site_id = reading.site_id;
  a.kind = AlertKind::ZeroTraffic;
  a.title = reading.name + ": no traffic";
  a.body = "No visitors recorded in the last " + std::to_string(zero_traffic_hours) +
           (zero_traffic_hours == 1 ? " hour." : " hours.");
  return a;
}

std::optional<Alert> build_daily_summary(std::span<const SiteReading> readings) {
  std::uint64_t sum = 0, sites = 0, missing = 0;
  // Sites without a yesterday count are tallied separately rather than treated as zero.
  for (const auto& r : readings) {
    if (r.yesterday) {
      sum += *r.yesterday;
      ++sites;
    } else {
      ++missing;
    }
  }
  // No site with data gives no summary, even when readings is not empty.
  if (sites == 0) return std::nullopt;
  Alert a;
  // The summary belongs to no single site, so it uses "*".
  a.site_id = "*";
  a.kind = AlertKind::DailySummary;
  a.title = "Yesterday on your sites";
  a.body = std::to_string(sum) + (sum == 1 ? " visitor" : " visitors") + " across " + std::to_string(sites) +
           (sites == 1 ? " site." : " sites.");
  // E.g. counts of 120, none and 5 give "125 visitors across 2 sites. 1 site had no data to
  // report."
  if (missing > 0)
    a.body += " " + std::to_string(missing) + (missing == 1 ? " site" : " sites") + " had no data to report.";
  return a;
}

}  // namespace glimmerdash::notifications
