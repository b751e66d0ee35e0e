#pragma once
// Pieces shared by the fuzz targets: the input as text, a quiet log, and an
// HTTP client that answers every request with the input, so a connector's
// real operations read it the way they read a service's answer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "providers/traits.hpp"
#include "providers/http/client.hpp"
#include "providers/http/http.hpp"

namespace glimmerdash::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// No log lines (they would only slow the runs down) and no waits between attempts.
inline void quiet() {
  log::set_sink([](log::Level, std::string_view, std::string_view) {});
  providers::http::set_retry_sleeper([](std::chrono::milliseconds) {});
}

// Every request is answered with `status` and `body`, the body in chunks of
// varying size as a network would deliver it.
class CannedClient final : public providers::http::HttpClient {
 public:
  CannedClient(std::string_view body, int status = 200) : body_(body), status_(status) {}

  std::expected<std::unique_ptr<providers::http::Response>, providers::http::ClientError> send(
      const providers::http::Request&) const override {
    ++requests_;
    return std::make_unique<Answer>(body_, status_);
  }
  const providers::http::ClientConfig& config() const override { return config_; }
  int requests() const { return requests_; }

 private:
  class Answer final : public providers::http::Response {
   public:
    Answer(std::string_view body, int status) : body_(body), status_(status) {}
    int status() const override { return status_; }
    std::optional<std::uint64_t> content_length() const override { return body_.size(); }
    std::optional<std::string> header(std::string_view name) const override {
      if (name == "content-type" || name == "Content-Type") return "application/json";
      return std::nullopt;
    }
    std::expected<std::string, providers::http::ClientError> next_chunk() override {
      std::size_t n = std::min<std::size_t>(body_.size() - at_, 16384 + at_ % 977);
      std::string chunk(body_.substr(at_, n));
      at_ += n;
      return chunk;
    }

   private:
    std::string_view body_;
    int status_;
    std::size_t at_ = 0;
  };

  std::string_view body_;
  int status_;
  mutable int requests_ = 0;
  providers::http::ClientConfig config_;
};

// Runs one of a connector's operations on the canned answer, chosen by the
// input's size: each reads the answer its own way, and running all of them
// for every input would cost four times as much.
inline void one_operation(const providers::AnalyticsProvider& p, const CannedClient& client,
                          const models::AnalyticsSite& site, const models::ProviderCredentials& creds,
                          std::size_t size) {
  switch (size % 4) {
    case 0:
      (void)p.test_credentials(client, creds);
      break;
    case 1:
      (void)p.discover_sites(client, creds);
      break;
    case 2:
      for (auto range : {models::DateRange::today(), models::DateRange::last30()})
        for (auto detail : {models::SnapshotDetail::Overview, models::SnapshotDetail::Full})
          (void)p.fetch_snapshot(client, site, creds, range, detail);
      break;
    default:
      (void)p.fetch_visitors_online(client, site, creds);
  }
}

}  // namespace glimmerdash::fuzz
