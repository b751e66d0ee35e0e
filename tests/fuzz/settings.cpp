// The other stored documents: the settings document, a settings patch as the
// page sends it, and a login's fields as the vault decrypts them.
#include "models/models.hpp"
#include "models/settings.hpp"
#include "models/strict_json.hpp"
#include "support.hpp"

using namespace glimmerdash;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  // One document kind an input, chosen by its length: mutations change the
  // length all the time, and reading every kind from each input would cost
  // three times as much.
  switch (size % 3) {
    case 0:
      if (auto settings = models::settings_from_json_text(text)) {
        auto reread = models::settings_from_json_text(models::to_json_text(*settings));
        if (!reread || !(*reread == *settings)) __builtin_trap();
      }
      break;
    case 1:
      if (auto value = models::strict::parse(text)) (void)models::settings_patch_from_json(*value);
      break;
    default:
      // The vault's fields: the vault's own (linear, depth-limited) parser, then the reader.
      if (auto doc = providers::http::parse_json_located(text))
        if (auto creds = models::credentials_from_json(*doc)) (void)models::to_json(*creds).dump();
  }
  return 0;
}
