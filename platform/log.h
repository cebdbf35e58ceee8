// Our own diagnostics (not the system's logs and traces, which keep their
// own files and formats): one logger for the process, quiet by default.
// VEMO_LOG=debug|info|warn|error|off chooses what reaches standard error;
// any other value leaves errors only and says so once (programs refuse it at
// start, see environmentProblem).
// Thread-safe; each line is written with one call. The level is one per
// process: it lives in libvemo_process, which every image links.
#pragma once

#include <filesystem>

namespace vemo::log {

enum class Level { Debug, Info, Warn, Error, Off };

Level threshold();
void setThreshold(Level level);
bool enabled(Level level);

// Why the environment's VEMO_LOG cannot be used ("" when it is unset or
// names a level).
const char* environmentProblem();

void write(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// When this process's standard error leads nowhere (/dev/null, as for a
// server started on a client's request, or closed), points it at the file
// `path` (appended, made 0600): our diagnostics and the program's own
// messages then reach a file a user can find. True when it did; false when
// standard error goes somewhere already or the file cannot be opened (it
// then stays as it was). Call it before other threads write.
bool keepDiagnosticsIn(const std::filesystem::path& path);

} // namespace vemo::log

#define VEMO_LOG_DEBUG(...) ::vemo::log::write(::vemo::log::Level::Debug, __VA_ARGS__)
#define VEMO_LOG_INFO(...) ::vemo::log::write(::vemo::log::Level::Info, __VA_ARGS__)
#define VEMO_LOG_WARN(...) ::vemo::log::write(::vemo::log::Level::Warn, __VA_ARGS__)
#define VEMO_LOG_ERROR(...) ::vemo::log::write(::vemo::log::Level::Error, __VA_ARGS__)
