#pragma once
// Levelled diagnostics. The core only formats and hands lines to the sink;
// the desktop program installs the file sink at start-up.
#include <functional>
#include <string>
#include <string_view>

namespace glimmerdash::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// target: the module path, e.g. "glimmerdash_lib::providers::http".
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the process-wide sink (thread-safe). Without one, lines go to stderr.
void set_sink(Sink sink);
void write(Level level, std::string_view target, std::string_view message);

inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::Warn, target, m); }
inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::Debug, target, m); }

std::string_view level_name(Level level);  // "TRACE", "DEBUG", "INFO", "WARN", "ERROR"

}  // namespace glimmerdash::log
