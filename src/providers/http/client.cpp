// The shared client on libcurl. One easy handle per request, driven by its own
// multi handle on the calling thread: send() pumps the transfer until the
// answer's head is in, next_chunk() pumps it until the next piece of the body
// is in. The transfer is paused while enough data waits to be taken, so a
// response never holds much more than kPendingLimit of unread body.
#include "providers/http/client.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace glimmerdash::providers::http {
namespace {

// Above this much waiting data the transfer pauses until the reader takes it.
constexpr std::size_t kPendingLimit = 256 * 1024;

std::once_flag g_curl_init;
CURLcode g_curl_init_code = CURLE_OK;

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// A header name is an HTTP token; a value holds no control characters but
// the tab. A stored login is outside input: a line break inside a key would
// otherwise add headers of its own to the request.
bool is_token_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The client's own text for a failed transfer. Built only from curl's fixed
// description of the code and the system error, never from the error buffer,
// which can name the host or the address.
std::string error_text(CURLcode code, CURL* easy) {
  std::string text = curl_easy_strerror(code);
  long os_errno = 0;
  if (easy && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    text += ": ";
    text += std::strerror(static_cast<int>(os_errno));
  }
  return text;
}

ClientError client_error(CURLcode code, CURL* easy) {
  ClientError e;
  e.text = error_text(code, easy);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: e.kind = ClientError::Kind::Timeout; break;
    case CURLE_BAD_CONTENT_ENCODING: e.kind = ClientError::Kind::Decode; break;
    default: e.kind = ClientError::Kind::Other; break;
  }
  return e;
}

// What the requests of one client share: resolved names, TLS sessions and
// open connections, so that the requests of one fetch reuse a connection.
class Share {
 public:
  Share() {
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Share() {
    if (share_) curl_share_cleanup(share_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < kLocks ? i : 0;
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::mutex mutexes_[kLocks];
};

class CurlResponse final : public Response {
 public:
  CurlResponse() = default;
  ~CurlResponse() override {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headers_) curl_slist_free_all(headers_);
  }
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;

  std::expected<void, ClientError> start(const ClientConfig& config, const Request& request,
                                         std::shared_ptr<const Share> share) {
    share_ = std::move(share);
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) return std::unexpected(ClientError{ClientError::Kind::Other, "cannot create a transfer"});

    std::string url = request.url;
    if (!request.query.empty()) {
      url += url.find('?') == std::string::npos ? '?' : '&';
      url += form_urlencode(request.query);
    }
    for (auto& [name, value] : request.headers) {
      if (!valid_header(name, value))
        return std::unexpected(ClientError{ClientError::Kind::Other, "a request header is not valid"});
      // "Name:" alone would tell curl to leave the header out; "Name;" sends it empty.
      headers_ = curl_slist_append(headers_, (value.empty() ? name + ";" : name + ": " + value).c_str());
    }
    if (request.body) {
      if (!valid_header("Content-Type", request.content_type))
        return std::unexpected(ClientError{ClientError::Kind::Other, "a request header is not valid"});
      if (!request.content_type.empty())
        headers_ = curl_slist_append(headers_, ("Content-Type: " + request.content_type).c_str());
      // No 100-continue round trip for the small bodies the connectors send.
      headers_ = curl_slist_append(headers_, "Expect:");
    }

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, opt, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    if (share_ && share_->handle()) set(CURLOPT_SHARE, share_->handle());
    set(CURLOPT_USERAGENT, config.user_agent.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the client itself, so that the caller's
    // headers (API keys) and bodies (passwords) never travel to another origin.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's answer to CONNECT is not the service's head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    set(CURLOPT_WRITEDATA, this);
    if (headers_) set(CURLOPT_HTTPHEADER, headers_);
    if (request.method == Request::Method::Post) {
      set(CURLOPT_POST, 1L);
      body_ = request.body.value_or(std::string{});
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      set(CURLOPT_POSTFIELDS, body_.data());
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
    if (rc != CURLE_OK) return std::unexpected(client_error(rc, nullptr));
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
      return std::unexpected(ClientError{ClientError::Kind::Other, "cannot start a transfer"});

    auto pumped = pump([this] { return head_ready_; });
    if (!pumped) return std::unexpected(pumped.error());
    // A failure before the head arrived is a failed send; one after it is
    // the body's and is reported by the reader.
    if (done_ && result_ != CURLE_OK && !head_complete_) return std::unexpected(client_error(result_, easy_));

    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      content_length_ = static_cast<std::uint64_t>(length);
    return {};
  }

  // The absolute target of a redirect answer, when it has one.
  std::optional<std::string> redirect_url() const {
    char* target = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) return std::string(target);
    return std::nullopt;
  }

  int status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return content_length_; }
  std::optional<std::string> header(std::string_view name) const override {
    for (auto& [k, v] : header_lines_)
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
    return std::nullopt;
  }

  std::expected<std::string, ClientError> next_chunk() override {
    if (pending_.empty() && !done_) {
      if (paused_) {
        paused_ = false;
        // Unpausing may hand over the held-back data at once.
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      auto pumped = pump([this] { return !pending_.empty(); });
      if (!pumped) return std::unexpected(pumped.error());
    }
    if (!pending_.empty()) {
      std::string chunk;
      chunk.swap(pending_);
      return chunk;
    }
    if (result_ != CURLE_OK) return std::unexpected(client_error(result_, easy_));
    return std::string{};
  }

 private:
  template <class Pred>
  std::expected<void, ClientError> pump(Pred ready) {
    while (!done_ && !ready()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) return std::unexpected(ClientError{ClientError::Kind::Other, curl_multi_strerror(mc)});
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      if (done_ || ready()) break;
      // A paused transfer with nothing to hand over cannot make progress.
      if (paused_) break;
      mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) return std::unexpected(ClientError{ClientError::Kind::Other, curl_multi_strerror(mc)});
    }
    if (done_) head_ready_ = true;
    return {};
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new head (after a redirect or an interim answer) replaces the last.
      self->header_lines_.clear();
      self->head_status_ = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          code = code * 10 + (line[i] - '0');
        self->head_status_ = code;
      }
      return line.size();
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) {
      // End of a head. A final answer that is not a redirect is ready now;
      // a redirect may be followed, so wait for its body or the end.
      int s = self->head_status_;
      if (s >= 200) {
        self->head_ready_ = true;
        self->head_complete_ = true;
      }
      return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      self->header_lines_.emplace_back(std::string(name), std::string(value));
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    std::size_t n = size * count;
    if (self->pending_.size() >= kPendingLimit) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending_.append(data, n);
    self->head_ready_ = true;
    self->head_complete_ = true;
    return n;
  }

  std::shared_ptr<const Share> share_;  // outlives the easy handle (declared first)
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string body_;
  bool head_ready_ = false;
  bool head_complete_ = false;
  bool done_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  int head_status_ = 0;
  int status_ = 0;
  std::optional<std::uint64_t> content_length_;
  Pairs header_lines_;
  std::string pending_;
};

constexpr int kMaxRedirects = 10;

// scheme://host:port of an absolute URL, or empty when it cannot be read.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      out = std::string(scheme) + "://" + host + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// Turns `current` into the request that follows a redirect to `target`, or
// answers false when the redirect is not to be followed (then the redirect
// answer itself is the result).
bool next_hop(Request& current, const std::string& target, int status) {
  std::string from = current.url;
  if (!current.query.empty()) from += "?" + form_urlencode(current.query);
  const bool same_origin = !origin_of(target).empty() && origin_of(target) == origin_of(from);
  if (current.method == Request::Method::Post) {
    if (status == 307 || status == 308) {
      // Re-sending a body (a password, say) is only done to the same origin.
      if (!same_origin) return false;
    } else {
      current.method = Request::Method::Get;
      current.body.reset();
      current.content_type.clear();
    }
  }
  if (!same_origin) current.headers.clear();
  current.url = target;
  current.query.clear();
  return true;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(ClientConfig config) : config_(std::move(config)) {}
  std::expected<std::unique_ptr<Response>, ClientError> send(const Request& request) const override {
    const auto deadline = std::chrono::steady_clock::now() + config_.total_timeout;
    Request current = request;
    for (int hop = 0;; ++hop) {
      ClientConfig config = config_;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(ClientError{ClientError::Kind::Timeout, "the request timed out"});
      config.total_timeout = left;
      auto response = std::make_unique<CurlResponse>();
      auto started = response->start(config, current, share_);
      if (!started) return std::unexpected(started.error());
      int status = response->status();
      bool redirect = current.follow_redirects &&
                      (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
      auto target = redirect && hop < kMaxRedirects ? response->redirect_url() : std::nullopt;
      if (target && !(target->starts_with("http://") || target->starts_with("https://")))
        return std::unexpected(ClientError{ClientError::Kind::Other, "a redirect led to a protocol other than HTTP"});
      if (!target || !next_hop(current, *target, status)) return std::unique_ptr<Response>(std::move(response));
    }
  }
  const ClientConfig& config() const override { return config_; }

 private:
  ClientConfig config_;
  std::shared_ptr<Share> share_ = std::make_shared<Share>();
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(ClientConfig config) {
  std::call_once(g_curl_init, [] { g_curl_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_curl_init_code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(g_curl_init_code)));
  if (config.total_timeout.count() <= 0) return std::unexpected(std::string("the request time-out must be positive"));
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return std::unexpected(std::string("libcurl was built without TLS"));
  return std::make_shared<CurlClient>(std::move(config));
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string form_urlencode(const Pairs& pairs) {
  std::string out;
  for (auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += form_urlencode(k);
    out += '=';
    out += form_urlencode(v);
  }
  return out;
}

std::string percent_decode_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace glimmerdash::providers::http
