// A fake Clicky for the end-to-end test: the stats API and the account site
// list on 127.0.0.1, with one account of two sites. Prints its base URL as
// the first line on standard output, then serves until its standard input
// closes or it is ended by a signal. Built with the tests, never installed.
//
//   glimmerdash-fake-clicky USERNAME PASSWORD [N]
//
// With N, the stats API also accepts the sites 1001 to 1000+N, each with the
// site key "bench" (the start-up benchmark's store).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "providers/clicky/fake_clicky.hpp"

int main(int argc, char** argv) {
  using namespace glimmerdash::testing;
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: glimmerdash-fake-clicky USERNAME PASSWORD [N]\n";
    return 2;
  }
  FakeClicky fake;
  fake.set_account(argv[1], argv[2], R"([
    {"site_id":"101","sitekey":"key101","nickname":"Shop","hostname":"shop.example"},
    {"site_id":"202","sitekey":"key202","nickname":"Blog","hostname":"blog.example"}
  ])");
  fake.accept_site("101", "key101");
  fake.accept_site("202", "key202");
  int extra = argc == 4 ? std::atoi(argv[3]) : 0;
  for (int i = 1; i <= extra; ++i) fake.accept_site(std::to_string(1000 + i), "bench");
  fake.set_block("visitors", value_block("visitors", "1234"),
                 daily_block("visitors", {{"2026-12-14", 30}, {"2026-12-15", 40}, {"2026-12-16", 50}}));
  fake.set_block("actions-pageviews", value_block("actions-pageviews", "4321"),
                 daily_block("actions-pageviews", {{"2026-12-14", 60}, {"2026-12-15", 80}, {"2026-12-16", 99}}));
  fake.set_block("visitors-online", value_block("visitors-online", "7"));
  fake.set_block("bounce-rate", value_block("bounce-rate", "41"));
  fake.set_block("time-average", value_block("time-average", "95"));
  fake.set_block("pages", block("pages", Json::array({Json{{"title", "/pricing"}, {"value", "77"},
                                                           {"url", "https://shop.example/pricing"}}})));
  fake.set_block("traffic-sources", block("traffic-sources", Json::array({Json{{"title", "Search"}, {"value", "55"}}})));
  fake.set_block("countries", block("countries", Json::array({Json{{"title", "Iceland"}, {"value", "12"}}})));
  std::cout << fake.base_url() << std::endl;
  // Serves on its own threads; standard input closing is the sign to stop.
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "requests") {
      for (auto& r : fake.requests()) std::cout << r.path << "?" << r.raw_query << "\n";
      std::cout << "." << std::endl;
    }
  }
  return 0;
}
