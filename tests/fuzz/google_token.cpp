// Google's token answers: the renewal of an access token and the sign-in's
// code exchange, each answered with the input under a success or a failure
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
  models::ProviderCredentials creds(std::map<std::string, std::string>{{kRefreshTokenField, "fuzz-refresh"}});
  // One status and one exchange an input, chosen by its length: each reads
  // the answer its own way, and all of them for every input would cost
  // sixteen times as much.
  static constexpr int kStatuses[] = {200, 400, 401, 500};
  const int status = kStatuses[(size / 4) % std::size(kStatuses)];
  reset_token_cache_for_tests();
  fuzz::CannedClient client(text, status);
  switch (size % 4) {
    case 0:
      (void)access_token(client, creds);
      (void)access_token(client, creds);  // from the cache when the first was kept
      break;
    case 1:
      (void)test_login(client, creds);
      break;
    case 2: {
      oauth::OauthClient google = oauth::google_client();
      google.token_endpoint = "http://127.0.0.1:9/token";
      (void)oauth::exchange_code(client, google, "id", "secret", "code", "http://127.0.0.1:5555", "verifier");
      break;
    }
    default:
      (void)refresh_failure(text);
      (void)oauth::describe_token_error(text, 400);
  }
  return 0;
}
