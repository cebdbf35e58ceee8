// The phone's trace calls: a line is formatted only while the trace is
// open; lines whose format begins with "%s: " take the time stamp first.
#pragma once

#include "component/CTraceLog.h"

namespace vemo::phone {

inline const char* timeStamp()
{
    thread_local component::CTimeStamp stamp;
    return stamp.Text();
}

} // namespace vemo::phone

#define PHONE_TRACE(...)                                                                                               \
    do {                                                                                                               \
        if (trace_.IsOpen()) {                                                                                         \
            trace_.Print(__VA_ARGS__);                                                                                 \
        }                                                                                                              \
    } while (0)
