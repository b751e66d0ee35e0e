#pragma once
// The one shared HTTP client (libcurl underneath): fixed user agent, a total
// time-out per request, TLS verification on, redirects only to http(s) (and
// none for a request that asks for none).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimmerdash::providers::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ClientConfig {
  std::string user_agent = "Glimmerdash/3.0.1";
  std::chrono::milliseconds total_timeout{20000};
};

struct Request {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;       // without query string
  Pairs headers;         // added in order
  Pairs query;           // appended in order, form-urlencoded
  std::optional<std::string> body;  // sent as is
  std::string content_type;         // e.g. "application/json", "application/x-www-form-urlencoded"
  // False: a redirect answer is the answer. For requests that must reach the
  // service exactly once, such as a token exchange whose form carries secrets.
  bool follow_redirects = true;
};

// A failure of the client itself. `text` never carries the request URL.
struct ClientError {
  enum class Kind { Timeout, Decode, Other };
  Kind kind = Kind::Other;
  std::string text;
};

// The head of an answer and a pull reader over its body.
class Response {
 public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  virtual std::optional<std::uint64_t> content_length() const = 0;
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // Next chunk of the body; an empty string at the end of the body.
  virtual std::expected<std::string, ClientError> next_chunk() = 0;
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(ClientConfig config = {});
  virtual ~HttpClient() = default;
  // Sends the request and waits for the answer's head; the body is then pulled.
  virtual std::expected<std::unique_ptr<Response>, ClientError> send(const Request& request) const = 0;
  virtual const ClientConfig& config() const = 0;
};

// application/x-www-form-urlencoded (WHATWG): ALPHA DIGIT * - . _ unchanged, space '+', rest %XX.
std::string form_urlencode(std::string_view text);
std::string form_urlencode(const Pairs& pairs);  // k=v&k=v
std::string percent_decode_form(std::string_view text);  // '+' is a space

}  // namespace glimmerdash::providers::http
