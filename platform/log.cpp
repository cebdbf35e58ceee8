/*
 * Writes leveled log lines to standard error. The threshold is parsed from VEMO_LOG on first use,
 * kept in an atomic, and can be replaced by setThreshold(). write() drops lines below the
 * threshold. It formats one line with the time, process id, thread name and level, then sends it
 * with a single write call. keepDiagnosticsIn() points standard error at a file, but only when
 * standard error is closed or goes to /dev/null.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/thread.h"

namespace vemo::log {

namespace {

struct LevelName {
    const char* name;
    Level level;
};
// levelNamed() uses this one table both to parse VEMO_LOG and to check it in environmentProblem().
constexpr LevelName kLevelNames[] = {{"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn},
    {"error", Level::Error}, {"off", Level::Off}};

const LevelName* levelNamed(const char* text)
{
    for (const auto& entry : kLevelNames) {
        if (std::strcmp(text, entry.name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// An unset variable gives Error. An unknown word is reported on standard error and also gives
// Error.
Level levelFromEnvironment()
{
    const char* text = std::getenv("VEMO_LOG");
    if (!text) {
        return Level::Error;
    }
    if (const LevelName* named = levelNamed(text)) {
        return named->level;
    }
    const char* problem = environmentProblem();
    ssize_t ignored = ::write(STDERR_FILENO, problem, std::strlen(problem));
    // 14 is the length of "; errors only\n" without its terminating zero.
    ignored = ::write(STDERR_FILENO, "; errors only\n", 14);
    (void)ignored;
    return Level::Error;
}

std::atomic<Level>& currentThreshold()
{
    // The static is set once, thread-safely, on the first call. After that, changes to VEMO_LOG
    // are ignored and only setThreshold() moves the level.
    static std::atomic<Level> level{levelFromEnvironment()};
    return level;
}

const char* levelName(Level level)
{
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Off: break;
    }
    return "";
}

} // namespace

const char* environmentProblem()
{
    const char* text = std::getenv("VEMO_LOG");
    if (!text || levelNamed(text)) {
        return "";
    }
    return "VEMO_LOG must be debug, info, warn, error or off";
}

Level threshold()
{
    return currentThreshold().load(std::memory_order_relaxed);
}
void setThreshold(Level level)
{
    currentThreshold().store(level, std::memory_order_relaxed);
}
bool enabled(Level level)
{
    // The comparison follows Level's declared order. Off is never written, even when the threshold
    // is Off.
    return level != Level::Off && level >= threshold();
}

void write(Level level, const char* format, ...)
{
    if (!enabled(level)) {
        return;
    }
    char line[2048];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    int used = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03ld vemo[%d/%s] %s: ", local.tm_hour, local.tm_min,
        local.tm_sec, now.tv_nsec / 1000000, static_cast<int>(getpid()), platform::currentThreadName().c_str(),
        levelName(level));
    // A failed snprintf counts as an empty prefix.
    used = used < 0 ? 0 : used;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(line + used, sizeof line - used, format, args);
    va_end(args);
    // vsnprintf returns the length the text would have had, so a long message is clamped. For a
    // 3000-byte message, length becomes 2046, the newline goes at index 2046, and 2047 bytes are
    // written.
    std::size_t length = used + (written < 0 ? 0 : static_cast<std::size_t>(written));
    if (length > sizeof line - 2) {
        length = sizeof line - 2;
    }
    line[length++] = '\n';
    // One write per line keeps lines of several threads whole.
    ssize_t ignored = ::write(STDERR_FILENO, line, length);
    (void)ignored;
}

bool keepDiagnosticsIn(const std::filesystem::path& path)
{
    struct stat current { };
    struct stat discard { };
    const bool closed = ::fstat(STDERR_FILENO, &current) != 0;
    // Standard error counts as discarded when it is a character device whose device number equals
    // that of /dev/null.
    const bool discarded = !closed && S_ISCHR(current.st_mode) && ::stat("/dev/null", &discard) == 0
        && current.st_rdev == discard.st_rdev;
    if (!closed && !discarded) {
        return false;
    }
    // O_NOFOLLOW refuses a link at the file's own name, and O_APPEND keeps each write at the end
    // of the file.
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        return false;
    }
    // When standard error was closed, open() takes descriptor 2, the lowest free one, and no dup2
    // is needed. A dup2 copy does not carry O_CLOEXEC, so it survives an exec.
    const bool moved = file == STDERR_FILENO || ::dup2(file, STDERR_FILENO) == STDERR_FILENO;
    if (file != STDERR_FILENO) {
        ::close(file);
    } else {
        // Opened as descriptor 2 itself (standard error was closed): it
        // must outlive an exec like the standard error it stands for.
        ::fcntl(file, F_SETFD, 0);
    }
    return moved;
}

} // namespace vemo::log
