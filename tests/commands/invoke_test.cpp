// The command driver of the integration tests, run as a separate process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fake_services.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::testing {
namespace {

// Exit status and captured stdout and stderr of one driver run; status stays -1 when the shell did
// not exit normally.
struct Run {
  int status = -1;
  std::string out, err;
};

std::filesystem::path driver() {
  // Takes the running test binary's path from /proc, so the driver must be built next to it.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "glimmerdash-invoke";
}

std::string quote(const std::string& s) {
  std::string out = "'";
  // Each single quote closes the quoted span, adds an escaped quote and reopens it, so it's
  // becomes 'it'\''s' for the shell.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The driver is stopped after `limit_secs`, so a driver that hangs fails the
// test (status 124) instead of holding the test run.
Run run(const std::filesystem::path& data, const std::vector<std::string>& args, int limit_secs = 300) {
  TempDir io;
  std::string cmd = "XDG_DATA_HOME=" + quote(data.string()) + " timeout " + std::to_string(limit_secs) + " " +
                    quote(driver().string());
  for (auto& a : args) cmd += " " + quote(a);
  // Both streams go to files in a temporary folder and are read back after the shell returns.
  cmd += " >" + quote((io.path() / "out").string()) + " 2>" + quote((io.path() / "err").string());
  Run r;
  int rc = std::system(cmd.c_str());
  // timeout exits with 124 when it stops the driver, which the tests report as a hang.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  r.out = read(io.path() / "out");
  r.err = read(io.path() / "err");
  return r;
}

std::vector<nlohmann::ordered_json> json_lines(const std::string& text) {
  std::vector<nlohmann::ordered_json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Parsed without exceptions; lines that are not JSON come back discarded and are skipped.
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

TEST(InvokeDriver, RunsCommandsAndPrintsEvents) {
  if (!std::filesystem::exists(driver())) GTEST_SKIP() << "glimmerdash-invoke is not built";
  if (!std::filesystem::exists("/etc/machine-id") && !std::filesystem::exists("/var/lib/dbus/machine-id"))
    GTEST_SKIP() << "no machine identifier on this machine";
  MeteredServices svc;
  TempDir data;
  auto stored = run(data.path(), {"--endpoint", "clicky=" + svc.base_url(), "store_credential",
                                  R"({"provider":"clicky","secrets":{"site_id":"7","sitekey":"k"}})"});
  ASSERT_EQ(stored.status, 0) << stored.err;
  // The first printed line is the new login's ref, as a JSON string.
  auto ref = json_lines(stored.out).at(0).get<std::string>();
  auto r = run(data.path(),
               {"--endpoint", "clicky=" + svc.base_url(), "add_site",
                R"({"input":{"provider":"clicky","providerSiteId":"7","name":"Blog","domain":"b.example","credentials":")" +
                    ref + R"("}})",
                "refresh_all_sites", "{}", "get_settings", "{", "list_sites", "{}"});
  // The malformed JSON stops the run before list_sites.
  EXPECT_EQ(r.status, 2);
  // Only add_site and refresh_all_sites print answers, so outs[1] is the refresh summary.
  auto outs = json_lines(r.out);
  ASSERT_EQ(outs.size(), 2u) << r.out;
  EXPECT_EQ(outs[1], (nlohmann::ordered_json{{"total", 1}, {"refreshed", 1}, {"failed", 0}}));
  // Events go to stderr as objects with event and payload.
  auto errs = json_lines(r.err);
  ASSERT_EQ(errs.size(), 1u) << r.err;
  EXPECT_EQ(errs[0]["event"], "site-refreshed");
  EXPECT_EQ(errs[0]["payload"]["row"]["visitorsToday"], 10);

  // delete_site is rejected with status 1 and the run stops: one list_sites answer on stdout, and
  // the rejection as a JSON string on stderr.
  auto rejected = run(data.path(), {"list_sites", "{}", "delete_site", R"({"id":5})", "list_sites", "{}"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(json_lines(rejected.out).size(), 1u);
  auto rej = json_lines(rejected.err);
  ASSERT_EQ(rej.size(), 1u);
  EXPECT_TRUE(rej[0].is_string());
}

// Task commands answer on a worker thread, often after the driver has moved on
// to waiting for the next one; every answer must still reach its own command.
TEST(InvokeDriver, AnswersEveryOneOfManyTaskCommands) {
  if (!std::filesystem::exists(driver())) GTEST_SKIP() << "glimmerdash-invoke is not built";
  if (!std::filesystem::exists("/etc/machine-id") && !std::filesystem::exists("/var/lib/dbus/machine-id"))
    GTEST_SKIP() << "no machine identifier on this machine";
  TempDir data;
  std::vector<std::string> args;
  // 200 commands over an empty store, each expected to answer a zero summary.
  for (int i = 0; i < 200; ++i) {
    args.push_back("refresh_all_sites");
    args.push_back("{}");
  }
  // A limit of 120 seconds instead of the default 300.
  auto r = run(data.path(), args, 120);
  ASSERT_EQ(r.status, 0) << (r.status == 124 ? "the driver hung" : r.err);
  auto outs = json_lines(r.out);
  ASSERT_EQ(outs.size(), 200u);
  for (const auto& o : outs) EXPECT_EQ(o, (nlohmann::ordered_json{{"total", 0}, {"refreshed", 0}, {"failed", 0}}));
}

}  // namespace
}  // namespace glimmerdash::testing
