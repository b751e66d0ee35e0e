/*
 * Maps command names from the IPC bridge to body functions and delivers one answer per call
 * through the caller's Reply. command_handler looks the name up in kTable. Plain entries run at
 * once on the calling thread. Task entries are spawned on the handle's runtime with a copied
 * payload and a shared OnceReply. Bodies read their arguments through Args, call a command module,
 * and turn its AppResult into a JSON value or a JSON error; exceptions from bodies become an
 * internal-error answer.
 */
#include "commands/dispatch.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "commands/analytics.hpp"
#include "commands/args.hpp"
#include "commands/credentials.hpp"
#include "commands/oauth.hpp"
#include "commands/reports.hpp"
#include "commands/settings.hpp"
#include "commands/sites.hpp"
#include "log/log.hpp"
#include "models/settings.hpp"
#include "providers/providers.hpp"
#include "runtime/runtime.hpp"
#include "state/handle.hpp"
#include "state/state.hpp"

namespace glimmerdash::commands {

namespace {

using Answer = std::expected<Json, Json>;
using Body = Answer (*)(AppHandle&, const Args&);
// A task body that may answer later, from another task: it hands `done` on
// instead of holding its worker while it waits.
using Done = std::function<void(Answer)>;
using AsyncBody = void (*)(AppHandle&, const Args&, Done);

// Log target used for every warning this dispatcher writes.
constexpr std::string_view kTarget = "glimmerdash_lib::commands";

// Failures are sent to the caller as the AppError's own JSON form.
Answer fail(const AppError& e) { return std::unexpected(e.to_json()); }

// Converts a command result into an Answer, applying to_json only on success.
template <class T, class F>
Answer answer(AppResult<T> r, F&& to_json) {
  if (!r) return fail(r.error());
  return to_json(*r);
}

// Commands without a result answer with JSON null on success.
Answer answer_void(AppResult<void> r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

template <class T>
Json array_of(const std::vector<T>& items) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items.size());
  for (const auto& item : items) out.push_back(models::to_json(item));
  return out;
}

// Declares var_read holding the expected and returns its JSON argument error at the first failure.
// Otherwise it binds var as a reference to the value, which stays valid because var_read lives
// until the body returns. Arguments are read in source order, so the first bad key is the one
// reported.
#define READ(var, expr)                                  \
  auto var##_read = (expr);                              \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto& var = *var##_read

// ---- bodies, in table order ----------------------------------------------------

Answer list_providers(AppHandle&, const Args&) {
  // Only these three providers are passed to providers::available.
  static constexpr models::Provider offered[] = {models::Provider::Clicky, models::Provider::Umami,
                                                 models::Provider::Matomo};
  return array_of(providers::available(offered));
}

Answer list_sites(AppHandle& h, const Args&) {
  return answer(sites::list_sites(h.state()), [](const auto& v) { return array_of(v); });
}

Answer add_site(AppHandle& h, const Args& a) {
  READ(input, a.required<sites::NewSiteInput>("input", sites::read_new_site));
  return answer(sites::add_site(h, h.state(), input), [](const auto& s) { return models::to_json(s); });
}

Answer update_site(AppHandle& h, const Args& a) {
  READ(id, a.string("id"));
  READ(patch, a.required<sites::SitePatch>("patch", sites::read_site_patch));
  return answer(sites::update_site(h.state(), id, patch), [](const auto& s) { return models::to_json(s); });
}

Answer delete_site(AppHandle& h, const Args& a) {
  READ(id, a.string("id"));
  return answer_void(sites::delete_site(h, h.state(), id));
}

Answer set_site_favorite(AppHandle& h, const Args& a) {
  READ(id, a.string("id"));
  READ(favorite, a.required<bool>("favorite", read_bool));
  return answer(sites::set_site_favorite(h, h.state(), id, favorite),
                [](const auto& s) { return models::to_json(s); });
}

Answer open_in_provider(AppHandle& h, const Args& a) {
  READ(site_id, a.string("siteId"));
  return answer_void(sites::open_in_provider(h, h.state(), site_id));
}

Answer store_credential(AppHandle& h, const Args& a) {
  READ(provider, a.required<models::Provider>("provider", read_provider));
  READ(secrets, a.required<models::ProviderCredentials>("secrets", read_secrets));
  // An absent or null label becomes nullopt, and persist_credential then falls back to the
  // connector's display name.
  READ(label, a.optional<std::string>("label", read_string));
  return answer(credentials::store_credential(h.state(), provider, secrets, label),
                [](const auto& ref) { return Json(ref); });
}

Answer list_credentials(AppHandle& h, const Args&) {
  return answer(credentials::list_credentials(h.state()), [](const auto& v) { return array_of(v); });
}

Answer delete_credential(AppHandle& h, const Args& a) {
  READ(ref, a.string("credentialRef"));
  return answer_void(credentials::delete_credential(h.state(), ref));
}

Answer test_credential(AppHandle& h, const Args& a) {
  READ(provider, a.required<models::Provider>("provider", read_provider));
  READ(ref, a.string("credentialRef"));
  return answer(credentials::test_credential(h.state(), provider, ref),
                [](const auto& r) { return models::to_json(r); });
}

Answer discover_provider_sites(AppHandle& h, const Args& a) {
  READ(provider, a.required<models::Provider>("provider", read_provider));
  READ(ref, a.string("credentialRef"));
  return answer(credentials::discover_provider_sites(h.state(), provider, ref),
                [](const auto& v) { return array_of(v); });
}

Answer begin_oauth(AppHandle& h, const Args& a) {
  READ(provider, a.required<models::Provider>("provider", read_provider));
  READ(label, a.optional<std::string>("label", read_string));
  return answer(oauth::begin_oauth(h, h.state(), provider, label), [](const auto& ref) { return Json(ref); });
}

Answer cancel_oauth(AppHandle& h, const Args&) { return answer_void(oauth::cancel_oauth(h.state())); }

Answer get_settings(AppHandle& h, const Args&) {
  return answer(settings::get_settings(h.state()), [](const auto& s) { return models::to_json(s); });
}

Answer update_settings(AppHandle& h, const Args& a) {
  READ(patch, a.required<SettingsPatch>("patch", read_settings_patch));
  return answer(settings::update_settings(h.state(), patch), [](const auto& s) { return models::to_json(s); });
}

Answer clear_all_data(AppHandle& h, const Args&) { return answer_void(settings::clear_all_data(h.state())); }

Answer send_test_notification(AppHandle& h, const Args&) { return answer_void(settings::send_test_notification(h)); }

Answer fetch_overview(AppHandle& h, const Args&) {
  return answer(analytics::overview_rows(h.state()), [](const auto& v) { return array_of(v); });
}

// This is the only asynchronous body. done is called from the sweep's completion callback rather
// than before this function returns.
void refresh_all_sites(AppHandle& h, const Args&, Done done) {
  analytics::sweep_all_sites(h, h.state(), [done = std::move(done)](AppResult<analytics::RefreshSummary> r) {
    done(answer(std::move(r), [](const auto& s) { return analytics::to_json(s); }));
  });
}

Answer refresh_site(AppHandle& h, const Args& a) {
  READ(site_id, a.string("siteId"));
  return answer(analytics::refresh_site(h.state(), site_id), [](const auto& r) { return models::to_json(r); });
}

Answer fetch_snapshot(AppHandle& h, const Args& a) {
  READ(site_id, a.string("siteId"));
  READ(range, a.required<models::DateRange>("range", read_range));
  return answer(analytics::fetch_snapshot(h.state(), site_id, range),
                [](const auto& s) { return models::to_json(s); });
}

Answer fetch_visitors_online(AppHandle& h, const Args& a) {
  READ(site_id, a.string("siteId"));
  return answer(analytics::fetch_visitors_online(h.state(), site_id),
                [](const auto& n) { return n ? Json(*n) : Json(nullptr); });
}

Answer list_reports(AppHandle&, const Args&) {
  Json out = Json::array();
  for (const auto& def : reports::list_reports()) out.push_back(glimmerdash::reports::to_json(def));
  return out;
}

Answer fetch_report(AppHandle& h, const Args& a) {
  READ(site_id, a.string("siteId"));
  READ(report_id, a.string("reportId"));
  READ(range, a.required<models::DateRange>("range", read_range));
  // When page is absent or null, nullopt is passed on to fetch_report.
  READ(page, a.optional<std::uint32_t>("page", read_u32));
  return answer(reports::fetch_report(h.state(), site_id, report_id, range, page),
                [](const auto& p) { return glimmerdash::reports::to_json(p); });
}

Answer export_report_csv(AppHandle& h, const Args& a) {
  READ(site_id, a.string("siteId"));
  READ(report_id, a.string("reportId"));
  READ(range, a.required<models::DateRange>("range", read_range));
  return answer(reports::export_report_csv(h, h.state(), site_id, report_id, range),
                [](const auto& path) { return Json(path); });
}

#undef READ

// One dispatch row. task chooses between running at once and spawning on the runtime.
struct Entry {
  std::string_view name;
  bool task;
  Body body;
  AsyncBody async_body = nullptr;  // in place of body
};

// An entry whose body is null must set task to true and provide async_body, because the non-task
// path calls body unconditionally.
constexpr Entry kTable[] = {
    {"list_providers", false, list_providers},
    {"list_sites", false, list_sites},
    {"add_site", false, add_site},
    {"update_site", false, update_site},
    {"delete_site", false, delete_site},
    {"set_site_favorite", false, set_site_favorite},
    {"open_in_provider", false, open_in_provider},
    {"store_credential", false, store_credential},
    {"list_credentials", false, list_credentials},
    {"delete_credential", false, delete_credential},
    {"test_credential", true, test_credential},
    {"discover_provider_sites", true, discover_provider_sites},
    {"begin_oauth", true, begin_oauth},
    {"cancel_oauth", false, cancel_oauth},
    {"get_settings", false, get_settings},
    {"update_settings", false, update_settings},
    {"clear_all_data", false, clear_all_data},
    {"send_test_notification", false, send_test_notification},
    {"fetch_overview", false, fetch_overview},
    {"refresh_all_sites", true, nullptr, refresh_all_sites},
    {"refresh_site", true, refresh_site},
    {"fetch_snapshot", true, fetch_snapshot},
    {"fetch_visitors_online", true, fetch_visitors_online},
    {"list_reports", false, list_reports},
    {"fetch_report", true, fetch_report},
    {"export_report_csv", true, export_report_csv},
};

// Mirrors kTable by index, with 26 names for 26 entries. A new table row needs its index added
// here, or command_names() will leave it out.
constexpr std::string_view kNames[] = {
    kTable[0].name,  kTable[1].name,  kTable[2].name,  kTable[3].name,  kTable[4].name,  kTable[5].name,
    kTable[6].name,  kTable[7].name,  kTable[8].name,  kTable[9].name,  kTable[10].name, kTable[11].name,
    kTable[12].name, kTable[13].name, kTable[14].name, kTable[15].name, kTable[16].name, kTable[17].name,
    kTable[18].name, kTable[19].name, kTable[20].name, kTable[21].name, kTable[22].name, kTable[23].name,
    kTable[24].name, kTable[25].name,
};

// Linear scan; the first match wins, so a duplicated name would hide any later row.
const Entry* find(std::string_view name) {
  for (const auto& e : kTable)
    if (e.name == name) return &e;
  return nullptr;
}

// Runs a body so that it always produces exactly one answer, whatever it throws.
Answer run(const Entry& entry, AppHandle& handle, const Args& args) {
  // Calls body only, so it is used for entries without async_body.
  try {
    return entry.body(handle, args);
  } catch (const std::exception& e) {
    log::warn(kTarget, "command " + std::string(entry.name) + " failed unexpectedly: " + e.what());
  } catch (...) {
    log::warn(kTarget, "command " + std::string(entry.name) + " failed unexpectedly");
  }
  // Both catch paths fall through to this single internal-error answer after logging.
  return fail(AppError::internal(with_support("Glimmerdash ran into an internal error. Restart the app, and write to ")));
}

void deliver(const Reply& reply, Answer answer) {
  // Exceptions from the caller's resolver are swallowed so a failed delivery cannot escape into
  // the dispatcher or a runtime task.
  try {
    reply(std::move(answer));
  } catch (...) {
    // The caller's resolver failed; there is nobody left to tell.
  }
}

// A task's resolver: answers once, and if the task is dropped unrun (the run
// time is shutting down) answers with an internal error when released.
class OnceReply {
 public:
  explicit OnceReply(Reply reply) : reply_(std::move(reply)) {}
  // Covers a resolver released without ever being called, such as a task dropped unrun.
  ~OnceReply() {
    if (!answered_)
      deliver(reply_, fail(AppError::internal(
                          with_support("Glimmerdash ran into an internal error. Restart the app, and write to "))));
  }
  void operator()(Answer answer) {
    // exchange lets exactly one call deliver, even when two threads race; every later answer is
    // dropped.
    if (answered_.exchange(true)) return;
    deliver(reply_, std::move(answer));
  }

 private:
  Reply reply_;
  std::atomic<bool> answered_{false};
};

// Starts an asynchronous body; whatever it throws before handing its answer
// on is answered as run() answers it.
void start(const Entry& entry, AppHandle& handle, const Args& args, const std::shared_ptr<OnceReply>& once) {
  try {
    // The callback holds the shared OnceReply, so the resolver lives until done is called or every
    // copy of it is released. Releasing without a call answers through the destructor.
    entry.async_body(handle, args, [once](Answer a) { (*once)(std::move(a)); });
    return;
  } catch (const std::exception& e) {
    log::warn(kTarget, "command " + std::string(entry.name) + " failed unexpectedly: " + e.what());
  } catch (...) {
    log::warn(kTarget, "command " + std::string(entry.name) + " failed unexpectedly");
  }
  (*once)(fail(AppError::internal(with_support("Glimmerdash ran into an internal error. Restart the app, and write to "))));
}

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

bool runs_as_task(std::string_view command) {
  const auto* e = find(command);
  // Unknown names report false.
  return e && e->task;
}

void command_handler(AppHandle& handle, std::string_view command, const Json& args, Reply reply) {
  const Entry* entry = find(command);
  if (!entry) {
    // An unknown name gets a plain string such as "Command foo not found", not the argument-error
    // format.
    deliver(reply, std::unexpected(Json("Command " + std::string(command) + " not found")));
    return;
  }
  if (!entry->task) {
    // Non-task commands run synchronously on the caller's thread and are answered before this
    // returns.
    Args a(std::string(entry->name), args);
    deliver(reply, run(*entry, handle, a));
    return;
  }
  // Shared so that the task, its copies and start's callback all see one answered flag.
  auto once = std::make_shared<OnceReply>(std::move(reply));
  // The payload is copied because args is only borrowed for this call. handle is captured by
  // reference, so it must outlive the task.
  auto task = [entry, &handle, payload = args, once]() mutable {
    Args a(std::string(entry->name), std::move(payload));
    if (entry->async_body) {
      start(*entry, handle, a, once);
      return;
    }
    (*once)(run(*entry, handle, a));
  };
  try {
    // A spawn failure is only logged here. If the task is discarded, the caller is answered by
    // OnceReply's destructor once the last pointer to it is released.
    handle.runtime().spawn(std::move(task));
  } catch (const std::exception& e) {
    log::warn(kTarget, "could not start command " + std::string(entry->name) + ": " + e.what());
  }
}

}  // namespace glimmerdash::commands
