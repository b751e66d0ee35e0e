#pragma once
// The file-log plug-in: one log file, Info and above, one write per line, the
// file replaced by a fresh one before it would pass its size cap.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "shell/shell.hpp"

namespace glimmerdash::shell {

struct FileLogConfig {
  std::filesystem::path dir;                  // created with its parents on open
  std::string file_name = "glimmerdash.log";
  std::uint64_t max_bytes = 4'194'304;        // 4 MiB
  log::Level level = log::Level::Info;        // lines below it are dropped
};

class FileLog {
 public:
  // Creates the folder, opens the file for appending (created when missing);
  // a file already at or past the cap is replaced by an empty one.
  static Result<std::unique_ptr<FileLog>> open(FileLogConfig config);
  ~FileLog();
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  // Formats and writes one line at the current UTC time (thread-safe).
  void write(log::Level level, std::string_view target, std::string_view message);
  // Writes one finished line (with its line feed), applying the cap rule.
  void write_line(std::string_view line);
  const std::filesystem::path& path() const { return path_; }

  // "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n" in UTC; control
  // characters of target and message are escaped so one call is one line.
  static std::string format_line(std::chrono::system_clock::time_point when, log::Level level,
                                 std::string_view target, std::string_view message);

 private:
  FileLog(FileLogConfig config, std::filesystem::path path, int fd);
  bool reopen_fresh();
  FileLogConfig config_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::mutex mutex_;
};

// Opens the log in start() and installs it as the process's log sink.
class FileLogPlugin : public Plugin {
 public:
  explicit FileLogPlugin(FileLogConfig config) : config_(std::move(config)) {}
  std::string_view name() const override { return "log"; }
  Result<void> start(App& app) override;
  std::vector<std::string> commands() const override { return {"log.write"}; }
  void invoke(Invocation inv) override;
  FileLog* file() { return log_.get(); }

 private:
  FileLogConfig config_;
  std::shared_ptr<FileLog> log_;
};

}  // namespace glimmerdash::shell
