/*
 * Serves the store commands. Each store is a JSON object read from a plain-named file in one
 * folder, held in memory under a numeric id, changed by commands and written back only on save. A
 * load resolves the name through file_of and reuses the id of a store already open under that
 * name. Otherwise it merges the file's contents over the given defaults. Every other command first
 * looks the store up by its `rid`, so a load must come first. invoke runs each command under one
 * mutex, which guards the map of stores and the id counter.
 */
#include "shell/store.hpp"

#include <fstream>
#include <sstream>

#include "models/json_depth.hpp"

namespace glimmerdash::shell {

// run compares only the bare command name, such as "set" for store.set.
std::vector<std::string> KeyValueStorePlugin::commands() const {
  return {"store.load", "store.get_store", "store.set",     "store.get",     "store.has",
          "store.delete", "store.clear",   "store.reset",   "store.keys",    "store.values",
          "store.entries", "store.length", "store.reload",  "store.save"};
}

// Rejects any name that could reach outside the folder: an empty name, . or .., any slash or
// backslash, or an embedded NUL. For example "../x" fails on its slash, while "settings.json"
// gives folder_/settings.json.
Result<std::filesystem::path> KeyValueStorePlugin::file_of(const std::string& name) const {
  if (folder_.empty()) return std::unexpected(std::string("no folder for the key-value stores"));
  // One plain file name inside the folder: no folders, no way out of it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return std::unexpected("invalid store name '" + name + "': give a plain file name such as settings.json");
  return folder_ / name;
}

// A file that cannot be opened counts as an empty store. Text that fails the bounded parse, or
// parses to anything but an object, is an error and is not replaced by an empty store.
Result<Json> KeyValueStorePlugin::read_file(const std::string& name) const {
  auto path = file_of(name);
  if (!path) return std::unexpected(path.error());
  std::ifstream in(*path, std::ios::binary);
  if (!in) return Json::object();  // a store never saved is empty
  std::stringstream ss;
  ss << in.rdbuf();
  Json j;
  try {
    j = models::parse_json_bounded(ss.str());
  } catch (const std::exception&) {
    // A parse exception is folded into the discarded state, so both kinds of failure share the
    // single error below.
    j = Json(Json::value_t::discarded);
  }
  if (j.is_discarded() || !j.is_object())
    return std::unexpected("the store file " + path->string() + " does not hold a JSON object");
  return j;
}

std::expected<Json, Json> KeyValueStorePlugin::run(std::string_view c, const Json& args) {
  // Errors travel as a JSON string holding the message.
  auto err = [](std::string t) { return std::unexpected(Json(std::move(t))); };
  if (c == "load" || c == "get_store") {
    if (!args.contains("path") || !args["path"].is_string()) return err("the store command needs a text `path`");
    std::string name = args["path"].get<std::string>();
    if (auto f = file_of(name); !f) return err(f.error());
    // Loading a name that is already open returns the first id, so callers share one in-memory
    // store and the later call's defaults are ignored.
    for (auto& [id, s] : stores_)
      if (s.name == name) return Json(id);
    // get_store only looks for an open store; it returns null and never reads the file.
    if (c == "get_store") return Json(nullptr);
    Store s;
    s.name = name;
    if (args.contains("defaults") && args["defaults"].is_object()) s.defaults = args["defaults"];
    auto data = read_file(name);
    if (!data) return err(data.error());
    // File values win over defaults: defaults {"a":1,"b":2} with a file holding {"b":5} give data
    // {"a":1,"b":5}.
    s.data = s.defaults;
    for (auto& [k, v] : data->items()) s.data[k] = v;
    std::uint64_t id = next_id_++;
    stores_[id] = std::move(s);
    return Json(id);
  }
  // Negative and fractional numbers fail the unsigned check and are refused like a missing `rid`.
  if (!args.contains("rid") || !args["rid"].is_number_unsigned()) return err("the store command needs a numeric `rid`");
  auto it = stores_.find(args["rid"].get<std::uint64_t>());
  if (it == stores_.end()) return err("no store is loaded with that id");
  Store& s = it->second;
  auto key = [&]() -> std::optional<std::string> {
    if (!args.contains("key") || !args["key"].is_string()) return std::nullopt;
    return args["key"].get<std::string>();
  };
  if (c == "set") {
    auto k = key();
    if (!k) return err("store.set needs a text `key`");
    // A missing `value` stores null, so the key still exists afterwards.
    s.data[*k] = args.contains("value") ? args["value"] : Json(nullptr);
    return Json(nullptr);
  }
  if (c == "get" || c == "has" || c == "delete") {
    auto k = key();
    if (!k) return err("the store command needs a text `key`");
    bool has = s.data.contains(*k);
    if (c == "has") return Json(has);
    if (c == "delete") {
      s.data.erase(*k);
      // delete answers whether the key was present before the erase.
      return Json(has);
    }
    // get answers a pair [value, found], so a stored null can be told apart from a missing key.
    return has ? Json::array({s.data[*k], true}) : Json::array({nullptr, false});
  }
  if (c == "clear") {
    s.data = Json::object();
    return Json(nullptr);
  }
  if (c == "reset") {
    // reset goes back to the defaults given at load, not to the file's contents.
    s.data = s.defaults;
    return Json(nullptr);
  }
  if (c == "keys" || c == "values" || c == "entries") {
    Json out = Json::array();
    for (auto& [k, v] : s.data.items()) {
      if (c == "keys") out.push_back(k);
      else if (c == "values") out.push_back(v);
      else out.push_back(Json::array({k, v}));
    }
    return out;
  }
  if (c == "length") return Json(s.data.size());
  if (c == "reload") {
    auto data = read_file(s.name);
    if (!data) return err(data.error());
    // reload takes the file alone, dropping the defaults and any unsaved changes; a missing file
    // gives an empty object.
    s.data = std::move(*data);
    return Json(nullptr);
  }
  if (c == "save") {
    auto path = file_of(s.name);
    if (!path) return err(path.error());
    std::error_code ec;
    // The folder is only ever created here, so loading a store never writes to disk.
    std::filesystem::create_directories(folder_, ec);
    if (ec) return err("could not create " + folder_.string() + ": " + ec.message());
    // The data is written to name.tmp and then renamed over the target, so a failed write returns
    // before the old file is touched.
    auto tmp = *path;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      // Indented by two spaces; invalid UTF-8 inside strings is replaced rather than making dump
      // throw.
      out << s.data.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
      if (!out) return err("could not write " + tmp.string());
    }
    std::filesystem::rename(tmp, *path, ec);
    if (ec) return err("could not save " + path->string() + ": " + ec.message());
    return Json(nullptr);
  }
  return err("unknown command store." + std::string(c));
}

// The reply is sent after the lock is released, so reply code never runs while holding mutex_.
void KeyValueStorePlugin::invoke(Invocation inv) {
  std::expected<Json, Json> r;
  {
    std::lock_guard lock(mutex_);
    r = run(inv.name, inv.args);
  }
  inv.reply(std::move(r));
}

}  // namespace glimmerdash::shell
