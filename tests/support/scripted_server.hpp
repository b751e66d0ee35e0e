#pragma once
// A loopback server whose routes answer from a script: a sequence of answers
// per route (the last one repeats), each a plain body, a body of a given
// declared size, a chunked body of a given total size, invalid bytes, or a
// stall. Used to drive the HTTP layer and the connectors through real HTTP.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_server.hpp"

namespace glimmerdash::testing {

struct Answer {
  enum class Mode {
    Body,           // `body` with its Content-Length
    Sized,          // `size` bytes of 'a' with their Content-Length
    Chunked,        // `size` bytes of 'a' sent chunked (no Content-Length), `chunk` bytes per chunk
    Stall,          // waits `stall` before sending the head (or until released)
    StallBody,      // sends the head and the first chunk of `body`, then waits `stall`
  };
  Mode mode = Mode::Body;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::size_t size = 0;
  std::size_t chunk = 64 * 1024;
  std::chrono::milliseconds stall{0};
  std::vector<std::pair<std::string, std::string>> headers;

  static Answer text(int status, std::string body, std::string type = "application/json") {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.content_type = std::move(type);
    return a;
  }
  static Answer ok(std::string body, std::string type = "application/json") {
    return text(200, std::move(body), std::move(type));
  }
  static Answer status_only(int status) { return text(status, "", "text/plain"); }
  static Answer sized(std::size_t size, int status = 200) {
    Answer a;
    a.mode = Mode::Sized;
    a.status = status;
    a.size = size;
    a.content_type = "text/plain";
    return a;
  }
  static Answer chunked(std::size_t size, std::size_t chunk = 64 * 1024) {
    Answer a;
    a.mode = Mode::Chunked;
    a.size = size;
    a.chunk = chunk;
    a.content_type = "text/plain";
    return a;
  }
  static Answer stalled(std::chrono::milliseconds stall) {
    Answer a;
    a.mode = Mode::Stall;
    a.stall = stall;
    return a;
  }
  static Answer stalled_body(std::string first_chunk, std::chrono::milliseconds stall) {
    Answer a;
    a.mode = Mode::StallBody;
    a.body = std::move(first_chunk);
    a.stall = stall;
    a.content_type = "text/plain";
    return a;
  }
  Answer with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
};

class ScriptedServer {
 public:
  ScriptedServer() = default;
  ~ScriptedServer() {
    release();
    server_.stop();
  }

  // Routes answer in order; the last answer repeats. A route set again
  // replaces its script and restarts it.
  void get(const std::string& path, std::vector<Answer> answers) { route("GET", path, std::move(answers)); }
  void post(const std::string& path, std::vector<Answer> answers) { route("POST", path, std::move(answers)); }

  void start() { server_.start(); }
  void stop() {
    release();
    server_.stop();
  }
  std::string base_url() const { return server_.base_url(); }
  std::string url(const std::string& path) const { return server_.base_url() + path; }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  void clear() { server_.clear(); }
  LoopbackServer& loopback() { return server_; }
  // How many times the route has been asked.
  int hits(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(method + " " + path);
    return it == scripts_.end() ? 0 : it->second->next;
  }
  // Ends every stall at once (so the server can stop promptly).
  void release() {
    {
      std::lock_guard lock(stall_mutex_);
      released_ = true;
    }
    stall_cv_.notify_all();
  }

 private:
  struct Script {
    std::vector<Answer> answers;
    int next = 0;
  };

  void route(const std::string& method, const std::string& path, std::vector<Answer> answers) {
    auto script = std::make_shared<Script>();
    script->answers = std::move(answers);
    std::string key = method + " " + path;
    bool fresh;
    {
      std::lock_guard lock(mutex_);
      fresh = scripts_.find(key) == scripts_.end();
      scripts_[key] = script;
    }
    if (!fresh) return;
    auto handler = [this, key](const httplib::Request&, httplib::Response& res) { serve(key, res); };
    if (method == "GET")
      server_.server().Get(path, handler);
    else
      server_.server().Post(path, handler);
  }

  void wait_stall(std::chrono::milliseconds d) {
    std::unique_lock lock(stall_mutex_);
    stall_cv_.wait_for(lock, d, [this] { return released_; });
  }

  void serve(const std::string& key, httplib::Response& res) {
    Answer a;
    {
      std::lock_guard lock(mutex_);
      auto& s = *scripts_.at(key);
      std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(s.next), s.answers.size() - 1);
      ++s.next;
      a = s.answers[i];
    }
    res.status = a.status;
    for (auto& [k, v] : a.headers) res.set_header(k, v);
    switch (a.mode) {
      case Answer::Mode::Body: res.set_content(a.body, a.content_type); break;
      case Answer::Mode::Sized: res.set_content(std::string(a.size, 'a'), a.content_type); break;
      case Answer::Mode::Stall:
        wait_stall(a.stall);
        res.set_content(a.body, a.content_type);
        break;
      case Answer::Mode::Chunked: {
        auto total = a.size;
        auto step = a.chunk;
        res.set_chunked_content_provider(a.content_type, [total, step](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= total) {
            sink.done();
            return true;
          }
          std::string piece(std::min(step, total - offset), 'a');
          return sink.write(piece.data(), piece.size());
        });
        break;
      }
      case Answer::Mode::StallBody: {
        auto first = a.body;
        auto stall = a.stall;
        res.set_chunked_content_provider(a.content_type, [this, first, stall](std::size_t offset,
                                                                              httplib::DataSink& sink) {
          if (offset == 0) return sink.write(first.data(), first.size());
          wait_stall(stall);
          sink.done();
          return true;
        });
        break;
      }
    }
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Script>> scripts_;
  std::mutex stall_mutex_;
  std::condition_variable stall_cv_;
  bool released_ = false;
};

// A port on 127.0.0.1 on which nothing listens: connections are refused.
inline int refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound, never listened: the port is free and refuses
  return ntohs(addr.sin_port);
}

}  // namespace glimmerdash::testing
