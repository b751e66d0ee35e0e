#pragma once
// A real HTTP server on 127.0.0.1 for tests: fake analytics services are
// written as handlers on it, and every request it sees is recorded.
#include <httplib.h>

#include <strings.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace glimmerdash::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string raw_query;  // the query string exactly as sent (after '?')
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
  }
};

class LoopbackServer {
 public:
  LoopbackServer() {
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      RecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      auto q = req.target.find('?');
      if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
      for (auto& [k, v] : req.params) r.query.emplace_back(k, v);
      for (auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      r.body = req.body;
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    });
  }
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return server_; }

  // Binds a free port on 127.0.0.1 and serves on a background thread.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace glimmerdash::testing
