/*
 * Builds trace lines that carry the milliseconds since a start tick, held in an atomic, and hands
 * each line to TraceSink, which forwards it to the observer installed by setTraceObserver. The
 * observer is held as a shared pointer to a const function and replaced under a mutex. TraceSink
 * copies the pointer under the lock and calls the function unlocked, so a replacement made during
 * a call does not destroy the function still running.
 */
#include "server/server_trace.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/tick.h"

namespace vemo::server {
namespace {

std::atomic<DWORD> startTime{0};

std::mutex observerMutex;
std::shared_ptr<const TraceObserver> observer;

} // namespace

std::size_t formatTraceLine(char* line, DWORD elapsed, const char* format, va_list arguments)
{
    constexpr std::size_t kEnd = 2; // "\r\n"
    // An elapsed time of 65432 ms gives the prefix "065.432 : ".
    const int prefix = std::snprintf(line, kTraceLineSize, "%03d.%03li : ", static_cast<int>(elapsed / 1000),
        static_cast<long>(elapsed % 1000));
    std::size_t length = prefix > 0 ? static_cast<std::size_t>(prefix) : 0;
    // Two bytes stay reserved for "\r\n". With a 10-byte prefix, room is 500, and vsnprintf writes
    // at most 499 characters plus its terminator.
    const std::size_t room = kTraceLineSize - kEnd - length; // terminator included
    const int message = std::vsnprintf(line + length, room, format, arguments);
    if (message > 0) {
        // vsnprintf reports the length the message would have had. When that does not fit, length
        // advances by room - 1, the bytes actually written. A negative result adds nothing.
        length += static_cast<std::size_t>(message) < room ? static_cast<std::size_t>(message) : room - 1;
    }
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = '\0';
    return length;
}

void setTraceObserver(TraceObserver replacement)
{
    // An empty function is stored as null, so TraceSink skips it.
    auto installed = replacement ? std::make_shared<const TraceObserver>(std::move(replacement)) : nullptr;
    std::lock_guard guard(observerMutex);
    observer = std::move(installed);
}

} // namespace vemo::server

void SetTraceStartTime()
{
    SetTraceStartTime(GetTickCount());
}

void SetTraceStartTime(DWORD tick)
{
    vemo::server::startTime.store(tick, std::memory_order_relaxed);
}

void TraceMessage(const char* format, ...)
{
    char line[vemo::server::kTraceLineSize];
    const DWORD elapsed = vemo::platform::tickElapsed(vemo::server::startTime.load(std::memory_order_relaxed),
        GetTickCount());
    va_list arguments;
    va_start(arguments, format);
    vemo::server::formatTraceLine(line, elapsed, format, arguments);
    va_end(arguments);
    TraceSink(line);
}

void TraceCode(long code)
{
    // Codes below 200000 are messages, those below 300000 are warnings, and the rest are errors.
    if (code < 200000) {
        TraceMessage("Msg %li", code);
    } else if (code < 300000) {
        TraceMessage("Warning %li", code);
    } else {
        TraceMessage("ERROR %li", code);
    }
}

void TraceSink(const char* line)
{
    std::shared_ptr<const vemo::server::TraceObserver> current;
    {
        std::lock_guard guard(vemo::server::observerMutex);
        current = vemo::server::observer;
    }
    if (current) {
        (*current)(line);
    }
}
