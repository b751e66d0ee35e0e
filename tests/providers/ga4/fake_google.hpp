/*
 * Serves scripted Google OAuth and Analytics answers from a LoopbackServer, so connector tests can
 * run over real HTTP. The constructor registers all routes and then starts the server. Each route
 * copies its handler under mutex_ and replies with a Canned status, body, type and optional
 * Location. The API routes call the public std::function members and fall back to a 404 or an
 * empty object when a member is unset. The /token route instead reads the renewal queue, the
 * granted codes and the exchange override, all guarded by the same mutex. Tests read back what was
 * sent through requests(), filtered by a path substring.
 */
#pragma once
// A fake Google on 127.0.0.1: the OAuth token endpoint (refresh-token renewals
// and authorization-code exchanges checked against PKCE), the GA4 Data API's
// batch and realtime reports and the Admin API's account summaries and data
// streams, answering with Google's JSON forms and error envelopes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/ga4/settings.hpp"
#include "providers/http/client.hpp"
#include "support/loopback_server.hpp"

namespace glimmerdash::testing {

using GJson = nlohmann::ordered_json;

// A scripted HTTP answer. Brace-initialising with only a status and a body keeps the JSON content
// type, as the 404 fallbacks and the token errors do.
struct Canned {
  int status = 200;
  std::string body;
  std::string type = "application/json";
  std::string location;  // a Location header, when not empty
};

inline Canned ok_json(const GJson& j) { return {200, j.dump(), "application/json"}; }

// {"error":{"code":..,"message":..,"status":..}} as the Google APIs send it.
inline Canned google_error(int code, std::string_view status, std::string_view message) {
  // The same code goes into both the envelope and the HTTP status, so google_error(403, ...)
  // yields a 403 response whose body also says 403.
  GJson e = {{"error", {{"code", code}, {"message", message}, {"status", status}}}};
  return {code, e.dump(), "application/json"};
}

// A report answer: rows of (dimension values, metric values).
using RowSpec = std::pair<std::vector<std::string>, std::vector<std::string>>;
inline GJson report_json(const std::vector<RowSpec>& rows) {
  GJson report = GJson::object();
  // With no rows the report is an empty object with no rows key at all, not one holding an empty
  // array.
  if (rows.empty()) return report;
  GJson list = GJson::array();
  for (const auto& [dims, mets] : rows) {
    GJson row = GJson::object();
    GJson d = GJson::array(), m = GJson::array();
    // Each value is wrapped as {"value": v}, so {{"/"},{"320"}} becomes one row with
    // dimensionValues [{"value":"/"}] and metricValues [{"value":"320"}].
    for (const auto& v : dims) d.push_back({{"value", v}});
    for (const auto& v : mets) m.push_back({{"value", v}});
    row["dimensionValues"] = d;
    row["metricValues"] = m;
    list.push_back(row);
  }
  report["rows"] = list;
  return report;
}

// Unpadded base64url of SHA-256, computed apart from the code under test.
inline std::string reference_s256(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  // Bits go into acc eight at a time and leave six at a time, so at most 13 live bits remain. The
  // upper bits that shift out of the 32-bit accumulator are never read, because each read is
  // masked to 6 bits.
  for (unsigned int i = 0; i < len; ++i) {
    acc = (acc << 8) | md[i];
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(acc >> (bits - 6)) & 0x3F];
      bits -= 6;
    }
  }
  // SHA-256 gives 32 bytes, which is 256 bits. Forty-two full characters use 252 of them, and the
  // 4 left over are padded with two zero bits into a 43rd character, with no '=' padding.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

inline std::shared_ptr<providers::http::HttpClient> google_test_client() {
  providers::http::ClientConfig config;
  config.total_timeout = std::chrono::milliseconds(5000);
  auto client = providers::http::HttpClient::create(config);
  // ADD_FAILURE records a non-fatal failure, so the caller gets nullptr and must stop on its own
  // check, as the fixture's ASSERT_TRUE(client) does.
  if (!client) ADD_FAILURE() << "could not create the HTTP client: " << client.error();
  return client ? *client : nullptr;
}

class FakeGoogle {
 public:
  static constexpr const char* kClientId = "test-client.apps.example";
  static constexpr const char* kClientSecret = "test-secret-XYZ";

  FakeGoogle() {
    auto& s = server_.server();
    // Token requests go straight to token(), which takes the lock itself.
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) { answer(res, token(req)); });
    s.Post(R"(/v1beta/properties/([^/]+):batchRunReports)", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler is copied under the lock and called after the lock is released. A handler
      // therefore runs without holding mutex_, which leaves the token route and the setters free
      // in the meantime.
      std::function<Canned(const std::string&, const GJson&)> h;
      {
        std::lock_guard lock(mutex_);
        h = batch;
      }
      // Passing false for allow_exceptions makes a malformed body parse to a discarded value
      // instead of throwing. req.matches[1] is the property id captured by the path pattern. An
      // unset handler answers 404 with an empty JSON object.
      answer(res, h ? h(req.matches[1], GJson::parse(req.body, nullptr, false)) : Canned{404, "{}"});
    });
    s.Post(R"(/v1beta/properties/([^/]+):runRealtimeReport)", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<Canned(const std::string&)> h;
      {
        std::lock_guard lock(mutex_);
        h = realtime;
      }
      answer(res, h ? h(req.matches[1]) : Canned{404, "{}"});
    });
    s.Get("/v1beta/accountSummaries", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<Canned(const std::string&)> h;
      {
        std::lock_guard lock(mutex_);
        h = account_summaries;
      }
      // A request without pageToken reaches the handler as an empty string, so a call with no
      // token and a call with an empty token look the same.
      std::string page_token = req.has_param("pageToken") ? req.get_param_value("pageToken") : "";
      // Unlike the report routes, unset Admin handlers answer 200 with an empty object.
      answer(res, h ? h(page_token) : ok_json(GJson::object()));
    });
    s.Get(R"(/v1beta/properties/([^/]+)/dataStreams)", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<Canned(const std::string&)> h;
      {
        std::lock_guard lock(mutex_);
        h = data_streams;
      }
      answer(res, h ? h(req.matches[1]) : ok_json(GJson::object()));
    });
    // The consent route grants nothing itself; tests register codes with grant().
    s.Get("/o/oauth2/v2/auth", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("consent screen", "text/html");
    });
    // Started only after every route is registered, so no request can arrive before its handler
    // exists.
    server_.start();
  }

  std::string base_url() const { return server_.base_url(); }
  LoopbackServer& server() { return server_; }

  // The connector's and the sign-in's settings pointed at this server.
  providers::ga4::GoogleSettings settings(bool with_client = true) const {
    providers::ga4::GoogleSettings s;
    s.endpoints.authorization = base_url() + "/o/oauth2/v2/auth";
    s.endpoints.token = base_url() + "/token";
    s.endpoints.scope = "https://www.googleapis.com/auth/analytics.readonly";
    s.endpoints.data_api = base_url() + "/v1beta";
    // The Admin routes carry /v1beta in their own paths, so admin_api is the bare base URL while
    // data_api already ends in /v1beta.
    s.endpoints.admin_api = base_url();
    s.endpoints.web_ui = "https://analytics.example";
    // Passing false leaves the client id and secret unset, which the visitors-online test uses to
    // check that nothing is sent.
    if (with_client) {
      s.client.id = kClientId;
      s.client.secret = kClientSecret;
    }
    return s;
  }

  std::vector<RecordedRequest> requests(std::string_view path_part = {}) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests())
      if (path_part.empty() || r.path.find(path_part) != std::string::npos) out.push_back(r);
    return out;
  }

  // Renewal answers in order; the last one repeats.
  void set_renewals(std::vector<Canned> answers) {
    std::lock_guard lock(mutex_);
    // Replaces any answers still queued, so each call starts a fresh sequence.
    renewals_.assign(answers.begin(), answers.end());
  }

  // A sign-in the fake consent screen has granted: the exchange of `code`
  // succeeds only with the verifier of `challenge` and the same redirect URI.
  void grant(std::string code, std::string challenge, std::string redirect_uri, GJson success) {
    std::lock_guard lock(mutex_);
    // Registering the same code again overwrites its earlier grant.
    grants_[code] = Grant{std::move(challenge), std::move(redirect_uri), std::move(success)};
  }
  // Replaces every exchange answer with this one.
  void set_exchange_answer(std::optional<Canned> a) {
    std::lock_guard lock(mutex_);
    // Passing std::nullopt restores the normal checks against the granted codes.
    exchange_override_ = std::move(a);
  }

  // Handlers of the API routes (set before the connector runs).
  std::function<Canned(const std::string& property, const GJson& body)> batch;
  std::function<Canned(const std::string& property)> realtime;
  std::function<Canned(const std::string& page_token)> account_summaries;
  std::function<Canned(const std::string& property)> data_streams;

 private:
  // What a granted code must be exchanged with: the challenge compared against the hash of the
  // verifier sent, the exact redirect URI, and the JSON returned on success.
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
    GJson success;
  };

  static void answer(httplib::Response& res, const Canned& c) {
    res.status = c.status;
    if (!c.location.empty()) res.set_header("Location", c.location);
    res.set_content(c.body, c.type.c_str());
  }

  // Holds mutex_ throughout, so concurrent renewals see the queue advance one answer at a time.
  Canned token(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    auto param = [&req](const char* k) { return req.has_param(k) ? req.get_param_value(k) : std::string(); };
    // The client check comes first, so a wrong id or secret gives 401 invalid_client for every
    // grant type.
    if (param("client_id") != kClientId || param("client_secret") != kClientSecret)
      return {401, R"({"error":"invalid_client","error_description":"The OAuth client was not found."})"};
    if (param("grant_type") == "refresh_token") {
      // With nothing queued, every renewal succeeds with at-default. Otherwise the front answer is
      // returned, and it is popped only while more than one answer remains. For example, [A, B]
      // gives A, then B, then B again.
      if (renewals_.empty()) return ok_json({{"access_token", "at-default"}, {"expires_in", 3599}});
      Canned c = renewals_.front();
      if (renewals_.size() > 1) renewals_.pop_front();
      return c;
    }
    if (param("grant_type") == "authorization_code") {
      // The override wins before any lookup, so even an unknown code gets it.
      if (exchange_override_) return *exchange_override_;
      auto it = grants_.find(param("code"));
      if (it == grants_.end()) return {400, R"({"error":"invalid_grant","error_description":"Malformed auth code."})"};
      // The checks run in the order code, redirect URI, verifier. A failure at any of them leaves
      // the grant in place for another try.
      if (it->second.redirect_uri != param("redirect_uri"))
        return {400, R"({"error":"redirect_uri_mismatch","error_description":"Bad Request"})"};
      // The challenge must equal the S256 form computed independently here. A verifier that the
      // code under test derived its challenge from differently fails with invalid_grant.
      if (reference_s256(param("code_verifier")) != it->second.challenge)
        return {400, R"({"error":"invalid_grant","error_description":"Invalid code verifier."})"};
      GJson success = it->second.success;
      grants_.erase(it);  // a code is good once
      return ok_json(success);
    }
    // Any other grant_type, including a missing one, is a 400.
    return {400, R"({"error":"unsupported_grant_type"})"};
  }

  // Guards the three token-side members below and the copies of the route handlers.
  std::mutex mutex_;
  std::deque<Canned> renewals_;
  std::map<std::string, Grant> grants_;
  std::optional<Canned> exchange_override_;
  LoopbackServer server_;  // last: stopped before anything its handlers use goes away
};

}  // namespace glimmerdash::testing
