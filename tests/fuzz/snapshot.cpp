// The stored snapshot reader: a cached payload as the store reads it back.
#include "models/models.hpp"
#include "support.hpp"

using namespace glimmerdash;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto snapshot = models::snapshot_from_json_text(fuzz::text_of(data, size));
  if (!snapshot) return 0;
  // What the reader accepts, the writer writes back to the same record.
  std::string again = models::to_json(*snapshot).dump();
  auto reread = models::snapshot_from_json_text(again);
  if (!reread || !(*reread == *snapshot)) __builtin_trap();
  // The store hands out the read-back form in place of reading the text again.
  if (auto back = models::read_back_form(*snapshot); back && !(*back == *reread)) __builtin_trap();
  return 0;
}
