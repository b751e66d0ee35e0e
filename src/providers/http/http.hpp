#pragma once
// The only road from a connector to the network: retries, the body cap, status
// classification and JSON decoding over the shared client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/error.hpp"
#include "providers/http/client.hpp"

namespace glimmerdash::providers::http {

using Json = nlohmann::ordered_json;
inline constexpr std::uint64_t kBodyCap = 8ull * 1024 * 1024;
inline constexpr int kAttempts = 3;

// What a decode failure says about the body. It never quotes it (an answer can
// hold a token or a key, and the detail reaches the log): Size gives its size,
// Omit says that it may carry credentials (a login or token answer).
enum class Excerpt { Size, Omit };

// (status, body) -> an error of the caller's, or none for the default rule.
using Classifier = std::function<std::optional<ProviderError>(int status, std::string_view body)>;
// Builds a fresh request for every attempt.
using Recipe = std::function<Request()>;
// Maps decoded JSON into the caller's record; the error text is the reader's message.
template <class T>
using Reader = std::function<std::expected<T, std::string>(const Json&)>;

// Converts a failure of the client into a ProviderError and logs it.
ProviderError from_client_error(const ClientError& e);

std::expected<std::string, ProviderError> send_with_retry_classified(
    const HttpClient& client, std::string_view url, const Recipe& recipe, const Classifier& classify);
std::expected<std::string, ProviderError> send_with_retry(const HttpClient& client, std::string_view url,
                                                          const Recipe& recipe);
std::expected<std::string, ProviderError> read_capped(Response& response);

std::expected<std::string, ProviderError> get_text(const HttpClient& client, std::string_view url,
                                                   const Pairs& query);
std::expected<std::string, ProviderError> get_text_with_headers(const HttpClient& client,
                                                                std::string_view url, const Pairs& headers,
                                                                const Pairs& query);

// What the parser does with a key given twice in one object: keep the last
// value (the JSON library's rule), or keep both, the repeat under the key
// prefixed with kRepeatedKeyMark, so a reader can refuse the record.
enum class RepeatedKeys { LastWins, Mark };
inline constexpr std::string_view kRepeatedKeyMark = "\x01repeated:";
// Parses one JSON value in time linear in the number of keys, nested no
// deeper than models::kMaxJsonDepth. The error is the JSON reader's own text
// without the input it quotes, or the nesting limit's message.
std::expected<Json, std::string> parse_json(std::string_view text, RepeatedKeys repeated = RepeatedKeys::LastWins);
// Why parse_json stopped: the reader's own text (which may quote the input)
// and, for a syntax error, the number of bytes it had read.
struct JsonParseFailure {
  std::string text;
  std::optional<std::size_t> syntax_error_at;
};
// parse_json for callers that must not quote the input: the failure tells where.
std::expected<Json, JsonParseFailure> parse_json_located(std::string_view text,
                                                         RepeatedKeys repeated = RepeatedKeys::LastWins);

// Parses the text; on failure logs and answers InvalidResponse "{} (body of {} bytes not shown)".
std::expected<Json, ProviderError> deserialize_json(std::string_view text, Excerpt excerpt = Excerpt::Size);
template <class T>
std::expected<T, ProviderError> deserialize(std::string_view text, const Reader<T>& reader,
                                            Excerpt excerpt = Excerpt::Size);

std::expected<std::string, ProviderError> get_json_text_classified(
    const HttpClient& client, std::string_view url, const Pairs& headers, const Pairs& query,
    const Classifier& classify);
std::expected<std::string, ProviderError> post_json_text_classified(
    const HttpClient& client, std::string_view url, const Pairs& headers, const Json& body,
    const Classifier& classify);

template <class T>
std::expected<T, ProviderError> get_json_classified(const HttpClient& client, std::string_view url,
                                                    const Pairs& headers, const Pairs& query,
                                                    const Classifier& classify, const Reader<T>& reader,
                                                    Excerpt excerpt = Excerpt::Size) {
  auto text = get_json_text_classified(client, url, headers, query, classify);
  if (!text) return std::unexpected(text.error());
  return deserialize<T>(*text, reader, excerpt);
}

template <class T>
std::expected<T, ProviderError> post_json_classified(const HttpClient& client, std::string_view url,
                                                     const Pairs& headers, const Json& body,
                                                     const Classifier& classify, const Reader<T>& reader,
                                                     Excerpt excerpt = Excerpt::Size) {
  auto text = post_json_text_classified(client, url, headers, body, classify);
  if (!text) return std::unexpected(text.error());
  return deserialize<T>(*text, reader, excerpt);
}

// Logs the decode warning and builds the InvalidResponse "{} (body of {} bytes
// not shown)": the reader's message, without any input it quotes, and the
// body's size. No part of the body enters the detail or the log.
ProviderError decode_failure(std::string_view reader_message, std::string_view body,
                             Excerpt excerpt = Excerpt::Size);

template <class T>
std::expected<T, ProviderError> deserialize(std::string_view text, const Reader<T>& reader, Excerpt excerpt) {
  auto value = deserialize_json(text, excerpt);
  if (!value) return std::unexpected(value.error());
  std::expected<T, std::string> record = std::unexpected(std::string());
  try {
    record = reader(*value);
  } catch (const std::exception& e) {
    record = std::unexpected(std::string(e.what()));
  }
  if (!record) return std::unexpected(decode_failure(record.error(), text, excerpt));
  return std::move(*record);
}

// The note that stands for a body in a decode detail: "(body of {} bytes not shown)".
std::string body_size_note(std::string_view body);

// A classifier that always answers none.
Classifier no_classifier();

// The status with its standard reason phrase: "503 Service Unavailable";
// a code without one: "599 <unknown status code>".
std::string status_text(int status);

// Bytes as UTF-8 text; every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The first `count` characters (code points) of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

// One request, one attempt, the whole body read without the cap (for the
// token exchange of the browser sign-in, which handles its own errors).
struct RawAnswer {
  int status = 0;
  std::string body;  // lossy UTF-8
};
std::expected<RawAnswer, ClientError> send_once(const HttpClient& client, const Request& request);

// How the layer waits between attempts (the worker thread sleeps). Tests
// install one that records the waits; an empty function restores the real one.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void set_retry_sleeper(Sleeper sleeper);

}  // namespace glimmerdash::providers::http
