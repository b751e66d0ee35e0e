#pragma once
// A fake Plausible on loopback speaking the Stats API v2 query endpoint and the
// realtime visitors endpoint: it checks the bearer key and the site, answers
// aggregates, daily series and top lists from its tables, and can be told to
// answer the next requests of an endpoint with given statuses and bodies.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_server.hpp"

namespace glimmerdash::testing {

class FakePlausible {
 public:
  using Json = nlohmann::ordered_json;
  struct Canned {
    int status = 200;
    std::string body;
    std::string type = "application/json";
  };

  FakePlausible() {
    server_.server().Post("/api/v2/query", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (answer_canned(query_queue_, res)) return;
      if (!authorized(req, res)) return;
      Json body;
      try {
        body = Json::parse(req.body);
      } catch (...) {
        res.status = 400;
        res.set_content(R"({"error":"Invalid JSON body"})", "application/json");
        return;
      }
      if (body.value("site_id", "") != site) {
        res.status = 400;
        res.set_content(R"({"error":"Site does not exist or user does not have sufficient access."})",
                        "application/json");
        return;
      }
      res.set_content(answer_query(body).dump(), "application/json");
    });
    server_.server().Get("/api/v1/stats/realtime/visitors", [this](const httplib::Request& req,
                                                                   httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (answer_canned(realtime_queue_, res)) return;
      if (!authorized(req, res)) return;
      if (req.get_param_value("site_id") != site) {
        res.status = 400;
        res.set_content(R"({"error":"Site does not exist"})", "application/json");
        return;
      }
      res.set_content(realtime, "text/plain");
    });
  }

  void start() { server_.start(); }
  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear() { server_.clear(); }

  // The next query (or realtime) requests get these answers, in order; after
  // them the fake answers from its tables again.
  void queue_query(std::vector<Canned> answers) {
    std::lock_guard lock(mutex_);
    query_queue_.insert(query_queue_.end(), answers.begin(), answers.end());
  }
  void queue_realtime(std::vector<Canned> answers) {
    std::lock_guard lock(mutex_);
    realtime_queue_.insert(realtime_queue_.end(), answers.begin(), answers.end());
  }

  // The account the fake serves (set before start).
  std::string api_key = "pk-live-0123";
  std::string site = "example.com";
  // Aggregate values by metric name; metrics not listed are answered as null.
  std::map<std::string, Json> totals = {
      {"visitors", 120}, {"pageviews", 340}, {"bounce_rate", 41.5}, {"visit_duration", 73.2}};
  // Rows of the daily series, as the service sends them.
  Json series_rows = Json::array({
      {{"metrics", {30, 80}}, {"dimensions", {"2026-03-02"}}},
      {{"metrics", {25, 70}}, {"dimensions", {"2026-03-01"}}},
  });
  // Rows of the top lists by dimension name.
  std::map<std::string, Json> top_rows = {
      {"event:page", Json::array({{{"metrics", {50, 41.7}}, {"dimensions", {"/"}}},
                                  {{"metrics", {20, 16.7}}, {"dimensions", {"/pricing"}}}})},
      {"visit:source", Json::array({{{"metrics", {60, 50.0}}, {"dimensions", {"Google"}}}})},
      {"visit:country_name", Json::array({{{"metrics", {40, 33.3}}, {"dimensions", {"Germany"}}}})},
      {"visit:browser", Json::array({{{"metrics", {70, 58.3}}, {"dimensions", {"Firefox"}}}})},
  };
  std::string realtime = "7";

 private:
  bool answer_canned(std::deque<Canned>& queue, httplib::Response& res) {
    if (queue.empty()) return false;
    auto c = queue.front();
    queue.pop_front();
    res.status = c.status;
    res.set_content(c.body, c.type);
    return true;
  }

  bool authorized(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer " + api_key) return true;
    res.status = 401;
    res.set_content(R"({"error":"Invalid API key or site ID. Please make sure you're using a valid API key."})",
                    "application/json");
    return false;
  }

  Json answer_query(const Json& body) {
    std::vector<std::string> metrics = body.value("metrics", std::vector<std::string>{});
    std::vector<std::string> dims = body.value("dimensions", std::vector<std::string>{});
    Json results = Json::array();
    if (dims.empty()) {
      Json values = Json::array();
      for (auto& m : metrics) values.push_back(totals.count(m) ? totals[m] : Json(nullptr));
      results.push_back({{"metrics", values}, {"dimensions", Json::array()}});
    } else if (dims.front() == "time:day") {
      results = series_rows;
    } else if (top_rows.count(dims.front())) {
      results = top_rows[dims.front()];
      std::size_t limit = 10000;
      if (body.contains("pagination")) limit = body["pagination"].value("limit", limit);
      while (results.size() > limit) results.erase(results.size() - 1);
    }
    return {{"results", results}, {"meta", Json::object()}, {"query", body}};
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::deque<Canned> query_queue_;
  std::deque<Canned> realtime_queue_;
};

}  // namespace glimmerdash::testing
