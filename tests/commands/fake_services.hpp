/*
 * Runs one loopback HTTP server that answers clicky's stats endpoint and plausible's query and
 * realtime endpoints. It points both provider modules at itself for as long as the object lives.
 * Each handler first builds a Flight, which under the shared mutex counts the request per service,
 * per site and in total. The Flight keeps peak and first-seen records, parks the request while its
 * site is held, and lowers the live counts when the handler returns. Answers come from per-site
 * visitor counts (10 when unset) and the public daily series.
 */
#pragma once
// One loopback server speaking just enough of Clicky's stats API and
// Plausible's query and realtime APIs for the refresh pass: every answer can be
// delayed or held back for one site, and the server records for each service
// (and each site) how many requests were in flight at once and in which order
// the sites were first asked for.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/clicky/clicky.hpp"
#include "providers/plausible/plausible.hpp"
#include "support/loopback_server.hpp"

namespace glimmerdash::testing {

class MeteredServices {
 public:
  using Json = nlohmann::ordered_json;

  MeteredServices() {
    // A failure answers HTTP 200 with an error array body. With daily=1 it returns the series,
    // pageviews doubled. Otherwise visitors is halved for date "yesterday" (10 becomes 5),
    // pageviews is three times visitors (30), and visitors-online is a fixed 4 when the type list
    // asks for it.
    server_.server().Get("/api/stats/4", [this](const httplib::Request& req, httplib::Response& res) {
      std::string site = req.get_param_value("site_id");
      std::string date = req.get_param_value("date");
      // The Flight is built before the failure check, so failed requests also count toward
      // concurrency, totals and first-seen order.
      Flight f(*this, "clicky", site);
      if (should_fail("clicky", site, date)) {
        res.set_content(R"([{"error":"Invalid sitekey or site_id."}])", "application/json");
        return;
      }
      std::uint64_t v = visitors_for(site);
      Json out = Json::array();
      if (req.get_param_value("daily") == "1") {
        Json days = Json::array(), views = Json::array();
        for (auto& [d, n] : series) {
          days.push_back({{"date", d}, {"items", Json::array({{{"value", std::to_string(n)}}})}});
          views.push_back({{"date", d}, {"items", Json::array({{{"value", std::to_string(n * 2)}}})}});
        }
        out.push_back({{"type", "visitors"}, {"dates", days}});
        out.push_back({{"type", "actions-pageviews"}, {"dates", views}});
      } else {
        auto one = [&](const char* type, std::uint64_t n) {
          out.push_back({{"type", type},
                         {"dates", Json::array({{{"date", "2026-12-16"},
                                                 {"items", Json::array({{{"value", std::to_string(n)}}})}}})}});
        };
        one("visitors", date == "yesterday" ? v / 2 : v);
        one("actions-pageviews", v * 3);
        if (req.get_param_value("type").find("visitors-online") != std::string::npos) one("visitors-online", 4);
      }
      res.set_content(out.dump(), "application/json");
    });
    server_.server().Post("/api/v2/query", [this](const httplib::Request& req, httplib::Response& res) {
      // Parsing with exceptions off yields a discarded value for a malformed body, leaving the
      // site empty.
      Json body = Json::parse(req.body, nullptr, false);
      std::string site = body.is_object() ? body.value("site_id", "") : "";
      Flight f(*this, "plausible", site);
      // Failures match against the dumped date_range JSON and answer 401.
      if (should_fail("plausible", site, body.is_object() ? body["date_range"].dump() : "")) {
        res.status = 401;
        res.set_content(R"({"error":"Invalid API key or site ID."})", "application/json");
        return;
      }
      std::uint64_t v = visitors_for(site);
      Json results = Json::array();
      auto dims = body.value("dimensions", Json::array());
      // A time:day dimension returns series rows with metrics [n, 2n]. No dimensions returns one
      // row whose values follow the requested metrics: visitors is v, anything else 3v. Any other
      // dimension gives no results.
      if (!dims.empty() && dims[0] == "time:day") {
        for (auto& [d, n] : series) results.push_back({{"metrics", {n, n * 2}}, {"dimensions", {d}}});
      } else if (dims.empty()) {
        Json values = Json::array();
        for (auto& m : body.value("metrics", Json::array())) values.push_back(m == "visitors" ? v : v * 3);
        results.push_back({{"metrics", values}, {"dimensions", Json::array()}});
      }
      res.set_content(Json{{"results", results}, {"meta", Json::object()}}.dump(), "application/json");
    });
    server_.server().Get("/api/v1/stats/realtime/visitors", [this](const httplib::Request& req,
                                                                   httplib::Response& res) {
      // The realtime answer is always "2" and never fails, but it still counts as a plausible
      // flight.
      Flight f(*this, "plausible", req.get_param_value("site_id"));
      res.set_content("2", "text/plain");
    });
    // A 64-thread pool lets many held or delayed requests be in flight at once. A smaller pool
    // would cap the concurrency this server can measure.
    server_.server().new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.start();
    // Clicky takes two base URLs, the second ending in "/dash". The destructor resets both modules
    // with empty endpoints.
    providers::clicky::set_endpoints_for_testing({server_.base_url(), server_.base_url() + "/dash"});
    providers::plausible::set_endpoints_for_testing({server_.base_url()});
  }
  ~MeteredServices() {
    // Opening the hold first wakes any parked handlers, so stop() is not left waiting on them.
    open_hold();
    server_.stop();
    providers::clicky::set_endpoints_for_testing({});
    providers::plausible::set_endpoints_for_testing({});
  }

  // Answer delay of every request.
  std::chrono::milliseconds delay{0};
  // Daily series of 7d answers.
  std::vector<std::pair<std::string, std::uint64_t>> series = {
      {"2026-12-10", 5}, {"2026-12-11", 9}, {"2026-12-12", 7}, {"2026-12-13", 100}};

  void set_visitors(const std::string& site, std::uint64_t v) {
    std::lock_guard lock(mutex_);
    visitors_[site] = v;
  }
  // Requests for (service, site) whose period text contains `period` fail ("" = every period).
  void fail(const std::string& service, const std::string& site, const std::string& period = "") {
    std::lock_guard lock(mutex_);
    failures_.push_back({service, site, period});
  }

  // Peak concurrent requests for the service, or 0 if it was never asked.
  std::size_t max_in_flight(const std::string& service) const {
    std::lock_guard lock(mutex_);
    auto it = max_.find(service);
    return it == max_.end() ? 0 : it->second;
  }
  std::size_t max_in_flight_total() const {
    std::lock_guard lock(mutex_);
    return max_total_;
  }
  // "service:site" in the order each site was first asked for.
  std::vector<std::string> first_seen() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::size_t requests(const std::string& service) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(service);
    return it == counts_.end() ? 0 : it->second;
  }
  std::string base_url() const { return server_.base_url(); }
  // The most requests for one site that were in flight at once, over all sites.
  std::size_t max_in_flight_one_site() const {
    std::lock_guard lock(mutex_);
    return max_one_site_;
  }

  // Requests for this site wait, once they are counted, until open_hold().
  void hold(const std::string& site) {
    std::lock_guard lock(mutex_);
    held_ = site;
  }
  void open_hold() {
    {
      std::lock_guard lock(mutex_);
      held_.reset();
    }
    // held_ is cleared under the lock and the notify comes after, so woken handlers see the change
    // when they retake the mutex.
    hold_cv_.notify_all();
  }
  // How many requests wait at the hold.
  std::size_t waiting_at_hold() const {
    std::lock_guard lock(mutex_);
    return at_hold_;
  }

 private:
  // Lives for the whole handler call, so its constructor and destructor bracket exactly one
  // request.
  struct Flight {
    Flight(MeteredServices& s, std::string service, const std::string& site)
        : s_(s), service_(std::move(service)), site_(site) {
      {
        std::unique_lock lock(s_.mutex_);
        // The per-site count is raised before the comparison: two overlapping requests for site
        // "a" lift max_one_site_ to 2.
        s_.max_one_site_ = std::max(s_.max_one_site_, ++s_.site_now_[site_]);
        auto n = ++s_.now_[service_];
        s_.max_[service_] = std::max(s_.max_[service_], n);
        ++s_.total_;
        s_.max_total_ = std::max(s_.max_total_, s_.total_);
        ++s_.counts_[service_];
        std::string key = service_ + ":" + site;
        // seen_ rejects repeats, so order_ gets each service:site key only on its first request.
        if (s_.seen_.insert(key).second) s_.order_.push_back(key);
        // The wait comes after the counting, so a parked request shows in the in-flight counts and
        // in waiting_at_hold. wait releases the mutex so other requests go on.
        if (s_.held_ == site_) {
          ++s_.at_hold_;
          s_.hold_cv_.wait(lock, [&] { return s_.held_ != site_; });
          --s_.at_hold_;
        }
      }
      // The delay sleeps outside the lock, so delayed requests overlap instead of queueing on the
      // mutex.
      if (s_.delay.count() > 0) std::this_thread::sleep_for(s_.delay);
    }
    // Runs on every return from a handler, including the early return on failure.
    ~Flight() {
      std::lock_guard lock(s_.mutex_);
      --s_.now_[service_];
      --s_.total_;
      --s_.site_now_[site_];
    }
    MeteredServices& s_;
    std::string service_;
    std::string site_;
  };

  bool should_fail(const std::string& service, const std::string& site, const std::string& period) {
    std::lock_guard lock(mutex_);
    for (auto& f : failures_)
      if (f.service == service && f.site == site && (f.period.empty() || period.find(f.period) != std::string::npos))
        return true;
    return false;
  }
  std::uint64_t visitors_for(const std::string& site) {
    std::lock_guard lock(mutex_);
    auto it = visitors_.find(site);
    // A site with no set count answers 10 visitors.
    return it == visitors_.end() ? 10 : it->second;
  }

  struct Failure {
    std::string service, site, period;
  };
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> now_, max_, counts_;
  std::size_t total_ = 0, max_total_ = 0;
  std::set<std::string> seen_;
  std::vector<std::string> order_;
  std::map<std::string, std::uint64_t> visitors_;
  std::vector<Failure> failures_;
  std::map<std::string, std::size_t> site_now_;
  std::size_t max_one_site_ = 0;
  std::optional<std::string> held_;
  std::condition_variable hold_cv_;
  std::size_t at_hold_ = 0;
};

}  // namespace glimmerdash::testing
