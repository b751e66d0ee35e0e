#pragma once
// The Data API's report answers and requests: records, the reading of cells,
// and the report, order and batch objects the connector writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.hpp"

namespace glimmerdash::providers::ga4 {

using Json = models::Json;

struct Cell {
  std::optional<std::string> value;  // null and absent are both none
};

struct Row {
  std::vector<Cell> dimension_values;
  std::vector<Cell> metric_values;
};

struct Report {
  std::vector<Row> rows;
};

struct BatchResponse {
  std::vector<Report> reports;
};

// Strict readers: duplicate keys and wrong JSON types fail the whole answer.
std::expected<Report, std::string> read_report(const Json& value);
std::expected<BatchResponse, std::string> read_batch_response(const Json& value);

// A decimal number as the service writes it (sign, digits, fraction, exponent,
// or the words inf, infinity and nan); none for anything else.
std::optional<double> parse_number(std::string_view text);
// A cell as a count: missing, unreadable, negative and NaN give 0; 2^64 and
// above saturate at 2^64 - 1.
std::uint64_t read_count(const Cell* cell);
// A cell as a decimal: missing and unreadable give 0.
double read_decimal(const Cell* cell);
// Counts as the realtime report gives them, saturated to 32 bits.
std::uint32_t saturate_u32(std::uint64_t value);

// The n-th cell of a list, or null when the row has fewer.
const Cell* cell_at(const std::vector<Cell>& cells, std::size_t index);

// The relative date words (or the custom dates) of a period.
std::pair<std::string, std::string> date_words(const models::DateRange& range);

// One report request; keys written in ascending byte order.
Json report_request(const models::DateRange& range, const std::vector<std::string>& metrics,
                    const std::optional<std::string>& dimension, const std::optional<Json>& order,
                    std::uint32_t limit);
// {"desc":true,"metric":{"metricName":name}}
Json by_metric_desc(std::string_view metric);
// {"desc":false,"dimension":{"dimensionName":"date"}}
Json by_date_asc();
// {"requests":[...]}
Json batch_request(const std::vector<Json>& requests);
// The realtime request for active users over the last five minutes.
Json realtime_request();

// Daily points of a date report, ascending by date (YYYYMMDD rows only).
std::vector<models::TimeseriesPoint> timeseries(const Report& report);
// Top-list items of a report; percentages of the total when it is not 0.
std::vector<models::RankedItem> ranked(const Report& report, std::uint64_t total);

}  // namespace glimmerdash::providers::ga4
