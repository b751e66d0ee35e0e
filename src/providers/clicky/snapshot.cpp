// Clicky snapshots and visitors online: periods, metrics, top lists and series.
#include <algorithm>
#include <chrono>
#include <map>

#include "providers/clicky/clicky.hpp"
#include "providers/clicky/internal.hpp"

namespace glimmerdash::providers::clicky {
namespace {

// Every block a full snapshot needs comes from one request. fetch_snapshot sends it with limit 5.
constexpr std::string_view kFullTypes =
    "visitors,actions-pageviews,bounce-rate,time-average,pages,traffic-sources,countries,web-browsers,"
    "visitors-online";

std::chrono::sys_days to_days(models::CalendarDate d) {
  return std::chrono::sys_days(std::chrono::year(d.year) / std::chrono::month(d.month) / std::chrono::day(d.day));
}

// Only the first block of a type is used, and later duplicates are ignored.
const StatsBlock* first_block(const std::vector<StatsBlock>& blocks, std::string_view type) {
  for (const auto& b : blocks)
    if (b.type == type) return &b;
  return nullptr;
}

// The items of the first date of the first block of that type.
const std::vector<StatsItem>* first_items(const std::vector<StatsBlock>& blocks, std::string_view type) {
  // Gives null when the block is absent or has no dates. A first date with no items gives a
  // pointer to an empty vector.
  const StatsBlock* b = first_block(blocks, type);
  if (!b || b->dates.empty()) return nullptr;
  return &b->dates.front().items;
}

std::vector<models::RankedItem> top_list(const std::vector<StatsBlock>& blocks, std::string_view type) {
  const auto* items = first_items(blocks, type);
  return items ? ranked(*items) : std::vector<models::RankedItem>{};
}

// Only identity fields are set. Metrics and lists keep their defaults until the caller fills them.
models::AnalyticsSnapshot skeleton(const models::AnalyticsSite& site, const models::DateRange& range,
                                   models::SnapshotDetail detail) {
  models::AnalyticsSnapshot s;
  s.site_id = site.id;
  s.date_range = range;
  s.detail = detail;
  return s;
}

}  // namespace

// Named ranges map to fixed words and ignore today. A custom range is accepted while its start
// lies fewer than 366 days back, counted as whole days times 86400 against 31,622,400. A start 365
// days back gives 31,536,000 and is sent as "start,end". At 366 days back the check fails, and the
// message says 367 days ago. A start after today gives a negative count and passes. The end is not
// checked.
std::expected<std::string, ProviderError> date_param(const models::DateRange& range, models::CalendarDate today) {
  using Kind = models::DateRange::Kind;
  switch (range.kind) {
    case Kind::Today: return "today";
    case Kind::Yesterday: return "yesterday";
    case Kind::Last7Days: return "last-7-days";
    case Kind::Last30Days: return "last-30-days";
    case Kind::Custom: break;
  }
  const auto& w = range.window;
  long long days_back = (to_days(today) - to_days(w.start)).count();
  if (days_back * 86400 < 31'622'400) return w.start.to_string() + "," + w.end.to_string();
  return std::unexpected(ProviderError::plan_required(
      "Clicky keeps at most 366 days of history (31 days on a free plan), and " + w.start.to_string() + " is " +
      std::to_string(days_back + 1) + " days ago. Pick a later start date."));
}

// Gives nullopt when there is no block, no date or no item, or when the first item itself has no
// value.
std::optional<double> first_value(const std::vector<StatsBlock>& blocks, std::string_view type) {
  const auto* items = first_items(blocks, type);
  if (!items || items->empty()) return std::nullopt;
  return items->front().value;
}

// Titles that are missing or blank and values that are missing are skipped. Unlike
// report_ranked_rows, a negative value is not filtered here and goes to count.
std::vector<models::RankedItem> ranked(const std::vector<StatsItem>& items) {
  std::vector<models::RankedItem> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    if (!item.title) continue;
    std::string_view name = models::trim_unicode(*item.title);
    if (name.empty()) continue;
    auto value = item.value;
    if (!value) continue;
    out.push_back(models::RankedItem{std::string(name), count(value), item.value_percent});
  }
  return out;
}

// The visitors and pageviews blocks are merged by date string. Each date takes the first item's
// value, or 0 when the date has no items. A date present in only one block gets 0 for the other
// series. For example, visitors {b:10, a:8} and pageviews {a:20, c:5} give a(8,20), b(10,0),
// c(0,5) after sorting.
std::vector<models::TimeseriesPoint> timeseries(const std::vector<StatsBlock>& blocks) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> by_date;
  std::vector<std::string> order;
  auto fill = [&](std::string_view type, bool visitors) {
    const StatsBlock* b = first_block(blocks, type);
    if (!b) return;
    for (const auto& d : b->dates) {
      std::uint64_t value = d.items.empty() ? 0 : count(d.items.front().value);
      auto [it, inserted] = by_date.try_emplace(d.date, 0, 0);
      if (inserted) order.push_back(d.date);
      (visitors ? it->second.first : it->second.second) = value;
    }
  };
  fill("visitors", true);
  fill("actions-pageviews", false);
  std::vector<models::TimeseriesPoint> points;
  points.reserve(order.size());
  for (const auto& date : order) {
    const auto& [v, p] = by_date[date];
    points.push_back(models::TimeseriesPoint{date, v, p});
  }
  // std::string compares bytes as unsigned char, a prefix first.
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.date < b.date; });
  return points;
}

// This sends one request. Today adds the visitors-online block. Last 7 and 30 days add daily=1 and
// fill the series instead of totals. Yesterday and custom ranges fill only totals.
std::expected<models::AnalyticsSnapshot, ProviderError> ClickyProvider::overview_snapshot(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
    const models::DateRange& range) {
  auto key = sitekey(creds, site);
  if (!key) return std::unexpected(key.error());
  auto date = date_param(range, models::local_today());
  if (!date) return std::unexpected(date.error());

  using Kind = models::DateRange::Kind;
  std::string_view type = "visitors,actions-pageviews";
  http::Pairs extra;
  bool daily = range.kind == Kind::Last7Days || range.kind == Kind::Last30Days;
  if (range.kind == Kind::Today) type = "visitors,actions-pageviews,visitors-online";
  if (daily) extra.emplace_back("daily", "1");

  auto blocks = stats(client, site.provider_site_id, detail::sending_key(*key), type, *date, extra);
  if (!blocks) return std::unexpected(blocks.error());

  auto snap = skeleton(site, range, models::SnapshotDetail::Overview);
  if (daily) {
    snap.visitors_timeseries = timeseries(*blocks);
  } else {
    snap.metrics.visitors = count(first_value(*blocks, "visitors"));
    snap.metrics.pageviews = count(first_value(*blocks, "actions-pageviews"));
  }
  // Only Today requests the visitors-online block. For the other ranges, online_count receives
  // nullopt.
  snap.metrics.visitors_online = online_count(first_value(*blocks, "visitors-online"));
  snap.fetched_at = models::now_rfc3339();
  return snap;
}

// The overview is delegated. A full snapshot needs two requests in order: the totals and top lists
// with limit 5, then the daily series. A failure of the first stops the second, and either failure
// fails the whole snapshot.
std::expected<models::AnalyticsSnapshot, ProviderError> ClickyProvider::fetch_snapshot(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
    const models::DateRange& range, models::SnapshotDetail detail) const {
  if (detail == models::SnapshotDetail::Overview) return overview_snapshot(client, site, creds, range);

  auto key = sitekey(creds, site);
  if (!key) return std::unexpected(key.error());
  auto date = date_param(range, models::local_today());
  if (!date) return std::unexpected(date.error());
  std::string sending = detail::sending_key(*key);

  auto main = stats(client, site.provider_site_id, sending, kFullTypes, *date, {{"limit", "5"}});
  if (!main) return std::unexpected(main.error());
  auto series = stats(client, site.provider_site_id, sending, "visitors,actions-pageviews", *date, {{"daily", "1"}});
  if (!series) return std::unexpected(series.error());

  auto snap = skeleton(site, range, models::SnapshotDetail::Full);
  auto& m = snap.metrics;
  m.visitors = count(first_value(*main, "visitors"));
  m.pageviews = count(first_value(*main, "actions-pageviews"));
  // A missing bounce rate or average duration becomes 0.0, not an absent value.
  m.bounce_rate = first_value(*main, "bounce-rate").value_or(0.0);
  m.avg_duration = first_value(*main, "time-average").value_or(0.0);
  m.visitors_online = online_count(first_value(*main, "visitors-online"));
  snap.top_pages = top_list(*main, "pages");
  snap.top_sources = top_list(*main, "traffic-sources");
  snap.top_countries = top_list(*main, "countries");
  snap.top_browsers = top_list(*main, "web-browsers");
  snap.visitors_timeseries = timeseries(*series);
  snap.fetched_at = models::now_rfc3339();
  return snap;
}

// The date is always "today", whatever range the dashboard shows.
std::expected<std::optional<std::uint32_t>, ProviderError> ClickyProvider::fetch_visitors_online(
    const HttpClient& client, const models::AnalyticsSite& site, const models::ProviderCredentials& creds) const {
  auto key = sitekey(creds, site);
  if (!key) return std::unexpected(key.error());
  auto blocks = stats(client, site.provider_site_id, detail::sending_key(*key), "visitors-online", "today", {});
  if (!blocks) return std::unexpected(blocks.error());
  return online_count(first_value(*blocks, "visitors-online"));
}

}  // namespace glimmerdash::providers::clicky
