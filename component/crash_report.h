// The crash report of the components' threads: a fault on a thread that
// named itself with CTraceLog::ThreadScope writes "**EXCEPTION**" lines,
// the registers and the stack into that thread's trace, then passes the
// fault on to the handler that was there before. The handler uses only
// async-signal-safe calls (write, clock_gettime, backtrace into the trace's
// already open descriptor).
#pragma once

namespace vemo::component {

class CTraceLog;

// Installs the fault handler once per process.
void installCrashReport();
// The calling thread's trace and name for a report; null clears them.
void setCrashTarget(CTraceLog* trace, const char* threadName);

} // namespace vemo::component
