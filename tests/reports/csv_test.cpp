// The CSV writer byte for byte, and its files read back by a real CSV parser
// (Python's csv module).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "reports/catalogue.hpp"
#include "reports/csv.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::reports {
namespace {

using Json = nlohmann::ordered_json;
// Every rendered file begins with this UTF-8 byte order mark, so each expected output prepends it.
const std::string kBom = "\xEF\xBB\xBF";

// A cell starting with =, +, -, @, tab or CR gets a leading apostrophe. Then any comma, quote, CR
// or LF makes it quoted, with inner quotes doubled. Only the first character counts, so "mid=dle"
// is unchanged, while "+1,2" becomes "'+1,2" and is then quoted.
TEST(CsvCell, EscapesFormulasAndSpecialCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@cmd", "'@cmd"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},  // prefixed, then quoted for the CR
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"+1,2", "\"'+1,2\""},
      {"a\nb", "\"a\nb\""},
      {"mid=dle", "mid=dle"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv::cell(c.in), c.out) << c.in;
}

TEST(CsvCell, PercentAndTimeSpent) {
  EXPECT_EQ(csv::percent_cell(12.34), "12.3%");
  EXPECT_EQ(csv::percent_cell(7), "7.0%");
  // 0.25 is exact in binary yet shows 0.2, so an exact tie does not round up.
  EXPECT_EQ(csv::percent_cell(0.25), "0.2%");
  EXPECT_EQ(csv::percent_cell(0.35), "0.3%");  // 0.35 is a little below in binary
  // A negative percent starts with '-', so passing it through cell adds the apostrophe.
  EXPECT_EQ(csv::cell(csv::percent_cell(-2.5)), "'-2.5%");
  struct Case {
    std::uint64_t s;
    const char* text;
  } cases[] = {{0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {7325, "2h 2m"}};
  for (const auto& c : cases) EXPECT_EQ(csv::time_spent(c.s), c.text) << c.s;
}

TEST(CsvRender, RankedRowsByteForByte) {
  // Empty optional percent and URL give empty cells, and the comma in "Blog, news" forces quotes.
  auto rows = ReportRows::ranked({RankedRow{"Home", 1200, 12.34, "/"}, RankedRow{"Blog, news", 5, {}, {}}});
  EXPECT_EQ(csv::render(rows), kBom + "Title,Value,Percent,URL\nHome,1200,12.3%,/\n\"Blog, news\",5,,\n");
  // With no rows the BOM and header are still written.
  EXPECT_EQ(csv::render(ReportRows::ranked({})), kBom + "Title,Value,Percent,URL\n");
}

TEST(CsvRender, VisitorAndActionColumns) {
  VisitorRow v;
  v.time = 1700000000;
  v.time_pretty = "Mon 10:00";
  v.time_total = 7325;
  v.actions = 3;
  v.landing_page = "/start";
  v.referrer_url = "https://ref.example/?q=a,b";
  v.ip_address = "192.0.2.1";
  v.session_id = "not exported";
  // Time shows time_pretty rather than the raw time, session_id has no column, and a default row
  // gives fifteen empty cells.
  EXPECT_EQ(csv::render(ReportRows::visitors({v, VisitorRow{}})),
            kBom +
                "Time,Time spent,Time spent (seconds),Actions,Total visits,Landing page,Web browser,Operating system,"
                "Screen resolution,Language,Geolocation,Organization,Hostname,Referrer,IP address\n"
                "Mon 10:00,2h 2m,7325,3,,/start,,,,,,,,\"https://ref.example/?q=a,b\",192.0.2.1\n"
                ",,,,,,,,,,,,,,\n");
  ActionRow a;
  a.time_pretty = "10:01";
  a.action_type = "pageview";
  a.action_title = "=HYPERLINK(\"x\")";
  a.action_url = "/p";
  // The leading '=' gets the apostrophe, and the inner quotes then force quoting with doubling.
  EXPECT_EQ(csv::render(ReportRows::actions({a})),
            kBom + "Time,Type,Title,URL,Referrer\n10:01,pageview,\"'=HYPERLINK(\"\"x\"\")\",/p,\n");
}

TEST(CsvFilename, SlugsEachPart) {
  // Each part is slugged and the parts are joined with '-' before ".csv". Non-ASCII bytes and
  // punctuation collapse into single hyphens, which are trimmed at the ends, and an empty site
  // slug becomes "site". Dots and slashes in a path cannot survive into the name.
  struct Case {
    std::string site, report, range, name;
  } cases[] = {
      {"My Blog!", "traffic-sources", "7d", "my-blog-traffic-sources-7d.csv"},
      {"\xC3\x9C\xC3\xA9", "pages", "today", "site-pages-today.csv"},
      {"Shop", "pages", "custom:2024-01-01:2024-01-31", "shop-pages-custom-2024-01-01-2024-01-31.csv"},
      {"Caf\xC3\xA9 \xC3\x89t\xC3\xA9", "pages", "30d", "caf-t-pages-30d.csv"},
      {"../../etc/passwd", "x", "7d", "etc-passwd-x-7d.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv::filename(c.site, c.report, c.range), c.name) << c.site;
  EXPECT_EQ(csv::slug("--A--b--"), "a-b");
  EXPECT_EQ(csv::slug(""), "");
}

// Rows as Python's csv module reads the file back.
Json parse_with_python(const std::filesystem::path& file) {
  // The utf-8-sig encoding strips the BOM, and newline="" lets the csv module keep newlines inside
  // quoted fields. The path is single-quoted for the shell.
  std::string cmd =
      "/usr/bin/python3 -c 'import csv,json,sys; f=open(sys.argv[1], newline=\"\", encoding=\"utf-8-sig\"); "
      "print(json.dumps(list(csv.reader(f))))' '" +
      file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  // Null comes back when the process cannot start, exits nonzero, or prints something that is not
  // JSON, because parse is called without exceptions. The is_array assertion then reports the
  // failure.
  if (!p) return nullptr;
  std::string out;
  std::array<char, 4096> buf{};
  while (auto n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  if (::pclose(p) != 0) return nullptr;
  return Json::parse(out, nullptr, false);
}

TEST(CsvRender, ReadBackByARealParser) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3 for the reference parser";
  testing::TempDir dir;
  auto rows = ReportRows::ranked({RankedRow{"Home", 1200, 12.34, "/"}, RankedRow{"Blog, news", 5, {}, {}},
                                  RankedRow{"He said \"hi\"\nthen left", 1, 100.0, "/q?a=1,2"},
                                  RankedRow{"=1+2", 2, -2.5, "@x"}, RankedRow{"Z\xC3\xBCrich", 3, {}, {}}});
  auto path = dir.path() / "out.csv";
  std::ofstream(path, std::ios::binary) << csv::render(rows);
  auto parsed = parse_with_python(path);
  ASSERT_TRUE(parsed.is_array()) << parsed.dump();
  Json expected = Json::array({
      {"Title", "Value", "Percent", "URL"},
      {"Home", "1200", "12.3%", "/"},
      {"Blog, news", "5", "", ""},
      {"He said \"hi\"\nthen left", "1", "100.0%", "/q?a=1,2"},
      {"'=1+2", "2", "'-2.5%", "'@x"},
      {"Z\xC3\xBCrich", "3", "", ""},
  });
  // Apostrophe prefixes come back as part of the text, and the multi-line quoted title comes back
  // as one field.
  EXPECT_EQ(parsed, expected);
}

TEST(Catalogue, ThirtyReportsInOrder) {
  auto all = catalogue();
  ASSERT_EQ(all.size(), 30u);
  EXPECT_EQ(to_json(all.front()).dump(), R"({"id":"visitors","label":"Visitors","group":"home","kind":"visitors"})");
  EXPECT_EQ(all.back().id, "screen-resolutions");
  int groups[3] = {};
  // Counting by the cast enum value assumes the three groups are numbered 0 to 2.
  for (const auto& d : all) ++groups[static_cast<int>(d.group)];
  EXPECT_EQ(groups[0], 8);
  EXPECT_EQ(groups[1], 12);
  EXPECT_EQ(groups[2], 10);
  ASSERT_NE(find_report("referrers"), nullptr);
  EXPECT_EQ(find_report("referrers")->clicky_type, "links");
  EXPECT_EQ(find_report("videos")->clicky_type, "video");
  // Lookup is an exact match, so case or surrounding spaces give null.
  EXPECT_EQ(find_report("Pages"), nullptr);
  EXPECT_EQ(find_report(" pages"), nullptr);
  EXPECT_EQ(find_report("pages "), nullptr);
}

}  // namespace
}  // namespace glimmerdash::reports
