/*
 * Turns JSON input into new-site and site-patch records and runs the site commands against the
 * local store. Each command checks its text fields first, then reads or writes while the store
 * lock is held in a block. Only after that block closes does it wake the refresh scheduler or
 * redraw the tray. Opening a site at its service builds the connector's dashboard link and checks
 * that it is an http(s) URL without white space or control characters before the desktop opens it.
 */
#include "commands/sites.hpp"

#include "cache/cache.hpp"
#include "commands/args.hpp"
#include "commands/site_access.hpp"
#include "log/log.hpp"
#include "providers/providers.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands::sites {

namespace {

constexpr std::string_view kTarget = "glimmerdash_lib::commands::sites";

// Blank text, as judged by models::is_blank, is refused with the label in the message, e.g.
// "Domain cannot be empty."
AppResult<void> require_text(const std::string& text, std::string_view label) {
  if (models::is_blank(text)) return std::unexpected(AppError::invalid_input(std::string(label) + " cannot be empty."));
  return {};
}

// A JSON null reads as an empty optional, the same as an absent member. Any other non-string value
// fails with the error from read_string.
std::expected<std::optional<std::string>, std::string> read_opt_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::optional<bool>, std::string> read_opt_bool(const Json& v) {
  if (v.is_null()) return std::optional<bool>{};
  auto b = read_bool(v);
  if (!b) return std::unexpected(b.error());
  return std::optional<bool>(*b);
}

// Fields of NewSiteInput in their declared order.
constexpr std::string_view kNewSiteKeys[] = {"provider", "providerSiteId", "name", "domain", "credentials",
                                             "isFavorite"};

// Index 0 is the provider, 1 to 4 are the four strings in kNewSiteKeys order, and any other index
// is the favourite flag. For index 2 the string lands in dest[1], which is the name.
std::expected<void, std::string> set_new_site_field(NewSiteInput& in, std::size_t index, const Json& v) {
  switch (index) {
    case 0: {
      auto p = read_provider(v);
      if (!p) return std::unexpected(p.error());
      in.provider = *p;
      return {};
    }
    case 1: case 2: case 3: case 4: {
      auto s = read_string(v);
      if (!s) return std::unexpected(s.error());
      std::string* dest[] = {&in.provider_site_id, &in.name, &in.domain, &in.credentials};
      *dest[index - 1] = std::move(*s);
      return {};
    }
    default: {
      auto b = read_bool(v);  // null is refused: the flag is either missing or a boolean
      if (!b) return std::unexpected(b.error());
      in.is_favorite = *b;
      return {};
    }
  }
}

}  // namespace

// An array is read by position and may leave out the trailing favourite flag, so five or six
// values are accepted; with five values, is_favorite keeps its default. An object is read by key:
// unknown keys are skipped, a repeated key is refused, and the first five keys are required.
std::expected<NewSiteInput, std::string> read_new_site(const Json& value) {
  NewSiteInput in;
  if (value.is_array()) {
    if (value.size() != 5 && value.size() != 6)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct NewSiteInput with 6 elements");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto r = set_new_site_field(in, i, value[i]); !r) return std::unexpected(r.error());
    return in;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct NewSiteInput"));
  bool seen[6] = {};
  // Members are read in the order they were sent, as a streaming reader would.
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t i = 0; i < 6; ++i) {
      if (it.key() != kNewSiteKeys[i]) continue;
      if (seen[i]) return std::unexpected("duplicate field `" + it.key() + "`");
      seen[i] = true;
      if (auto r = set_new_site_field(in, i, it.value()); !r) return std::unexpected(r.error());
    }
  }
  // Only indices 0 to 4 are required, so isFavorite may be absent. Because every member is read
  // first, a bad value is reported before a missing field.
  for (std::size_t i = 0; i < 5; ++i)
    if (!seen[i]) return std::unexpected("missing field `" + std::string(kNewSiteKeys[i]) + "`");
  return in;
}

// Every member is optional, and a missing key or a null both leave the field empty. An array must
// hold exactly four values in the order name, domain, credentials, isFavorite, with null for any
// field that is not set.
std::expected<SitePatch, std::string> read_site_patch(const Json& value) {
  SitePatch p;
  auto set = [&](std::size_t i, const Json& v) -> std::expected<void, std::string> {
    // Index 3 is the favourite flag. Indices 0 to 2 select an entry of dest below.
    if (i == 3) {
      auto b = read_opt_bool(v);
      if (!b) return std::unexpected(b.error());
      p.is_favorite = *b;
      return {};
    }
    auto s = read_opt_string(v);
    if (!s) return std::unexpected(s.error());
    std::optional<std::string>* dest[] = {&p.name, &p.domain, &p.credentials};
    *dest[i] = std::move(*s);
    return {};
  };
  if (value.is_array()) {
    if (value.size() != 4)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct SitePatch with 4 elements");
    for (std::size_t i = 0; i < 4; ++i)
      if (auto r = set(i, value[i]); !r) return std::unexpected(r.error());
    return p;
  }
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct SitePatch"));
  constexpr std::string_view keys[] = {"name", "domain", "credentials", "isFavorite"};
  bool seen[4] = {};
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (it.key() != keys[i]) continue;
      if (seen[i]) return std::unexpected("duplicate field `" + it.key() + "`");
      seen[i] = true;
      if (auto r = set(i, it.value()); !r) return std::unexpected(r.error());
    }
  }
  return p;
}

AppResult<std::vector<models::AnalyticsSite>> list_sites(AppState& state) {
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  return cache::list_sites(*db);
}

// The three text checks run before the store lock is taken, so blank input never reaches the
// store.
AppResult<models::AnalyticsSite> add_site(AppHandle& handle, AppState& state, const NewSiteInput& input) {
  if (auto r = require_text(input.name, "Name"); !r) return std::unexpected(r.error());
  if (auto r = require_text(input.domain, "Domain"); !r) return std::unexpected(r.error());
  if (auto r = require_text(input.provider_site_id, "Site ID"); !r) return std::unexpected(r.error());
  models::AnalyticsSite site;
  {
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    // The chosen account must belong to the same service as the new site. A mismatch is refused
    // with both service names in the message, and a failed lookup returns its own error.
    auto owner = cache::get_credential_provider(*db, input.credentials);
    if (!owner) return std::unexpected(owner.error());
    if (*owner != input.provider)
      return std::unexpected(AppError::invalid_input(
          "That account belongs to " + std::string(models::to_string(*owner)) + ", but this site uses " +
          std::string(models::to_string(input.provider)) +
          ". Select a matching account or connect a new one."));
    auto stored = cache::insert_site(*db, input);
    if (!stored) return std::unexpected(stored.error());
    site = std::move(*stored);
  }
  // Both steps run after the lock is released: the scheduler is woken and the tray is redrawn, and
  // neither happens while the store lock is held.
  state.refresh_notify().notify_one();
  handle.tray_update();
  return site;
}

AppResult<models::AnalyticsSite> update_site(AppState& state, const std::string& id, const SitePatch& patch) {
  // Name and domain are checked for blankness only when the patch carries them.
  if (patch.name) {
    if (auto r = require_text(*patch.name, "Name"); !r) return std::unexpected(r.error());
  }
  if (patch.domain) {
    if (auto r = require_text(*patch.domain, "Domain"); !r) return std::unexpected(r.error());
  }
  auto db = state.db();
  if (!db) return std::unexpected(db.error());
  // When the patch names an account, the lookup of its provider must succeed, and a lookup failure
  // is returned before any update.
  if (patch.credentials) {
    auto owner = cache::get_credential_provider(*db, *patch.credentials);
    if (!owner) return std::unexpected(owner.error());
  }
  return cache::update_site(*db, id, patch);
}

AppResult<models::AnalyticsSite> set_site_favorite(AppHandle& handle, AppState& state, const std::string& id,
                                                   bool favorite) {
  models::AnalyticsSite site;
  {
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    // The patch carries only the flag, so name, domain and credentials are not set.
    SitePatch patch;
    patch.is_favorite = favorite;
    auto stored = cache::update_site(*db, id, patch);
    if (!stored) return std::unexpected(stored.error());
    site = std::move(*stored);
  }
  handle.tray_update();
  return site;
}

AppResult<void> delete_site(AppHandle& handle, AppState& state, const std::string& id) {
  {
    auto db = state.db();
    if (!db) return std::unexpected(db.error());
    auto stmt = cache::Statement::prepare(*db, "DELETE FROM sites WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = stmt->bind(1, id); !r) return std::unexpected(r.error());
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
    // The change count is read while the lock is still held. Zero changed rows means no site had
    // this id, and that is reported as NotFound rather than as success.
    if (sqlite3_changes(*db) == 0) return std::unexpected(AppError::not_found("site", id));
  }
  handle.tray_update();
  return {};
}

namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// What the WHATWG URL parser needs of an absolute URL: a scheme, and for the
// special schemes with a host, a non-empty host and a valid port. Returns the
// lower-cased scheme, or none when the text is no absolute URL.
std::optional<std::string> parse_absolute_scheme(std::string_view link) {
  if (link.empty() || !is_alpha(static_cast<unsigned char>(link[0]))) return std::nullopt;
  std::size_t i = 1;
  while (i < link.size()) {
    unsigned char c = static_cast<unsigned char>(link[i]);
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (i >= link.size() || link[i] != ':') return std::nullopt;
  std::string scheme(link.substr(0, i));
  for (auto& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool special_with_host = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  // Other schemes, such as "mailto", are returned without a host check, and the caller refuses
  // them.
  if (!special_with_host) return scheme;
  std::string_view rest = link.substr(i + 1);
  std::size_t s = 0;
  while (s < rest.size() && (rest[s] == '/' || rest[s] == '\\')) ++s;
  rest.remove_prefix(s);
  std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets. Anything after ']' must be a ':' followed by a port,
  // and "[]" alone is refused.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (host.size() <= 2) return std::nullopt;
  } else {
    // The first colon splits host from port, so "Example.com:8080" gives host "Example.com" and
    // port "8080". An empty host, or one holding any of the listed characters, is refused.
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (std::string_view("<>^|[]:/?@#\\").find(c) != std::string_view::npos) return std::nullopt;
  }
  // An empty port, as in "host:", is accepted. The length check runs before stoul so the
  // conversion cannot overflow. "99999" has five digits but is above 65535, so it is refused.
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    for (char c : port)
      if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
    if (std::stoul(std::string(port)) > 65535) return std::nullopt;
  }
  return scheme;
}

// The first pass refuses any ASCII control byte, space or DEL. The second pass looks for the byte
// pairs and triples of multi-byte UTF-8 white space and controls.
bool has_control_or_space(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return true;
  // Non-ASCII white space and C1 controls, read as UTF-8 sequences.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    auto a = static_cast<unsigned char>(text[i]);
    auto b = static_cast<unsigned char>(text[i + 1]);
    if (a == 0xC2 && (b <= 0x9F || b == 0xA0)) return true;  // C1 controls, no-break space
    if (a == 0xE2 && i + 2 < text.size()) {
      auto c = static_cast<unsigned char>(text[i + 2]);
      if (b == 0x80 && (c <= 0x8F || c == 0xA8 || c == 0xA9 || c == 0xAF)) return true;  // U+2000..U+200F, U+2028/9, U+202F
      if (b == 0x81 && c == 0x9F) return true;                                            // U+205F
    }
    if (a == 0xE3 && b == 0x80 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 2]) == 0x80)
      return true;  // U+3000
    if (a == 0xE1 && b == 0x9A && i + 2 < text.size() && static_cast<unsigned char>(text[i + 2]) == 0x80)
      return true;  // U+1680
  }
  return false;
}

}  // namespace

// Three refusals run in order: a blank link, then a link with control characters or white space,
// then a link that is not an absolute URL or whose scheme is neither http nor https. Each error
// text names the service and tells the user to add the site again.
AppResult<void> check_dashboard_link(std::string_view link, models::Provider provider) {
  std::string service(models::to_string(provider));
  if (models::is_blank(link))
    return std::unexpected(AppError::invalid_input(
        "This " + service +
        " site does not record which server it lives on, so its dashboard cannot be opened. Remove the site and add it again."));
  auto unreadable = [&] {
    return std::unexpected(AppError::invalid_input(
        service + " produced an unreadable dashboard link. Remove the site and connect it again."));
  };
  // The link goes to the desktop as one argument; refuse anything a handler
  // could read as more than one web address.
  if (has_control_or_space(link)) return unreadable();
  auto scheme = parse_absolute_scheme(link);
  if (!scheme) return unreadable();
  if (*scheme != "http" && *scheme != "https")
    return std::unexpected(AppError::invalid_input("This site's dashboard link is not a web address ('" + *scheme +
                                                   "'), so it was not opened. Remove the site and add it again."));
  return {};
}

AppResult<void> open_in_provider(AppHandle& handle, AppState& state, const std::string& site_id) {
  auto loaded = load_site(state, site_id);
  if (!loaded) return std::unexpected(loaded.error());
  const models::AnalyticsSite& site = *loaded;
  auto connector = providers::connector_for(site.provider);
  if (!connector) return std::unexpected(AppError::from(connector.error()));
  // load_site has already released the lock, so building and opening the link run without it.
  std::string link = (*connector)->deep_link(site);
  if (auto r = check_dashboard_link(link, site.provider); !r) return std::unexpected(r.error());
  // A desktop failure is logged with the link and the desktop's reason, while the user sees only a
  // general message about the default browser.
  if (auto r = handle.open_url(link); !r) {
    log::warn(kTarget, "could not open " + link + ": " + r.error());
    return std::unexpected(
        AppError::internal("Could not open that link. Check that you have a default browser set, then try again."));
  }
  return {};
}

}  // namespace glimmerdash::commands::sites
