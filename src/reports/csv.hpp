#pragma once
// The CSV writer of report exports: UTF-8 with a byte-order mark, LF line ends,
// spreadsheet formulas neutralised.
#include <span>
#include <string>
#include <string_view>

#include "reports/rows/rows.hpp"

namespace glimmerdash::reports::csv {

// The whole file: mark, header, one line per row, each line ended by "\n".
std::string render(const ReportRows& rows);
// The escaped cells joined with ",".
std::string row(std::span<const std::string> cells);
// A leading = + - @ tab or CR gets an apostrophe; then a cell holding a comma,
// a quote, CR or LF is quoted with inner quotes doubled.
std::string cell(std::string_view text);
// "<site>-<report>-<range>.csv", each part slugged; an empty site slug is "site".
std::string filename(std::string_view site_name, std::string_view report_id, std::string_view range_text);
// ASCII letters lower-cased, digits kept, every other run one "-", no "-" at the ends.
std::string slug(std::string_view text);

// Pieces of the cells, exposed for their own tests.
std::string percent_cell(double value);       // "12.3%"
std::string time_spent(std::uint64_t secs);   // "2h 2m", "1m 0s", "59s"

}  // namespace glimmerdash::reports::csv
