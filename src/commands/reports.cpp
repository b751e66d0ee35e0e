/*
 * Serves the Clicky report commands: listing the report catalogue, fetching one page of a report,
 * and exporting all of a report's rows as a CSV file. Each fetch or export first checks a custom
 * date range and the report id, then resolves the site to a Clicky site and its vault login. The
 * export writes its file into the Downloads folder, or into the home folder if no Downloads folder
 * is known, then asks the handle to reveal it, and returns its path.
 */
#include "commands/reports.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cache/cache.hpp"
#include "log/log.hpp"
#include "providers/clicky/clicky.hpp"
#include "reports/csv.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands::reports {

namespace rep = glimmerdash::reports;
using providers::clicky::ClickyProvider;
using providers::clicky::ReportPaging;

namespace {

// export_dir shows this same text in both of its failure cases; the log records which case it was.
const char* const kNoFolder =
    "Could not find a folder to export into. Check that your Downloads folder exists, then export again.";

// Preset ranges always pass. For a custom window, the window is built against local today only to
// get its error; the built value is dropped.
AppResult<void> check_window(const models::DateRange& range) {
  if (range.kind != models::DateRange::Kind::Custom) return {};
  auto w = models::CustomWindow::create(range.window.start, range.window.end, models::local_today());
  if (!w) return std::unexpected(w.error());
  return {};
}

// The result points into the catalogue; an unknown id gets InvalidInput that quotes it.
AppResult<const rep::ReportDef*> lookup(const std::string& report_id) {
  const auto* def = rep::find_report(report_id);
  if (!def)
    return std::unexpected(AppError::invalid_input("'" + report_id +
                                                   "' is not an available report. Return to Reports and choose from the list."));
  return def;
}

// Replaces byte sequences that are not UTF-8 with U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4. A continuation byte or a byte from 0xF8 up gives 0, which is invalid. For
    // example, 0xC3 >> 5 is 0x6, so the length is 2.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the input is invalid.
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    // Leads 0xC0 and 0xC1 can only encode ASCII in overlong form.
    if (ok && len == 2 && c < 0xC2) ok = false;
    if (ok && len == 3) {
      auto c1 = static_cast<unsigned char>(in[i + 1]);
      // After E0, a second byte below A0 is overlong; after ED, a second byte of A0 or more
      // encodes a surrogate (U+D800 to U+DFFF).
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) ok = false;
    }
    if (ok && len == 4) {
      auto c1 = static_cast<unsigned char>(in[i + 1]);
      // After F0, a second byte below 90 is overlong; after F4, 90 or more lies above U+10FFFF;
      // leads F5 to F7 are always invalid.
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90) || c > 0xF4) ok = false;
    }
    // Only the lead byte is replaced, and the scan goes on at the next byte. For example, a
    // trailing "\xE2\x82" becomes two U+FFFD: the cut-off lead is replaced, then the lone 0x82 has
    // length 0 and is replaced too.
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& content) {
  // O_TRUNC overwrites an existing file of the same name; mode 0644 is still narrowed by the
  // umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than asked, so the loop resumes at done; a write interrupted by a
    // signal is retried.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is read before close, which could change it.
      std::string err = std::strerror(errno);
      ::close(fd);
      return std::unexpected(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close is reported like a failing write.
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace

std::vector<rep::ReportDef> list_reports() {
  auto all = rep::catalogue();
  return {all.begin(), all.end()};
}

AppResult<std::pair<models::AnalyticsSite, models::ProviderCredentials>> resolve_clicky_site(
    AppState& state, const std::string& site_id) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  auto site = cache::get_site(*db, site_id);
  if (!site) return std::unexpected(site.error());
  if (site->provider != models::Provider::Clicky) {
    std::string p(models::to_string(site->provider));
    return std::unexpected(AppError::invalid_input("Reports are available for Clicky sites only; \u201C" + site->name +
                                                   "\u201D is a " + p + " site. Use \u201COpen in " + p +
                                                   "\u201D on its page to reach its own reporting."));
  }
  auto creds = state.vault().get(*db, site->credentials);
  if (!creds) return std::unexpected(AppError::from(creds.error()));
  return std::pair{std::move(*site), std::move(*creds)};
}

AppResult<rep::ReportPage> fetch_report(AppState& state, const std::string& site_id, const std::string& report_id,
                                        const models::DateRange& range, std::optional<std::uint32_t> page) {
  if (auto r = check_window(range); !r) return std::unexpected(r.error());
  auto def = lookup(report_id);
  if (!def) return std::unexpected(def.error());
  // A missing page or page 0 becomes page 1.
  std::uint32_t n = page && *page >= 1 ? *page : 1;
  auto resolved = resolve_clicky_site(state, site_id);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& [site, creds] = *resolved;
  auto rows = ClickyProvider::fetch_report(state.http(), (*def)->clicky_type, (*def)->kind, site, creds, range,
                                           ReportPaging::one_page(n));
  if (!rows) return std::unexpected(AppError::from(rows.error()));
  rep::ReportPage out;
  out.report_id = report_id;
  // Ranked reports never page. Other reports report more when a page came back full, so a row
  // count that is an exact multiple of kPageSize ends with one empty page.
  out.has_more = (*def)->kind != rep::ReportKind::Ranked && rows->size() >= kPageSize;
  out.rows = std::move(*rows);
  out.page = n;
  out.fetched_at = models::now_rfc3339();
  return out;
}

AppResult<std::filesystem::path> export_dir(const AppHandle& handle) {
  auto folder = handle.download_dir();
  if (!folder) folder = handle.home_dir();
  if (!folder) {
    log::warn(kLogTarget, "could not locate a folder to export into: neither a Downloads nor a home folder is known");
    return std::unexpected(AppError::internal(kNoFolder));
  }
  std::error_code ec;
  // The error_code overload makes a folder that can't be checked count as not a folder, instead of
  // throwing.
  if (!std::filesystem::is_directory(*folder, ec)) {
    log::warn(kLogTarget, "the export target is not a folder: " + folder->string());
    return std::unexpected(AppError::internal(kNoFolder));
  }
  return *folder;
}

AppResult<std::string> export_report_csv(AppHandle& handle, AppState& state, const std::string& site_id,
                                         const std::string& report_id, const models::DateRange& range) {
  if (auto r = check_window(range); !r) return std::unexpected(r.error());
  auto def = lookup(report_id);
  if (!def) return std::unexpected(def.error());
  auto resolved = resolve_clicky_site(state, site_id);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& [site, creds] = *resolved;
  auto rows = ClickyProvider::fetch_report(state.http(), (*def)->clicky_type, (*def)->kind, site, creds, range,
                                           ReportPaging::all());
  if (!rows) return std::unexpected(AppError::from(rows.error()));
  // Reaching the cap is only logged; the file is still written with the rows that came back.
  if (rows->size() >= kExportRowCap)
    log::info(kLogTarget, "report '" + report_id + "' hit Clicky's " + std::to_string(kExportRowCap) +
                              " row export cap");
  auto folder = export_dir(handle);
  if (!folder) return std::unexpected(folder.error());
  // The name holds only [a-z0-9-] and ".csv", so it cannot leave the folder.
  auto path = *folder / rep::csv::filename(site.name, (*def)->id, range.fmt());
  if (auto w = write_file(path, rep::csv::render(*rows)); !w)
    return std::unexpected(AppError::internal("could not write the export to " + path.string() + ": " + w.error()));
  // A failed reveal is only logged; the export still succeeds.
  if (auto shown = handle.reveal_file(path); !shown)
    log::warn(kLogTarget, "exported " + path.string() + " but could not reveal it: " + shown.error());
  // The folder part of the path may hold bytes that are not UTF-8, so the returned text is made
  // valid first.
  return lossy_utf8(path.string());
}

}  // namespace glimmerdash::commands::reports
