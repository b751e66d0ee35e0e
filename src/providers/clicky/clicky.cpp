// The Clicky connector's identity, logins, site discovery and stats request.
#include "providers/clicky/clicky.hpp"

#include <mutex>

#include "log/log.hpp"
#include "providers/clicky/internal.hpp"
#include "providers/http/http.hpp"
#include "providers/text.hpp"

namespace glimmerdash::providers::clicky {
namespace {

// Guards g_endpoints; endpoints() and set_endpoints_for_testing both take it, so a test swapping
// endpoints never races with a request that is reading them.
std::mutex g_endpoints_mutex;
// Holds the defaults from Endpoints until set_endpoints_for_testing replaces them.
Endpoints g_endpoints;

// Joins the current api base and a path, such as the default api base followed by kStatsPath. The
// base is read again on each call, so a test override applies from the next request on.
std::string url(std::string_view path) { return endpoints().api + std::string(path); }

}  // namespace

// Returns a copy taken under the lock. The caller keeps a consistent api/dashboard pair even if
// the endpoints change afterwards.
Endpoints endpoints() {
  std::lock_guard lock(g_endpoints_mutex);
  return g_endpoints;
}

void set_endpoints_for_testing(Endpoints e) {
  std::lock_guard lock(g_endpoints_mutex);
  g_endpoints = std::move(e);
}

// A function-local static, built once on the first call with thread-safe initialisation, so every
// caller shares one connector.
const ClickyProvider& provider() {
  static const ClickyProvider instance;
  return instance;
}

// The modes are built once and returned by reference, so callers may keep the reference for as
// long as the program runs.
const std::vector<models::CredentialMode>& ClickyProvider::credential_modes() const {
  static const std::vector<models::CredentialMode> modes = {
      models::CredentialMode{
          "sitekey",
          "Site key",
          "Add one site with its own key (no password needed). Adding several sites? \u201C"
          "Account login\u201D imports them all at once.",
          {
              {"site_id", "Site ID", false, "Clicky \u2192 Preferences \u2192 Site, shown next to the site key."},
              {"sitekey", "Site key", true, "The same page as the site ID. Each site has its own key."},
              {"domain", "Domain", false, "e.g. example.com. Used as the site's name."},
          },
          models::CredentialAuth::Fields,
          false},
      models::CredentialMode{
          "account",
          "Account login",
          "Lists every site on your account and fetches each site key for you. Not available if you sign in "
          "to Clicky with Google.",
          {
              {"username", "Username or email", false, "Your Clicky account login."},
              {"password", "Password", true,
               "Used once to list your sites and fetch each site's key. Stored encrypted on this computer. "
               "Unavailable if you sign in to Clicky with Google."},
          },
          models::CredentialAuth::Fields,
          true},
  };
  return modes;
}

std::expected<std::vector<StatsBlock>, ProviderError> ClickyProvider::stats(
    const HttpClient& client, std::string_view site_id, std::string_view sitekey, std::string_view type,
    std::string_view date, const http::Pairs& extra) {
  // The fixed parameters come first, then `extra` in its own order. Nothing is trimmed or
  // converted here, so callers prepare the values, as verify_sitekey does.
  http::Pairs query = {
      {"site_id", std::string(site_id)},
      {"sitekey", std::string(sitekey)},
      {"type", std::string(type)},
      {"date", std::string(date)},
      {"output", "json"},
  };
  query.insert(query.end(), extra.begin(), extra.end());
  // A transport failure passes through unchanged.
  auto body = http::get_text(client, url(kStatsPath), query);
  if (!body) return std::unexpected(body.error());
  auto blocks = read_stats_blocks(*body);
  if (blocks) return std::move(*blocks);
  // Any body that does not read as stats blocks goes to stats_error, which turns the text into a
  // ProviderError.
  return std::unexpected(stats_error(*body));
}

// A non-blank sitekey wins even when a username is also set. A username with no password fails
// with the password's error instead of falling back. With neither, the error names sitekey.
std::expected<ConnectMode, ProviderError> connect_mode(const models::ProviderCredentials& creds) {
  auto non_blank = [&](const char* key) {
    auto v = creds.get(key);
    return v && !models::is_blank(*v);
  };
  if (non_blank("sitekey")) return ConnectMode::SiteKey;
  if (non_blank("username")) {
    auto password = creds.require("password");
    if (!password) return std::unexpected(password.error());
    return ConnectMode::Account;
  }
  return std::unexpected(ProviderError::missing_field("sitekey"));
}

std::expected<std::string, ProviderError> ClickyProvider::sitekey(const models::ProviderCredentials& creds,
                                                                  const models::AnalyticsSite& site) {
  // The per-site entry written by discover_account comes first. The plain "sitekey" is used only
  // when no such entry exists, so a present but blank per-site entry fails rather than falling
  // back.
  auto candidate = creds.get("sitekey:" + site.provider_site_id);
  if (!candidate) candidate = creds.get("sitekey");
  if (!candidate || models::is_blank(*candidate)) return std::unexpected(ProviderError::missing_field("sitekey"));
  return *candidate;
}

std::expected<void, ProviderError> ClickyProvider::verify_sitekey(const HttpClient& client,
                                                                  const models::ProviderCredentials& creds) {
  auto site_id = creds.require("site_id");
  if (!site_id) return std::unexpected(site_id.error());
  auto key = creds.require("sitekey");
  if (!key) return std::unexpected(key.error());
  // A cheap "visitors-online" request for today proves the id and key work. Only its success
  // matters, and the blocks are discarded.
  auto blocks = stats(client, models::trim_unicode(*site_id), detail::sending_key(*key), "visitors-online",
                      "today", {});
  if (!blocks) return std::unexpected(blocks.error());
  return {};
}

std::expected<Discovery, ProviderError> ClickyProvider::discover_account(const HttpClient& client,
                                                                         const models::ProviderCredentials& creds) {
  auto username = creds.require("username");
  if (!username) return std::unexpected(username.error());
  auto password = creds.require("password");
  if (!password) return std::unexpected(password.error());
  http::Pairs query = {{"username", *username}, {"password", *password}, {"output", "json"}};
  auto body = http::get_text(client, url(kAccountSitesPath), query);
  if (!body) return std::unexpected(body.error());
  // A recognised refusal is returned before any parsing, so a bad login is reported as such rather
  // than as an unreadable site list.
  if (auto refused = account_error(*body)) return std::unexpected(std::move(*refused));

  // The site list carries every site's key: its reading errors never quote it.
  auto parsed = detail::parse(*body, detail::Quote::No);
  if (!parsed)
    return std::unexpected(ProviderError::invalid_response("could not read the Clicky site list: " + parsed.error() +
                                                           " " + http::body_size_note(*body)));
  auto sites = detail::read_account_sites(*parsed);
  if (!sites)
    return std::unexpected(ProviderError::invalid_response("could not read the Clicky site list: " + sites.error() +
                                                           " " + http::body_size_note(*body)));

  Discovery out;
  for (const auto& s : *sites) {
    std::string id;
    // Numeric ids keep their JSON text, so 12345 becomes "12345". String ids are trimmed. Any
    // other kind is skipped with a warning.
    if (s.site_id && s.site_id->is_number()) {
      id = s.site_id->dump();
    } else if (s.site_id && s.site_id->is_string()) {
      id = std::string(models::trim_unicode(s.site_id->get_ref<const std::string&>()));
    } else {
      log::warn(kLogTarget, "skipping Clicky site with no usable site_id");
      continue;
    }
    std::string domain = s.hostname ? std::string(models::trim_unicode(*s.hostname)) : std::string();
    std::string nickname = s.nickname ? std::string(models::trim_unicode(*s.nickname)) : std::string();
    // The name falls back from nickname to hostname to "Clicky site <id>". For example, no
    // nickname and hostname "example.com" gives "example.com".
    std::string name = !nickname.empty() ? nickname : !domain.empty() ? domain : "Clicky site " + id;
    // A site without a key is still listed but gets no "sitekey:<id>" field, so sitekey() later
    // falls back to the plain "sitekey" or fails.
    if (s.sitekey && !models::is_blank(*s.sitekey)) {
      out.extra_fields["sitekey:" + id] = *s.sitekey;
    } else {
      log::warn(kLogTarget, "Clicky site " + id + " returned no sitekey; it cannot be fetched");
    }
    out.sites.push_back(models::DiscoveredSite{id, std::move(name), std::move(domain)});
  }
  return out;
}

std::expected<void, ProviderError> ClickyProvider::test_credentials(const HttpClient& client,
                                                                    const models::ProviderCredentials& creds) const {
  auto mode = connect_mode(creds);
  if (!mode) return std::unexpected(mode.error());
  // Site-key mode checks only the key. Account mode runs the whole discovery and drops the result,
  // so a list that cannot be read fails the test too.
  if (*mode == ConnectMode::SiteKey) return verify_sitekey(client, creds);
  auto discovered = discover_account(client, creds);
  if (!discovered) return std::unexpected(discovered.error());
  return {};
}

std::expected<Discovery, ProviderError> ClickyProvider::discover_sites(const HttpClient& client,
                                                                       const models::ProviderCredentials& creds) const {
  auto mode = connect_mode(creds);
  if (!mode) return std::unexpected(mode.error());
  if (*mode == ConnectMode::Account) return discover_account(client, creds);

  // The required fields are checked before any request, so a missing site_id or sitekey fails
  // without touching the network.
  auto site_id = creds.require("site_id");
  if (!site_id) return std::unexpected(site_id.error());
  std::string id(models::trim_unicode(*site_id));
  auto key = creds.require("sitekey");
  if (!key) return std::unexpected(key.error());
  auto domain_field = creds.get("domain");
  std::string domain = domain_field ? std::string(models::trim_unicode(*domain_field)) : std::string();
  std::string name = !domain.empty() ? domain : "Clicky site " + id;
  // The site is returned only after a successful stats request. verify_sitekey reads site_id and
  // sitekey from creds itself.
  auto verified = verify_sitekey(client, creds);
  if (!verified) return std::unexpected(verified.error());
  Discovery out;
  out.sites.push_back(models::DiscoveredSite{std::move(id), std::move(name), std::move(domain)});
  return out;
}

std::string ClickyProvider::deep_link(const models::AnalyticsSite& site) const {
  // The id is encoded: a stored id is outside input and must not add query pairs.
  return endpoints().dashboard + "/stats/visitors?site_id=" + percent_encode(site.provider_site_id);
}

}  // namespace glimmerdash::providers::clicky
