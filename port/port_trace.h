// The port's trace calls: a line is formatted only while the trace is open.
// Lines whose format begins with "%s: " take the time stamp first.
#pragma once

#include "component/CTraceLog.h"

namespace vemo::port {

// The calling thread's time-stamp text, read afresh.
inline const char* timeStamp()
{
    thread_local component::CTimeStamp stamp;
    return stamp.Text();
}

} // namespace vemo::port

#define PORT_TRACE(...)                                                                                                \
    do {                                                                                                               \
        if (trace_.IsOpen()) {                                                                                         \
            trace_.Print(__VA_ARGS__);                                                                                 \
        }                                                                                                              \
    } while (0)
