// Report pages and the CSV export against a fake Clicky.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "providers/clicky/fake_clicky.hpp"
#include "support/log_capture.hpp"

namespace glimmerdash::testing {
namespace {

// Tests the report commands (list_reports, fetch_report, export_report_csv) through the
// CommandsTest fixture against a FakeClicky service. The fixture stores one Clicky site that the
// fake accepts and points the handle's downloads folder at a fresh directory, so every export
// lands in a known place. Helpers fill the fake's "visitors-list" block with a chosen number of
// rows and read an exported file back byte for byte. The tests check paging and hasMore, refusals
// that must never reach the fake, CSV contents and file naming, the choice of export folder, and
// the logged row cap.
class ReportsTest : public CommandsTest {
 protected:
  // accept_site runs before site() stores the site, so the fake already knows site "100" with key
  // "key" when the command layer uses that login; the downloads folder is created because a named
  // but missing folder is refused (see ExportFolder).
  ReportsTest() : clicky(service<FakeClicky>()) {
    clicky.accept_site("100", "key");
    // The site name "My Blog!" is what export file names are built from; it appears as "my-blog"
    // in paths such as my-blog-traffic-sources-7d.csv.
    id = site("clicky", "100", "My Blog!", clicky_login("100", "key"))["id"];
    downloads = dir.path() / "Downloads";
    std::filesystem::create_directories(downloads);
    handle.downloads = downloads;
  }
  // Replaces the whole "visitors-list" block on each call, so the fake serves exactly n rows; each
  // row gets a distinct time value.
  void visitors(std::size_t n) {
    Json items = Json::array();
    for (std::size_t i = 0; i < n; ++i) items.push_back({{"time", 1700000000 + i}, {"time_pretty", "t"}, {"ip_address", "192.0.2.1"}});
    clicky.set_block("visitors-list", block("visitors-list", items));
  }
  // Binary mode keeps the bytes exactly as written, so the expected strings below must match the
  // file's line endings and leading bytes precisely.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  FakeClicky& clicky;
  std::string id;
  std::filesystem::path downloads;
};

// The catalogue holds 30 reports; only the first entry's full shape and the last entry's id are
// pinned, so reordering the list breaks this test.
TEST_F(ReportsTest, ListReports) {
  auto list = ok("list_reports");
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0], (Json{{"id", "visitors"}, {"label", "Visitors"}, {"group", "home"}, {"kind", "visitors"}}));
  EXPECT_EQ(list[29]["id"], "screen-resolutions");
}

TEST_F(ReportsTest, PagesAndHasMore) {
  // Each case gives the rows the fake serves, the page argument (null means the argument is left
  // out), the page the reply and the request must carry, and the expected hasMore. Traced: 100
  // rows with no page gives page 1 and more; 99 rows with page 0 is answered as page 1 with no
  // more; 100 rows on page 4 stays page 4 with more.
  struct Case {
    std::size_t rows;
    Json page;
    std::uint32_t answered;
    bool more;
  } cases[] = {{100, nullptr, 1, true}, {99, 0, 1, false}, {100, 4, 4, true}};
  for (const auto& c : cases) {
    visitors(c.rows);
    // Clearing the fake's log makes requests() hold only this case's single request.
    clicky.clear();
    Json args{{"siteId", id}, {"reportId", "visitors"}, {"range", "7d"}};
    // Only the first case omits "page" entirely, to test the default; the second case sends 0
    // explicitly.
    if (!c.page.is_null() || c.answered != 1) args["page"] = c.page;
    auto page = ok("fetch_report", args);
    EXPECT_EQ(page["reportId"], "visitors");
    EXPECT_EQ(page["page"], c.answered);
    EXPECT_EQ(page["hasMore"], c.more);
    EXPECT_EQ(page["rows"]["kind"], "visitors");
    EXPECT_EQ(page["rows"]["rows"].size(), c.rows);
    auto seen = clicky.requests();
    ASSERT_EQ(seen.size(), 1u);
    bool saw_page = false;
    // saw_page ends up reflecting the last "page" key in the query, which must equal the page the
    // reply reports.
    for (auto& [k, v] : seen[0].query)
      if (k == "page") saw_page = v == std::to_string(c.answered);
    EXPECT_TRUE(saw_page);
    // The query's third pair must be type=visitors-list, so the order in which query parameters
    // are built is part of what this test pins.
    EXPECT_EQ(seen[0].query[2], (std::pair<std::string, std::string>{"type", "visitors-list"}));
  }
  // A ranked report ("referrers", served from the "links" block) returns all 1000 rows with
  // hasMore false, so it is not split into 100-row pages.
  Json many = Json::array();
  for (int i = 0; i < 1000; ++i) many.push_back({{"title", "p" + std::to_string(i)}, {"value", "1"}});
  clicky.set_block("links", block("links", many));
  auto ranked = ok("fetch_report", {{"siteId", id}, {"reportId", "referrers"}, {"range", "today"}});
  EXPECT_EQ(ranked["hasMore"], false);
  EXPECT_EQ(ranked["rows"]["rows"].size(), 1000u);
}

TEST_F(ReportsTest, Refusals) {
  // Report ids are matched case-sensitively: "Pages" is refused while "pages" is used elsewhere.
  EXPECT_EQ(err("fetch_report", {{"siteId", id}, {"reportId", "Pages"}, {"range", "7d"}}),
            app_error("invalid_input", "'Pages' is not an available report. Return to Reports and choose from the list."));
  // The report id "nope" is unknown too, yet the message is about the future end date, so the
  // range is checked before the report id; only the start of the message is pinned.
  EXPECT_EQ(err("fetch_report", {{"siteId", id}, {"reportId", "nope"}, {"range", "custom:2999-01-01:2999-01-02"}})
                ["message"]
                    .get<std::string>()
                    .rfind("The end date 2999-01-02 is in the future.", 0),
            0u);
  // A Plausible site gets the same refusal from both commands, naming the site and its provider.
  auto shop = site("plausible", "shop.example", "Shop", plausible_login("shop.example"))["id"];
  auto refusal = app_error("invalid_input",
                           "Reports are available for Clicky sites only; \u201CShop\u201D is a plausible site. Use "
                           "\u201COpen in plausible\u201D on its page to reach its own reporting.");
  EXPECT_EQ(err("fetch_report", {{"siteId", shop}, {"reportId", "pages"}, {"range", "7d"}}), refusal);
  EXPECT_EQ(err("export_report_csv", {{"siteId", shop}, {"reportId", "pages"}, {"range", "7d"}}), refusal);
  // An unknown site id fails as not_found.
  EXPECT_EQ(err("fetch_report", {{"siteId", "gone"}, {"reportId", "pages"}, {"range", "7d"}})["kind"], "not_found");
  // None of the refusals above may send anything to the fake.
  EXPECT_TRUE(clicky.requests().empty());
}

TEST_F(ReportsTest, ExportWritesRevealsAndOverwrites) {
  // The first row has every column; the second lacks percent and URL and has a comma in its title.
  clicky.set_block("traffic-sources",
                   block("traffic-sources", Json::array({{{"title", "Home"}, {"value", "1200"}, {"value_percent", "12.34"}, {"url", "/"}},
                                                         {{"title", "Blog, news"}, {"value", "5"}}})));
  auto path = ok("export_report_csv", {{"siteId", id}, {"reportId", "traffic-sources"}, {"range", "7d"}});
  auto expected_path = downloads / "my-blog-traffic-sources-7d.csv";
  EXPECT_EQ(path, expected_path.string());
  // Expected: a fixed three-byte prefix, the header, "12.34" written as "12.3%", the comma-bearing
  // title quoted, and missing columns left empty.
  EXPECT_EQ(read(expected_path), "\xEF\xBB\xBFTitle,Value,Percent,URL\nHome,1200,12.3%,/\n\"Blog, news\",5,,\n");
  // A successful export reveals exactly the written file once through the handle.
  EXPECT_EQ(handle.revealed(), std::vector<std::filesystem::path>{expected_path});
  // All rows are asked for.
  bool all = false;
  auto seen = clicky.requests();
  ASSERT_FALSE(seen.empty());
  // The export's request must carry limit=all, unlike the paged fetch_report.
  for (auto& [k, v] : seen.back().query) all = all || (k == "limit" && v == "all");
  EXPECT_TRUE(all);

  // An empty block shows overwriting: the same path is returned and the file is replaced with just
  // the header.
  clicky.set_block("traffic-sources", block("traffic-sources", Json::array()));
  LogCapture log;
  // A failing reveal does not fail the export; it is logged once under the reports target with the
  // path and the handle's reason.
  handle.reveal_error = "no file manager";
  EXPECT_EQ(ok("export_report_csv", {{"siteId", id}, {"reportId", "traffic-sources"}, {"range", "7d"}}), path);
  EXPECT_EQ(read(expected_path), "\xEF\xBB\xBFTitle,Value,Percent,URL\n");
  EXPECT_EQ(log.messages("glimmerdash_lib::commands::reports"),
            std::vector<std::string>{"exported " + expected_path.string() + " but could not reveal it: no file manager"});
}

TEST_F(ReportsTest, ExportFolder) {
  clicky.set_block("pages", block("pages", Json::array()));
  Json args{{"siteId", id}, {"reportId", "pages"}, {"range", "today"}};
  auto no_folder = app_error("internal",
                             "Could not find a folder to export into. Check that your Downloads folder exists, then export again.");
  // No Downloads folder named: the home folder.
  handle.downloads.reset();
  handle.home = dir.path();
  EXPECT_EQ(ok("export_report_csv", args), (dir.path() / "my-blog-pages-today.csv").string());
  // A named Downloads folder that does not exist fails; the home folder is not used.
  handle.downloads = dir.path() / "missing";
  EXPECT_EQ(err("export_report_csv", args), no_folder);
  handle.downloads.reset();
  handle.home.reset();
  EXPECT_EQ(err("export_report_csv", args), no_folder);
  // A folder that cannot be written.
  auto locked = dir.path() / "locked";
  // A directory sitting at the file's path makes the write fail; the message starts with the path
  // and ": ", followed by a reason that is not pinned.
  std::filesystem::create_directories(locked / "my-blog-pages-today.csv");  // a folder where the file should go
  handle.downloads = locked;
  auto e = err("export_report_csv", args);
  EXPECT_EQ(e["kind"], "internal");
  EXPECT_EQ(e["message"].get<std::string>().rfind("could not write the export to " +
                                                      (locked / "my-blog-pages-today.csv").string() + ": ",
                                                  0),
            0u);
}

TEST_F(ReportsTest, ExportCapIsLoggedOnce) {
  // 5000 rows reach Clicky's export cap, which must be logged exactly once.
  visitors(5000);
  LogCapture log;
  ok("export_report_csv", {{"siteId", id}, {"reportId", "visitors"}, {"range", "today"}});
  EXPECT_EQ(log.messages("glimmerdash_lib::commands::reports"),
            std::vector<std::string>{"report 'visitors' hit Clicky's 5000 row export cap"});
  auto content = read(downloads / "my-blog-visitors-today.csv");
  // 5001 newlines: one header line plus the 5000 rows, so the capped rows are still all written.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 5001);
}

}  // namespace
}  // namespace glimmerdash::testing
