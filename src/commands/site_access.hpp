#pragma once
// Reading one stored site (and its login) for a command. The store lock is
// held only for the read, so the network work that follows never blocks it.
#include <string>

#include "error/error.hpp"
#include "models/models.hpp"

namespace glimmerdash {
class AppState;
}  // namespace glimmerdash

namespace glimmerdash::commands {

struct SiteLogin {
  models::AnalyticsSite site;
  models::ProviderCredentials creds;
};

// The stored site; NotFound when it is gone.
AppResult<models::AnalyticsSite> load_site(AppState& state, const std::string& site_id);
// The stored site and its login, read under one store lock.
AppResult<SiteLogin> load_site_login(AppState& state, const std::string& site_id);

}  // namespace glimmerdash::commands
