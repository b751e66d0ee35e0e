// Finding the IANA name of the local zone in the places the C library reads,
// against a zone folder and /etc files laid out in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "providers/umami/umami.hpp"
#include "support/temp_dir.hpp"

namespace glimmerdash::providers::umami {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class ZoneName : public ::testing::Test {
 protected:
  glimmerdash::testing::TempDir dir;
  fs::path zoneinfo = dir.path() / "usr/share/zoneinfo";
  fs::path etc = dir.path() / "etc";

  void SetUp() override {
    write(zoneinfo / "Pacific/Auckland", "TZif auckland");
    write(zoneinfo / "Europe/Berlin", "TZif berlin");
    write(zoneinfo / "posix/Europe/Berlin", "TZif berlin");
    write(zoneinfo / "UTC", "TZif utc");
    fs::create_directories(etc);
  }

  ZoneSources sources(std::optional<std::string> tz = std::nullopt) const {
    ZoneSources s;
    s.tz = std::move(tz);
    s.zoneinfo = zoneinfo;
    s.localtime = etc / "localtime";
    s.timezone = etc / "timezone";
    return s;
  }
};

TEST_F(ZoneName, TzNamesTheZoneOrIsARuleWithoutName) {
  fs::create_symlink(zoneinfo / "Europe/Berlin", etc / "localtime");
  struct Case {
    std::string tz;
    std::optional<std::string> name;
  } cases[] = {
      {"Pacific/Auckland", "Pacific/Auckland"},
      {":Pacific/Auckland", "Pacific/Auckland"},
      {"posix/Europe/Berlin", "Europe/Berlin"},
      {"UTC", "UTC"},
      {"", "UTC"},  // the C library reads an empty TZ as UTC
      {(zoneinfo / "Pacific/Auckland").string(), "Pacific/Auckland"},
      {":" + (etc / "localtime").string(), "Europe/Berlin"},
      // A TZ the zone folder does not hold is a rule: the C library follows
      // it and ignores /etc/localtime, so the zone has no name.
      {"NZST-12NZDT,M9.5.0,M4.1.0/3", std::nullopt},
      {"Mars/Olympus_Mons", std::nullopt},
      {"../zoneinfo/Europe/Berlin", std::nullopt},
      {"Pacific", std::nullopt},  // a folder, not a zone
      {(dir.path() / "elsewhere").string(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(iana_zone_name(sources(c.tz)), c.name) << "TZ=" << c.tz;
}

TEST_F(ZoneName, LocaltimeLinksIntoTheZoneFolder) {
  struct Case {
    std::string name;
    fs::path target;
    std::optional<std::string> zone;
  } cases[] = {
      {"absolute link", zoneinfo / "Pacific/Auckland", "Pacific/Auckland"},
      {"relative link", "../usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"link into the posix variant", zoneinfo / "posix/Europe/Berlin", "Europe/Berlin"},
      {"dangling link", zoneinfo / "Atlantis/Capital", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(etc / "localtime");
    fs::create_symlink(c.target, etc / "localtime");
    EXPECT_EQ(iana_zone_name(sources()), c.zone) << c.name;
  }

  // A link to a link: the name of the zone file it finally leads to.
  fs::remove(etc / "localtime");
  fs::create_directories(etc / "alternatives");
  fs::create_symlink(zoneinfo / "Pacific/Auckland", etc / "alternatives/localtime");
  fs::create_symlink(etc / "alternatives/localtime", etc / "localtime");
  EXPECT_EQ(iana_zone_name(sources()), "Pacific/Auckland");
}

TEST_F(ZoneName, CopiedLocaltimeTrustsEtcTimezoneOnlyWhenItNamesThatZone) {
  write(etc / "localtime", "TZif berlin");
  EXPECT_EQ(iana_zone_name(sources()), std::nullopt) << "no /etc/timezone";
  write(etc / "timezone", "Europe/Berlin\n");
  EXPECT_EQ(iana_zone_name(sources()), "Europe/Berlin");
  write(etc / "timezone", "Pacific/Auckland\n");
  EXPECT_EQ(iana_zone_name(sources()), std::nullopt) << "the two files disagree";
  write(etc / "timezone", "../../etc/localtime\n");
  EXPECT_EQ(iana_zone_name(sources()), std::nullopt);
  fs::remove(etc / "localtime");
  write(etc / "timezone", "Europe/Berlin\n");
  EXPECT_EQ(iana_zone_name(sources()), std::nullopt) << "no /etc/localtime: the C library uses UTC";
}

}  // namespace
}  // namespace glimmerdash::providers::umami
