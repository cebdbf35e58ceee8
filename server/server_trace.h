// The server's trace: lines "%03d.%03li : " (seconds and milliseconds since
// the program started) followed by a worded message or a numbered code,
// handed to one trace sink. The sink discards them unless an observer is
// installed (tests, a debugging session). Any thread may trace; the start
// time is written once before other threads exist.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/win32_types.h"

namespace vemo::server {

// A line and its terminator never exceed this many bytes.
inline constexpr std::size_t kTraceLineSize = 512;

// The numbered codes of the server.
enum TraceCodes : long {
    kTraceCreateFailed = 200001,
    kTraceUnregServerFailed = 200006,
    kTraceProgIdUnknown = 200009,
    kTracePhoneDisconnectFailed = 200013,
    kTraceCreateException = 200020,
    kTraceRegServerFailed = 300003,
    kTracePortStopException = 300022,
    kTraceClassObjectFailed = 300024,
    kTraceApartmentFailed = 300029,
};

// Builds one trace line for `elapsed` milliseconds since the start into
// `line` (kTraceLineSize bytes): the prefix, the message (cut where it does
// not fit) and "\r\n". Returns its length.
std::size_t formatTraceLine(char* line, DWORD elapsed, const char* format, va_list arguments);

} // namespace vemo::server

// Takes the start time (now, or a given tick for tests).
void SetTraceStartTime();
void SetTraceStartTime(DWORD tick);
// Traces a printf-style message.
void TraceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Traces a code as "Msg %li", "Warning %li" (from 200000) or "ERROR %li"
// (from 300000).
void TraceCode(long code);
// Receives each finished line.
void TraceSink(const char* line);

namespace vemo::server {

// Sees every line the sink receives while installed (an empty function
// removes it). The observer runs on the tracing thread.
using TraceObserver = std::function<void(std::string_view line)>;
void setTraceObserver(TraceObserver observer);

} // namespace vemo::server
