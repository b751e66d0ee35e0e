/*
 * Writes formatted log lines to a file and starts the file over when the next line would push it
 * past a size cap. open creates the folder, opens the file for appending and replaces a file
 * already over the cap. write filters by level and formats; write_line checks the size and writes
 * every byte under a mutex. FileLogPlugin::start installs a global sink holding only a weak
 * reference, so once the plug-in drops the log, sink calls do nothing.
 */
#include "shell/file_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace glimmerdash::shell {
namespace {

// O_APPEND puts each write at the end even when another process appends to the same file. 0666 is
// narrowed by the process umask.
int open_append(const std::filesystem::path& p, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  return ::open(p.c_str(), flags, 0666);
}

// Escapes control characters so one message always stays on one line: a newline becomes the two
// characters "\n", and byte 0x1b becomes "\x1b". Bytes 0x80 and above pass through unchanged.
void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

// A failed fstat counts as size 0, which write_line treats as an empty file and never rotates.
std::uint64_t file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string FileLog::format_line(std::chrono::system_clock::time_point when, log::Level level,
                                 std::string_view target, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  // Timestamps are in UTC. A line reads [YYYY-MM-DD][hh:mm:ss][target][LEVEL] message.
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d][", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  append_escaped(line, target);
  line += "][";
  line += log::level_name(level);
  line += "] ";
  append_escaped(line, message);
  line += '\n';
  return line;
}

Result<std::unique_ptr<FileLog>> FileLog::open(FileLogConfig config) {
  if (config.dir.empty()) return std::unexpected(std::string("no folder for the log file"));
  std::error_code ec;
  std::filesystem::create_directories(config.dir, ec);
  if (ec) return std::unexpected("could not create the log folder " + config.dir.string() + ": " + ec.message());
  auto path = config.dir / config.file_name;
  int fd = open_append(path, false);
  if (fd < 0) return std::unexpected("could not open the log file " + path.string() + ": " + std::strerror(errno));
  std::unique_ptr<FileLog> log(new FileLog(std::move(config), std::move(path), fd));
  // An existing file already at or over max_bytes is replaced at open, and a failed replacement
  // fails the whole open.
  if (file_size(log->fd_) >= log->config_.max_bytes && !log->reopen_fresh())
    return std::unexpected("could not replace the log file " + log->path_.string() + ": " + std::strerror(errno));
  return log;
}

FileLog::FileLog(FileLogConfig config, std::filesystem::path path, int fd)
    : config_(std::move(config)), path_(std::move(path)), fd_(fd) {}

FileLog::~FileLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLog::reopen_fresh() {
  ::unlink(path_.c_str());
  int fd = open_append(path_, true);
  if (fd < 0) return false;
  ::close(fd_);
  fd_ = fd;
  return true;
}

void FileLog::write(log::Level level, std::string_view target, std::string_view message) {
  // Levels compare as integers; anything below the configured level is dropped before formatting.
  if (static_cast<int>(level) < static_cast<int>(config_.level)) return;
  write_line(format_line(std::chrono::system_clock::now(), level, target, message));
}

void FileLog::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // The size is read from the file itself, so a second instance appending to
  // the same file is counted too.
  std::uint64_t size = file_size(fd_);
  // Requiring size > 0 lets a single line longer than max_bytes still go into an empty file. For
  // example, with max 1000, size 950 and an 80-byte line, the file is started over and then
  // written. A failed reopen is ignored and the write goes on.
  if (size > 0 && size + line.size() > config_.max_bytes) reopen_fresh();
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // Loops over partial writes and retries after EINTR.
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

Result<void> FileLogPlugin::start(App&) {
  auto opened = FileLog::open(config_);
  if (!opened) return std::unexpected(opened.error());
  log_ = std::move(*opened);
  std::weak_ptr<FileLog> weak = log_;
  // Holding a weak_ptr means the sink never keeps the log alive on its own.
  log::set_sink([weak](log::Level level, std::string_view target, std::string_view message) {
    if (auto l = weak.lock()) l->write(level, target, message);
  });
  return {};
}

void FileLogPlugin::invoke(Invocation inv) {
  // Reachable only when a capability grants it; the program's does not.
  if (inv.name != "write") return inv.reply(error_value("unknown command " + inv.command));
  const Json& m = inv.args.contains("message") ? inv.args["message"] : Json();
  if (!m.is_string()) return inv.reply(error_value("log.write needs a text `message`"));
  // Page messages are always written at Info level under a fixed target.
  if (log_) log_->write(log::Level::Info, "glimmerdash_lib::webview", m.get<std::string>());
  inv.reply(Json(nullptr));
}

}  // namespace glimmerdash::shell
