#pragma once
// The only road from a connector to the network: retries, the body cap, status
// classification and JSON decoding over the shared client.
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

// Parses the text; on failure logs and answers InvalidResponse "{} (body starts: {})".
std::expected<Json, ProviderError> deserialize_json(std::string_view text);
template <class T>
std::expected<T, ProviderError> deserialize(std::string_view text, const Reader<T>& reader);

std::expected<std::string, ProviderError> get_json_text_classified(
    const HttpClient& client, std::string_view url, const Pairs& headers, const Pairs& query,
    const Classifier& classify);
std::expected<std::string, ProviderError> post_json_text_classified(
    const HttpClient& client, std::string_view url, const Pairs& headers, const Json& body,
    const Classifier& classify);

template <class T>
std::expected<T, ProviderError> get_json_classified(const HttpClient& client, std::string_view url,
                                                    const Pairs& headers, const Pairs& query,
                                                    const Classifier& classify, const Reader<T>& reader) {
  auto text = get_json_text_classified(client, url, headers, query, classify);
  if (!text) return std::unexpected(text.error());
  return deserialize<T>(*text, reader);
}

template <class T>
std::expected<T, ProviderError> post_json_classified(const HttpClient& client, std::string_view url,
                                                     const Pairs& headers, const Json& body,
                                                     const Classifier& classify, const Reader<T>& reader) {
  auto text = post_json_text_classified(client, url, headers, body, classify);
  if (!text) return std::unexpected(text.error());
  return deserialize<T>(*text, reader);
}

// Logs the decode warning and builds the InvalidResponse with the 120-character excerpt.
ProviderError decode_failure(std::string_view reader_message, std::string_view body);

template <class T>
std::expected<T, ProviderError> deserialize(std::string_view text, const Reader<T>& reader) {
  Json value;
  try {
    value = Json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(decode_failure(e.what(), text));
  }
  auto record = reader(value);
  if (!record) return std::unexpected(decode_failure(record.error(), text));
  return std::move(*record);
}

// A classifier that always answers none.
Classifier no_classifier();

}  // namespace glimmerdash::providers::http
