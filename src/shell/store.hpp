#pragma once
// The key-value store plug-in: named JSON stores kept as files in one folder.
#include <filesystem>
#include <map>
#include <mutex>

#include "shell/shell.hpp"

namespace glimmerdash::shell {

class KeyValueStorePlugin : public Plugin {
 public:
  // `folder`: where the store files live (created when a store is saved).
  explicit KeyValueStorePlugin(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::string_view name() const override { return "store"; }
  std::vector<std::string> commands() const override;
  void invoke(Invocation inv) override;

 private:
  struct Store {
    std::string name;
    Json data = Json::object();
    Json defaults = Json::object();
  };
  Result<std::filesystem::path> file_of(const std::string& name) const;
  Result<Json> read_file(const std::string& name) const;
  std::expected<Json, Json> run(std::string_view command, const Json& args);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::uint64_t, Store> stores_;
  std::uint64_t next_id_ = 1;
};

}  // namespace glimmerdash::shell
