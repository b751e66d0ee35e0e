// The IANA name of the machine's time zone, which Umami needs to group a
// series by the same local days that bound the periods. It is found where the
// C library finds the zone itself: TZ when set, else /etc/localtime.
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "providers/umami/umami.hpp"

namespace glimmerdash::providers::umami {

namespace {

namespace fs = std::filesystem;

bool name_chars_ok(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-' || c == '+' || c == '.';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

// The variants of the zone folder hold the same zones under the same names.
std::string_view without_variant(std::string_view name) {
  for (std::string_view variant : {"posix/", "right/"})
    if (name.starts_with(variant)) return name.substr(variant.size());
  return name;
}

bool is_zone_file(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

// "…/zoneinfo/Europe/Berlin" names Europe/Berlin.
std::optional<std::string> name_in_zone_path(const fs::path& path) {
  const std::string text = path.generic_string();
  auto at = text.rfind("zoneinfo/");
  if (at == std::string::npos || (at > 0 && text[at - 1] != '/')) return std::nullopt;
  auto name = without_variant(std::string_view(text).substr(at + 9));
  if (!name_chars_ok(name)) return std::nullopt;
  return std::string(name);
}

// A zone file given by path (TZ=/..., or /etc/localtime): the name of the link
// it is, else the name of the file it finally leads to.
std::optional<std::string> name_of_zone_file(const fs::path& file) {
  if (!is_zone_file(file)) return std::nullopt;
  std::error_code ec;
  if (auto target = fs::read_symlink(file, ec); !ec)
    if (auto name = name_in_zone_path(target)) return name;
  if (auto real = fs::canonical(file, ec); !ec) return name_in_zone_path(real);
  return std::nullopt;
}

std::optional<std::string> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ZoneSources ZoneSources::system() {
  ZoneSources s;
  if (const char* tz = ::getenv("TZ")) s.tz = tz;
  if (const char* dir = ::getenv("TZDIR"); dir && *dir) s.zoneinfo = dir;
  return s;
}

std::optional<std::string> iana_zone_name(const ZoneSources& sources) {
  if (sources.tz) {
    std::string_view tz = *sources.tz;
    if (tz.starts_with(':')) tz.remove_prefix(1);
    if (tz.empty()) return std::string("UTC");  // the C library's reading of an empty TZ
    if (tz.front() == '/') return name_of_zone_file(fs::path(tz));
    // A zone name when the zone folder has it; otherwise a rule such as
    // "NZST-12NZDT,M9.5.0,M4.1.0/3", which has no name.
    if (!name_chars_ok(tz) || !is_zone_file(sources.zoneinfo / fs::path(tz))) return std::nullopt;
    return std::string(without_variant(tz));
  }
  if (auto name = name_of_zone_file(sources.localtime)) return name;
  // A copied /etc/localtime: trust /etc/timezone only when it names that very zone.
  auto recorded = contents(sources.timezone);
  if (!recorded) return std::nullopt;
  std::string_view name = *recorded;
  name = name.substr(0, name.find('\n'));
  name = models::trim_unicode(name);
  if (!name_chars_ok(name) || !is_zone_file(sources.zoneinfo / fs::path(name))) return std::nullopt;
  auto zone = contents(sources.zoneinfo / fs::path(name));
  auto local = contents(sources.localtime);
  if (!zone || !local || *zone != *local) return std::nullopt;
  return std::string(without_variant(name));
}

std::optional<std::string> local_zone_name() { return iana_zone_name(ZoneSources::system()); }

}  // namespace glimmerdash::providers::umami
