// The bridge argument reader: an invocation message as the page posts it,
// decoded the way the window and the dispatcher decode it, then every named
// argument the commands read, with the readers the commands use.
#include "commands/args.hpp"
#include "commands/dispatch.hpp"
#include "commands/sites.hpp"
#include "models/json_depth.hpp"
#include "support.hpp"

using namespace glimmerdash;
using namespace glimmerdash::commands;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet();
  return 0;
}

namespace {

template <class T>
void both(const Args& a, std::string_view key, const Args::Reader<T>& reader) {
  (void)a.required<T>(key, reader);
  (void)a.optional<T>(key, reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  // The window reads a message under the shared nesting limit; a deeper one is refused unread.
  Json msg;
  try {
    msg = models::parse_json_bounded(text);
  } catch (const std::exception&) {
    return 0;
  }
  if (!msg.is_object()) return 0;
  std::string cmd = msg.contains("cmd") && msg["cmd"].is_string() ? msg["cmd"].get<std::string>() : "fuzz";
  auto found = msg.find("args");
  if (found == msg.end() || found->is_null()) return 0;
  if (!found->is_object() && !found->is_binary()) return 0;
  // Every reader on every member, whatever its name.
  if (found->is_object())
    for (const auto& [key, value] : found->items()) {
      (void)describe_json(value);
      (void)read_string(value), (void)read_bool(value), (void)read_u32(value), (void)read_provider(value);
      (void)read_range(value), (void)read_secrets(value), (void)read_settings_patch(value);
      (void)sites::read_site_patch(value), (void)sites::read_new_site(value);
    }
  Args a(cmd, std::move(*found));
  (void)runs_as_task(cmd);

  both<std::string>(a, "id", read_string);
  both<std::string>(a, "siteId", read_string);
  both<std::string>(a, "reportId", read_string);
  both<std::string>(a, "credentialRef", read_string);
  both<std::string>(a, "label", read_string);
  both<bool>(a, "favorite", read_bool);
  both<std::uint32_t>(a, "page", read_u32);
  both<models::Provider>(a, "provider", read_provider);
  both<models::DateRange>(a, "range", read_range);
  both<models::ProviderCredentials>(a, "secrets", read_secrets);
  both<models::SettingsPatch>(a, "patch", read_settings_patch);
  both<sites::SitePatch>(a, "patch", sites::read_site_patch);
  both<sites::NewSiteInput>(a, "input", sites::read_new_site);
  return 0;
}
