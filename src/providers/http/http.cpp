#include "providers/http/http.hpp"

#include <mutex>
#include <thread>

#include "log/log.hpp"
#include "models/json_depth.hpp"

namespace glimmerdash::providers::http {
namespace {

constexpr std::string_view kTarget = "glimmerdash_lib::providers::http";
constexpr std::string_view kTraitsTarget = "glimmerdash_lib::providers::traits";

std::mutex g_sleeper_mutex;
Sleeper g_sleeper;

void sleep_between_attempts(std::chrono::milliseconds wait) {
  Sleeper sleeper;
  {
    std::lock_guard lock(g_sleeper_mutex);
    sleeper = g_sleeper;
  }
  if (sleeper)
    sleeper(wait);
  else
    std::this_thread::sleep_for(wait);
}

std::string compact_duration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string http_status_detail(int status) { return "provider returned HTTP " + status_text(status); }

ProviderError over_cap(std::uint64_t at_least) {
  return ProviderError::invalid_response("the provider's response exceeded the " + std::to_string(kBodyCap / (1024 * 1024)) +
                                         " MiB this app will read (at least " + std::to_string(at_least) + " bytes)");
}

// The JSON reader's message may quote what it read last; that is part of the
// body and must go when the body may not be quoted.
std::string without_body_quote(std::string_view message) { return models::without_input_quote(message); }

// The request URL as it appears in log lines: without a query string or a
// fragment, and without the user name and password of an address that
// carries them ("https://user:pass@host/"), so no login reaches the log.
std::string log_label(std::string_view url) {
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  std::string out(url);
  if (auto scheme = out.find("://"); scheme != std::string::npos) {
    auto host = scheme + 3;
    auto end = out.find('/', host);
    auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= host) out.erase(host, at + 1 - host);
  }
  return out;
}

}  // namespace

std::string status_text(int status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      // Runs of ASCII are copied in one go.
      std::size_t j = i + 1;
      while (j < n && p[j] < 0x80) ++j;
      out.append(bytes.data() + i, j - i);
      i = j;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (in(b, 0xC2, 0xDF)) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2; lo = 0xA0;
    } else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) {
      need = 2;
    } else if (b == 0xED) {
      need = 2; hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3; lo = 0x90;
    } else if (in(b, 0xF1, 0xF3)) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3; hi = 0x8F;
    }
    std::size_t len = 1;  // bytes of the sequence that are valid so far
    bool ok = need > 0;
    for (std::size_t k = 0; ok && k < need; ++k) {
      if (i + len >= n) { ok = false; break; }
      unsigned char c = p[i + len];
      bool fits = k == 0 ? in(c, lo, hi) : in(c, 0x80, 0xBF);
      if (!fits) { ok = false; break; }
      ++len;
    }
    if (ok) {
      out.append(bytes.data() + i, len);
    } else {
      // One replacement for the longest invalid start of a sequence.
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0, chars = 0;
  while (i < text.size()) {
    if (chars == count) return text.substr(0, i);
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return text;
}

void set_retry_sleeper(Sleeper sleeper) {
  std::lock_guard lock(g_sleeper_mutex);
  g_sleeper = std::move(sleeper);
}

Classifier no_classifier() {
  return [](int, std::string_view) -> std::optional<ProviderError> { return std::nullopt; };
}

ProviderError from_client_error(const ClientError& e) {
  log::warn(kTraitsTarget, "provider request failed: " + e.text);
  switch (e.kind) {
    case ClientError::Kind::Timeout: return ProviderError::transport("the request timed out");
    case ClientError::Kind::Decode: return ProviderError::invalid_response(e.text);
    case ClientError::Kind::Other: break;
  }
  return ProviderError::transport(e.text);
}

std::expected<std::string, ProviderError> read_capped(Response& response) {
  if (auto declared = response.content_length(); declared && *declared > kBodyCap)
    return std::unexpected(over_cap(*declared));
  std::string buffer;
  if (auto declared = response.content_length()) buffer.reserve(static_cast<std::size_t>(*declared));
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return std::unexpected(from_client_error(chunk.error()));
    if (chunk->empty()) break;
    std::uint64_t total = static_cast<std::uint64_t>(buffer.size()) + chunk->size();
    if (total > kBodyCap) return std::unexpected(over_cap(total));
    buffer += *chunk;
  }
  return lossy_utf8(buffer);
}

std::expected<std::string, ProviderError> send_with_retry_classified(const HttpClient& client, std::string_view url,
                                                                     const Recipe& recipe,
                                                                     const Classifier& classify) {
  for (int attempt = 1;; ++attempt) {
    ProviderError failure;
    auto response = client.send(recipe());
    if (!response) {
      failure = from_client_error(response.error());
    } else {
      Response& r = **response;
      int status = r.status();
      if (status >= 200 && status <= 299) return read_capped(r);
      if (status == 429) {
        failure = ProviderError::rate_limited();
      } else if (status >= 500 && status <= 599) {
        failure = ProviderError::transport(http_status_detail(status));
      } else {
        auto body = read_capped(r);
        std::string text = body ? std::move(*body) : std::string();
        if (classify) {
          if (auto own = classify(status, text)) return std::unexpected(std::move(*own));
        }
        if (status == 401 || status == 403) return std::unexpected(ProviderError::unauthorized());
        return std::unexpected(ProviderError::invalid_response(http_status_detail(status)));
      }
    }
    if (attempt >= kAttempts) return std::unexpected(std::move(failure));
    std::chrono::milliseconds wait{500 << (attempt - 1)};
    log::warn(kTarget, log_label(url) + ": " + failure.message() + "; retrying in " + compact_duration(wait) +
                           " (attempt " + std::to_string(attempt) + ")");
    sleep_between_attempts(wait);
  }
}

std::expected<std::string, ProviderError> send_with_retry(const HttpClient& client, std::string_view url,
                                                          const Recipe& recipe) {
  return send_with_retry_classified(client, url, recipe, no_classifier());
}

std::expected<std::string, ProviderError> get_text(const HttpClient& client, std::string_view url,
                                                   const Pairs& query) {
  return get_text_with_headers(client, url, {}, query);
}

std::expected<std::string, ProviderError> get_text_with_headers(const HttpClient& client, std::string_view url,
                                                                const Pairs& headers, const Pairs& query) {
  return get_json_text_classified(client, url, headers, query, no_classifier());
}

std::expected<std::string, ProviderError> get_json_text_classified(const HttpClient& client, std::string_view url,
                                                                   const Pairs& headers, const Pairs& query,
                                                                   const Classifier& classify) {
  std::string address(url);
  Recipe recipe = [&] {
    Request r;
    r.method = Request::Method::Get;
    r.url = address;
    r.headers = headers;
    r.query = query;
    return r;
  };
  return send_with_retry_classified(client, url, recipe, classify);
}

std::expected<std::string, ProviderError> post_json_text_classified(const HttpClient& client, std::string_view url,
                                                                    const Pairs& headers, const Json& body,
                                                                    const Classifier& classify) {
  std::string address(url);
  // Invalid UTF-8 inside a text value is replaced rather than thrown on.
  std::string payload = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  Recipe recipe = [&] {
    Request r;
    r.method = Request::Method::Post;
    r.url = address;
    r.headers = headers;
    r.body = payload;
    r.content_type = "application/json";
    return r;
  };
  return send_with_retry_classified(client, url, recipe, classify);
}

std::string body_size_note(std::string_view body) {
  return "(body of " + std::to_string(body.size()) + " bytes not shown)";
}

ProviderError decode_failure(std::string_view reader_message, std::string_view body, Excerpt excerpt) {
  std::string detail;
  if (excerpt == Excerpt::Size) {
    detail = without_body_quote(reader_message) + " " + body_size_note(body);
  } else {
    detail = without_body_quote(reader_message) + " (body not shown: it may carry credentials)";
  }
  log::warn(kTarget, "could not read a provider response: " + detail);
  return ProviderError::invalid_response(std::move(detail));
}

std::expected<Json, ProviderError> deserialize_json(std::string_view text, Excerpt excerpt) {
  auto value = parse_json(text);
  if (!value) return std::unexpected(decode_failure(value.error(), text, excerpt));
  return std::move(*value);
}

std::expected<RawAnswer, ClientError> send_once(const HttpClient& client, const Request& request) {
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error());
  RawAnswer answer;
  answer.status = (*response)->status();
  std::string bytes;
  for (;;) {
    auto chunk = (*response)->next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    bytes += *chunk;
  }
  answer.body = lossy_utf8(bytes);
  return answer;
}

}  // namespace glimmerdash::providers::http
