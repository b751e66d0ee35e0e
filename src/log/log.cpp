/*
 * Keeps one process-wide log sink behind a mutex. set_sink swaps it, and write copies the shared
 * pointer under the lock and then calls the sink outside it. Without a sink, write prints
 * "[LEVEL][target] message" to standard error.
 */
#include "log/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace glimmerdash::log {
namespace {
std::mutex g_mutex;
std::shared_ptr<const Sink> g_sink;
}  // namespace

void set_sink(Sink sink) {
  // An empty function clears the sink, so later lines go back to standard error.
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_sink = std::move(next);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  // Called outside the lock so a sink may itself log or replace the sink.
  if (sink) {
    (*sink)(level, target, message);
    return;
  }
  std::fprintf(stderr, "[%.*s][%.*s] %.*s\n", static_cast<int>(level_name(level).size()),
               level_name(level).data(), static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Fallback for a value outside the enum.
  return "INFO";
}

}  // namespace glimmerdash::log
