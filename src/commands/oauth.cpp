/*
 * Runs the browser sign-in for a provider and stores the login it yields as a credential;
 * cancel_oauth stops whichever sign-in is registered in the shared flow registry. begin_oauth
 * registers a flow in state.flows(), lets authorize open the consent page through the handle and
 * wait for its result, then unregisters the flow before storing the login. Every sign-in failure
 * reaches the caller as InvalidInput through oauth_error.
 */
#include "commands/oauth.hpp"

#include "commands/credentials.hpp"
#include "oauth/flow.hpp"
#include "oauth/google.hpp"
#include "providers/providers.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands::oauth {

namespace signin = ::glimmerdash::oauth;

AppError oauth_error(const signin::OauthError& error) { return AppError::invalid_input(error.message()); }

AppResult<models::CredentialRef> begin_oauth(AppHandle& app, AppState& state, models::Provider provider,
                                             std::optional<std::string> label) {
  // The connector check comes first, so a provider without a connector gets the connector's error
  // rather than the sign-in message.
  if (auto connector = providers::connector_for(provider); !connector)
    return std::unexpected(AppError::from(connector.error()));
  // Only Ga4 connects by browser sign-in; any other provider is refused, with its name in the
  // text.
  if (provider != models::Provider::Ga4)
    return std::unexpected(AppError::invalid_input(std::string(models::to_string(provider)) +
                                                   " is not connected by signing in; it takes credentials you enter."));

  auto flow = signin::start_flow(state.flows());
  if (!flow) return std::unexpected(oauth_error(flow.error()));
  // The opener lambda holds the handle by reference and is only used while authorize runs.
  auto login = signin::authorize(state.http(), signin::google_client(), *flow,
                                 [&app](std::string_view url) { return app.open_url(url); });
  // Before anything else: a newer sign-in that replaced this one stays registered.
  signin::finish_flow(state.flows(), *flow);
  if (!login) return std::unexpected(oauth_error(login.error()));

  // The login is stored under Ga4, with the optional label passed on unchanged.
  return credentials::persist_credential(state, models::Provider::Ga4, models::ProviderCredentials(std::move(*login)),
                                         std::move(label));
}

AppResult<void> cancel_oauth(AppState& state) {
  if (auto r = signin::cancel_flow(state.flows()); !r) return std::unexpected(oauth_error(r.error()));
  return {};
}

}  // namespace glimmerdash::commands::oauth
