/*
 * Runs an HTTP server on loopback whose handler records every request, checks the bearer token and
 * the module and format parameters, then answers by method from public reply fields a test may
 * change. A bulk request is unpacked from its urls[i] parameters, and each inner query is decoded,
 * recorded and answered from inner_answer, unless bulk replaces the whole reply. The handler runs
 * on the server's threads, so recorded data sits behind one mutex and the accessors return copies.
 * MatomoLog installs a log sink for its lifetime and gathers each line as target and message.
 */
#pragma once
// A fake Matomo Reporting API on 127.0.0.1: index.php (at the root or in a
// folder) with the version, the site list, live counters and the bulk request,
// which decodes each inner request and answers it.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "support/loopback_server.hpp"

namespace glimmerdash::testing {

struct MatomoReply {
  int status = 200;
  std::string body;
};

class FakeMatomo {
 public:
  using Json = nlohmann::ordered_json;

  FakeMatomo() {
    // One answer per connection: the client keeps idle connections open,
    // and the server's stop would wait out each one's keep-alive.
    server_.server().set_keep_alive_max_count(1);
    for (const char* path : {"/index.php", "/matomo/index.php"})
      server_.server().Get(path, [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server_.start();
  }

  std::string root() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The inner requests of every bulk request seen, decoded into their pairs.
  std::vector<std::vector<std::pair<std::string, std::string>>> inner() {
    std::lock_guard lock(mutex_);
    return inner_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    inner_.clear();
  }

  std::string token = "tok-1";
  MatomoReply version{200, R"({"value":"5.0.2"})"};
  MatomoReply sites{200, R"([{"idsite":1,"name":"Shop","main_url":"https://shop.example"}])"};
  MatomoReply counters{200, R"([{"visitors":3,"visits":5,"actions":9,"visitsConverted":0}])"};
  std::optional<MatomoReply> bulk;           // the whole bulk reply, instead of answering each request
  std::map<std::string, Json> inner_answer{  // by inner method
      {"VisitsSummary.get",
       Json::parse(R"({"nb_uniq_visitors":35,"nb_visits":40,"nb_actions":90,"bounce_rate":"45%","avg_time_on_site":125})")},
      {"Live.getCounters", Json::parse(R"([{"visitors":2}])")},
      {"VisitsSummary.getVisits", Json::parse(R"({"2024-03-02":5,"2024-03-01":3})")},
      {"VisitsSummary.getActions", Json::parse(R"({"2024-03-01":9})")},
      {"Actions.getPageUrls", Json::parse(R"([{"label":"/index","nb_visits":20},{"label":"/blog","nb_visits":10}])")},
      {"Referrers.getAll", Json::parse(R"([{"label":"news.example","nb_visits":4}])")},
      {"UserCountry.getCountry", Json::parse(R"([{"label":"Germany","nb_visits":8,"code":"de"}])")},
      {"DevicesDetection.getBrowsers", Json::parse(R"([{"label":"Firefox","nb_visits":30}])")},
  };

 private:
  // Form-URL decoding: '+' becomes a space and %XX becomes the byte with that hex value, so
  // "a%3Db" gives "a=b"; a '%' with fewer than two characters after it is copied as is.
  static std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') out += ' ';
      else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else out += s[i];
    }
    return out;
  }
  // Splits on '&' and each part at its first '='; a part without '=' gets an empty value. Because
  // the loop runs while start <= size, an empty query still yields one pair of empty strings, and
  // a trailing '&' adds one more.
  static std::vector<std::pair<std::string, std::string>> split(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= query.size()) {
      auto end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      auto part = query.substr(start, end - start);
      auto eq = part.find('=');
      out.emplace_back(decode(part.substr(0, eq)), eq == std::string::npos ? "" : decode(part.substr(eq + 1)));
      start = end + 1;
    }
    return out;
  }
  // The first match wins; a missing key and an empty value both give an empty string.
  static std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& k) {
    for (auto& [key, v] : pairs)
      if (key == k) return v;
    return {};
  }
  static void send(httplib::Response& res, const MatomoReply& r) {
    res.status = r.status;
    res.set_content(r.body, "application/json");
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // The lock spans the whole handler, so concurrent requests are recorded and answered one at a
    // time.
    std::lock_guard lock(mutex_);
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    // The query is cut from the request target, still encoded as sent, so tests can compare the
    // exact string the client built.
    if (auto q = req.target.find('?'); q != std::string::npos) r.raw_query = req.target.substr(q + 1);
    for (auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.query = split(r.raw_query);
    requests_.push_back(r);

    // As Matomo does, a failed login is status 200 with an error document: the bearer header must
    // match token, and token_auth must not carry a value in the query.
    if (req.get_header_value("Authorization") != "Bearer " + token || !value_of(r.query, "token_auth").empty())
      return send(res, {200, R"({"result":"error","message":"Unable to authenticate with the provided token."})"});
    const std::string method = value_of(r.query, "method");
    if (value_of(r.query, "module") != "API" || value_of(r.query, "format") != "JSON")
      return send(res, {200, R"({"result":"error","message":"Unknown module or format"})"});
    if (method == "API.getMatomoVersion") return send(res, version);
    if (method == "SitesManager.getSitesWithAtLeastViewAccess") return send(res, sites);
    if (method == "Live.getCounters") return send(res, counters);
    // Any other method gets a does-not-exist message with the method name inserted.
    if (method != "API.getBulkRequest")
      return send(res, {200, R"({"result":"error","message":"The method ')" + method + R"(' does not exist"})"});

    Json answers = Json::array();
    // Inner requests are read as urls[0], urls[1] and so on, until the first missing index, so a
    // gap ends the list.
    for (std::size_t i = 0;; ++i) {
      const std::string key = "urls[" + std::to_string(i) + "]";
      bool present = false;
      // Presence is checked on its own because value_of cannot tell a missing key from an empty
      // one.
      for (auto& [k, v] : r.query) present = present || k == key;
      if (!present) break;
      auto pairs = split(value_of(r.query, key));
      // Each inner query is recorded even when bulk replaces the reply, so tests can still see
      // what was asked.
      inner_.push_back(pairs);
      auto it = inner_answer.find(value_of(pairs, "method"));
      // A method with no configured answer gets an error document in its slot, which keeps answers
      // aligned with the inner requests.
      answers.push_back(it == inner_answer.end()
                            ? Json::parse(R"({"result":"error","message":"Unknown method"})")
                            : it->second);
    }
    if (bulk) return send(res, *bulk);
    send(res, {200, answers.dump()});
  }

  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::vector<std::pair<std::string, std::string>>> inner_;
  // Declared last, so it is destroyed first, before the mutex and vectors its handler uses.
  LoopbackServer server_;
};

// Collects the log lines written while it lives.
class MatomoLog {
 public:
  // The sink captures this; the destructor sets the sink to nullptr so no later log call reaches
  // this object once it is gone.
  MatomoLog() {
    log::set_sink([this](log::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      // Each line is the target, a space, then the message; the level is dropped.
      lines_.push_back(std::string(target) + " " + std::string(message));
    });
  }
  ~MatomoLog() { log::set_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // mutable so the const lines() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace glimmerdash::testing
