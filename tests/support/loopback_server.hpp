#pragma once
// A real HTTP server on 127.0.0.1 for tests: fake analytics services are
// written as handlers on it, and every request it sees is recorded.
#include <httplib.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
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
    // The server writes the head and the body separately; without this each
    // small answer waits for a delayed acknowledgement (tens of ms).
    server_.set_tcp_nodelay(true);
    // One answer per connection: the shared client keeps connections open, and
    // a server stopping with kept-alive connections waits out their time-out.
    // Tests of connection reuse raise this again.
    server_.set_keep_alive_max_count(1);
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      RecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      auto q = req.target.find('?');
      if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
      // The library's own parameter map is sorted by key; read the pairs in
      // the order they were sent instead.
      r.query = decode_query(r.raw_query);
      for (auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
      r.body = req.body;
      {
        // Kept in the order of arrival, not of the answers' completion.
        std::lock_guard lock(mutex_);
        auto at = std::upper_bound(seqs_.begin(), seqs_.end(), arrival_seq());
        requests_.insert(requests_.begin() + (at - seqs_.begin()), std::move(r));
        seqs_.insert(at, arrival_seq());
      }
      recorded_.notify_all();
    });
    // The logger runs only after the answer is written, so a client can hold
    // its answer before the request is recorded; counting requests as they
    // arrive lets requests() wait for the ones still being recorded. Both
    // run on the worker thread that serves the request.
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      std::lock_guard lock(mutex_);
      arrival_seq() = ++arrived_;
      return httplib::Server::HandlerResponse::Unhandled;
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

  // Every request recorded so far; waits briefly for requests that have
  // arrived but are not recorded yet (an answer still being written).
  std::vector<RecordedRequest> requests() const {
    std::unique_lock lock(mutex_);
    settle(lock);
    return requests_;
  }
  void clear() {
    std::unique_lock lock(mutex_);
    settle(lock);
    cleared_ += requests_.size();
    requests_.clear();
    seqs_.clear();
  }

 private:
  static std::string decode_form(std::string_view text) {
    auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
        out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }
  static std::vector<std::pair<std::string, std::string>> decode_query(std::string_view raw) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!raw.empty()) {
      auto amp = raw.find('&');
      std::string_view part = raw.substr(0, amp);
      raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
      if (part.empty()) continue;
      auto eq = part.find('=');
      pairs.emplace_back(decode_form(part.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decode_form(part.substr(eq + 1)));
    }
    return pairs;
  }

  static std::size_t& arrival_seq() {
    thread_local std::size_t seq = 0;
    return seq;
  }

  // Waits for arrived requests to be recorded; one whose answer was never
  // written (the client went away) is never recorded, so give up after a while.
  void settle(std::unique_lock<std::mutex>& lock) const {
    if (!recorded_.wait_for(lock, std::chrono::milliseconds(500),
                            [this] { return requests_.size() + cleared_ >= arrived_; }))
      arrived_ = requests_.size() + cleared_;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::size_t> seqs_;  // arrival number of each recorded request
  mutable std::size_t arrived_ = 0;
  std::size_t cleared_ = 0;
};

}  // namespace glimmerdash::testing
