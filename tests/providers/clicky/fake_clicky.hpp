#pragma once
// A fake Clicky on 127.0.0.1 speaking the stats API (/api/stats/4) and the
// account site list (/api/account/sites), plus helpers shared by the tests.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "providers/clicky/clicky.hpp"
#include "providers/http/client.hpp"
#include "support/loopback_server.hpp"

namespace glimmerdash::testing {

using Json = nlohmann::ordered_json;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One canned answer: a status and a body sent verbatim; status 0 lets the
// fake answer that request as it normally would.
struct Canned {
  int status = 200;
  std::string body;
};
inline constexpr int kAnswerNormally = 0;

// A block of one statistic type with one date holding the given items.
inline Json block(const std::string& type, Json items, const std::string& date = "2025-03-31") {
  return Json{{"type", type}, {"dates", Json::array({Json{{"date", date}, {"items", std::move(items)}}})}};
}
// A single-value block like Clicky's totals: [{"value": v}].
inline Json value_block(const std::string& type, Json value) {
  return block(type, Json::array({Json{{"value", std::move(value)}}}));
}
// A daily block: one date per (date, value).
inline Json daily_block(const std::string& type, const std::vector<std::pair<std::string, Json>>& days) {
  Json dates = Json::array();
  for (auto& [d, v] : days) dates.push_back(Json{{"date", d}, {"items", Json::array({Json{{"value", v}}})}});
  return Json{{"type", type}, {"dates", dates}};
}

class FakeClicky {
 public:
  FakeClicky() {
    server_.server().Get("/api/stats/4", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, true);
    });
    server_.server().Get("/api/account/sites", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, false);
    });
    server_.start();
    providers::clicky::set_endpoints_for_testing({server_.base_url(), server_.base_url() + "/dash"});
  }
  ~FakeClicky() {
    server_.stop();
    providers::clicky::set_endpoints_for_testing({});
  }

  // The site keys the stats API accepts, by site id.
  void accept_site(const std::string& site_id, const std::string& sitekey) {
    std::lock_guard lock(mutex_);
    sites_[site_id] = sitekey;
  }
  // Answers of the stats API by type: the blocks of a plain request and of a
  // daily one. A requested type without a block is left out of the answer.
  void set_block(const std::string& type, Json plain, std::optional<Json> daily = std::nullopt) {
    std::lock_guard lock(mutex_);
    plain_[type] = std::move(plain);
    if (daily) daily_[type] = std::move(*daily);
  }
  void set_account(const std::string& username, const std::string& password, std::string sites_body) {
    std::lock_guard lock(mutex_);
    account_ = {username, password, std::move(sites_body)};
  }
  // The next answers, in order, whatever the request.
  void queue(Canned c) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(c));
  }

  struct Seen {
    std::string path;
    std::string raw_query;
    QueryPairs query;  // decoded, in the order sent
  };
  // Recorded by the handlers before they answer, so a finished call has been seen.
  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<QueryPairs> queries() const {
    std::vector<QueryPairs> out;
    for (auto& r : requests()) out.push_back(r.query);
    return out;
  }
  std::string raw_queries() const {
    std::string out;
    for (auto& r : requests()) out += r.raw_query + "\n";
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  static std::string param(const httplib::Request& req, const char* key) {
    return req.has_param(key) ? req.get_param_value(key) : std::string();
  }

  static std::string decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }
  static QueryPairs split_query(std::string_view raw) {
    QueryPairs out;
    while (!raw.empty()) {
      auto amp = raw.find('&');
      std::string_view pair = raw.substr(0, amp);
      auto eq = pair.find('=');
      out.emplace_back(decode(pair.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1)));
      if (amp == std::string_view::npos) break;
      raw.remove_prefix(amp + 1);
    }
    return out;
  }

  void answer(const httplib::Request& req, httplib::Response& res, bool stats) {
    std::lock_guard lock(mutex_);
    {
      Seen seen{req.path, {}, {}};
      if (auto q = req.target.find('?'); q != std::string::npos) seen.raw_query = req.target.substr(q + 1);
      seen.query = split_query(seen.raw_query);
      seen_.push_back(std::move(seen));
    }
    if (!queued_.empty() && queued_.front().status != kAnswerNormally) {
      Canned c = queued_.front();
      queued_.pop_front();
      res.status = c.status;
      res.set_content(c.body, "application/json");
      return;
    }
    if (!queued_.empty()) queued_.pop_front();
    if (!stats) {
      if (param(req, "username") != account_.username || param(req, "password") != account_.password) {
        res.set_content(R"({"error":"Invalid username or password"})", "application/json");
        return;
      }
      res.set_content(account_.body, "application/json");
      return;
    }
    auto site = sites_.find(param(req, "site_id"));
    if (site == sites_.end() || site->second != param(req, "sitekey")) {
      // Clicky's own refusal: an error object inside an array, status 200.
      res.set_content(R"([{"error":"Invalid sitekey or site_id."}])", "application/json");
      return;
    }
    bool daily = param(req, "daily") == "1";
    Json out = Json::array();
    std::stringstream types(param(req, "type"));
    for (std::string t; std::getline(types, t, ',');) {
      auto& table = daily ? daily_ : plain_;
      if (auto it = table.find(t); it != table.end()) out.push_back(it->second);
    }
    res.set_content(out.dump(), "application/json");
  }

  struct Account {
    std::string username, password, body = "[]";
  };
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> sites_;
  std::map<std::string, Json> plain_, daily_;
  Account account_;
  std::deque<Canned> queued_;
  std::vector<Seen> seen_;
};

// Every log line written while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    log::set_sink([this](log::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(std::string(target), std::string(message));
    });
  }
  ~CapturedLog() { log::set_sink(nullptr); }
  std::vector<std::string> messages(std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [t, m] : lines_)
      if (t == target) out.push_back(m);
    return out;
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (auto& [t, m] : lines_) out += t + " " + m + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

inline std::shared_ptr<providers::http::HttpClient> test_client() {
  providers::http::ClientConfig config;
  config.total_timeout = std::chrono::milliseconds(5000);
  auto client = providers::http::HttpClient::create(config);
  if (!client) ADD_FAILURE() << "could not create the HTTP client: " << client.error();
  return client ? *client : nullptr;
}

// Sets TZ for the life of the object and restores the previous value.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace glimmerdash::testing
