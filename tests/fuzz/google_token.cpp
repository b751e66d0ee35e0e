// Google's token answers: the renewal of an access token and the sign-in's
// code exchange, each answered with the input under a success and a failure
// status, and the readers of their error answers.
#include "oauth/flow.hpp"
#include "oauth/google.hpp"
#include "providers/ga4/settings.hpp"
#include "providers/ga4/token.hpp"
#include "google.hpp"

using namespace glimmerdash;
using namespace glimmerdash::providers::ga4;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::google_set_up();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  (void)refresh_failure(text);
  (void)oauth::describe_token_error(text, 400);
  models::ProviderCredentials creds(std::map<std::string, std::string>{{kRefreshTokenField, "fuzz-refresh"}});
  oauth::OauthClient google = oauth::google_client();
  google.token_endpoint = "http://127.0.0.1:9/token";
  for (int status : {200, 400, 401, 500}) {
    reset_token_cache_for_tests();
    fuzz::CannedClient client(text, status);
    (void)access_token(client, creds);
    (void)access_token(client, creds);  // from the cache when the first was kept
    (void)test_login(client, creds);
    (void)oauth::exchange_code(client, google, "id", "secret", "code", "http://127.0.0.1:5555", "verifier");
  }
  return 0;
}
