#pragma once
// A fake Umami API on 127.0.0.1: login, websites (paged), active, stats,
// pageviews and metrics, under "/api" (self-hosted) or "/v1" (Cloud).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "support/loopback_server.hpp"

namespace glimmerdash::testing {

struct Reply {
  int status = 200;
  std::string body;
};

class FakeUmami {
 public:
  enum class Mode { SelfHosted, Cloud };

  explicit FakeUmami(Mode mode = Mode::SelfHosted, std::string prefix = "") : mode_(mode) {
    prefix_ = prefix.empty() ? (mode == Mode::Cloud ? "/v1" : "/api") : std::move(prefix);
    auto& s = server_.server();
    // One answer per connection: the client keeps idle connections open,
    // and the server's stop would wait out each one's keep-alive.
    server_.server().set_keep_alive_max_count(1);
    s.Post(prefix_ + "/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      record(req);
      if (!login_redirect.empty()) {
        res.status = 307;
        res.set_header("Location", login_redirect);
        return;
      }
      Reply r = login ? *login : Reply{200, R"({"token":")" + token + R"(","user":{"id":"u1","username":"admin"}})"};
      send(res, r);
    });
    s.Get(prefix_ + "/websites", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      record(req);
      if (!authorized(req, res)) return;
      if (!websites_redirect.empty()) {
        res.status = 302;
        res.set_header("Location", websites_redirect);
        return;
      }
      std::size_t page = req.has_param("page") && !ignores_page ? std::stoul(req.get_param_value("page")) : 1;
      if (page == 0 || page > website_pages.size()) return send(res, {200, R"({"data":[],"count":0})"});
      send(res, {200, website_pages[page - 1]});
    });
    s.Get(prefix_ + R"(/websites/([^/]+)/(active|stats|pageviews|metrics))",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            record(req);
            if (!authorized(req, res)) return;
            const std::string what = req.matches[2];
            if (what == "active") return send(res, active);
            if (what == "stats") return send(res, stats);
            if (what == "pageviews") return send(res, pageviews);
            const std::string type = req.get_param_value("type");
            if (type == "path" && old_server) return send(res, {400, R"({"error":"Invalid type"})"});
            auto it = metrics.find(type);
            send(res, it == metrics.end() ? Reply{200, "[]"} : it->second);
          });
    server_.start();
  }

  // The server address a user would type (self-hosted) or the Cloud API endpoint.
  std::string root() const { return server_.base_url(); }
  // Recorded by the handlers before they answer, so a caller that has its
  // answer always finds its request here.
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  std::mutex& mutex() { return mutex_; }

  // What the fake answers; change under mutex() once requests may be running.
  std::string token = "tok-1";
  std::string api_key = "ck-1";
  std::optional<Reply> login;
  std::vector<std::string> website_pages{R"([])"};
  Reply active{200, R"({"visitors":3})"};
  Reply stats{200, R"({"pageviews":{"value":120,"prev":90},"visitors":{"value":40},"visits":{"value":50},)"
                   R"("bounces":{"value":20},"totaltime":{"value":6000}})"};
  Reply pageviews{200, R"({"pageviews":[{"x":"2024-05-09 00:00:00","y":70},{"x":"2024-05-10 00:00:00","y":50}],)"
                       R"("sessions":[{"x":"2024-05-10 00:00:00","y":30},{"x":"2024-05-09 00:00:00","y":20}]})"};
  std::map<std::string, Reply> metrics{
      {"path", {200, R"({"data":[{"x":"/","y":30},{"x":"/blog","y":10}]})"}},
      {"url", {200, R"([{"x":"/old","y":1}])"}},
      {"referrer", {200, R"([{"x":"news.example","y":8}])"}},
      {"country", {200, R"([{"x":"DE","y":12}])"}},
      {"browser", {200, R"({"data":[{"x":"firefox","y":25}],"count":1})"}},
  };
  bool old_server = false;        // answers "path" with 400, as servers before that metric did
  bool ignores_page = false;      // answers every website request with the first page
  std::string login_redirect;     // answers the login with 307 to this address
  std::string websites_redirect;  // answers the website list with 302 to this address

 private:
  bool authorized(const httplib::Request& req, httplib::Response& res) {
    bool ok = mode_ == Mode::Cloud
                  ? req.get_header_value("x-umami-api-key") == api_key &&
                        req.get_header_value("Authorization") == "Bearer " + api_key
                  : req.get_header_value("Authorization") == "Bearer " + token;
    if (!ok) send(res, {401, R"({"error":"Unauthorized"})"});
    return ok;
  }
  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) r.raw_query = req.target.substr(q + 1);
    for (auto& [k, v] : req.params) r.query.emplace_back(k, v);
    for (auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    requests_.push_back(std::move(r));
  }
  static void send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_content(r.body, "application/json");
  }

  Mode mode_;
  std::string prefix_;
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  LoopbackServer server_;
};

// Collects the log lines written while it lives.
class LogLines {
 public:
  LogLines() {
    log::set_sink([this](log::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(target) + " " + std::string(message));
    });
  }
  ~LogLines() { log::set_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string all() const {
    std::string out;
    for (auto& l : lines()) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace glimmerdash::testing
