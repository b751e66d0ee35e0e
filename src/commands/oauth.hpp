#pragma once
// The sign-in commands: begin_oauth runs the browser sign-in and stores the
// login it yields; cancel_oauth stops a running one.
#include <optional>
#include <string>

#include "error/error.hpp"
#include "models/models.hpp"
#include "oauth/oauth.hpp"

namespace glimmerdash {
class AppHandle;
class AppState;
}  // namespace glimmerdash

namespace glimmerdash::commands::oauth {

// Blocking (runs as a task): answers when the sign-in ends. The consent page
// is opened through the handle's opener.
AppResult<models::CredentialRef> begin_oauth(AppHandle& app, AppState& state, models::Provider provider,
                                             std::optional<std::string> label);

// Signals the running sign-in, if any; answers at once.
AppResult<void> cancel_oauth(AppState& state);

// A sign-in failure as the command error: InvalidInput with the user text.
AppError oauth_error(const ::glimmerdash::oauth::OauthError& error);

}  // namespace glimmerdash::commands::oauth
