// Time as the system reads it: a 32-bit millisecond tick that wraps after
// about 49.7 days, and monotonic helpers for elapsed time and deadlines.
// Deadlines are kept on the monotonic clock, never by adding to a tick.
// All functions are thread-safe; a Stopwatch or Deadline belongs to one user.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/waitable.h"
#include "platform/win32_types.h"

// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
// Sleeps the calling thread. Sleep(0) yields.
void Sleep(DWORD milliseconds);

namespace vemo::platform {

// Milliseconds from `start` to `now` of two tick readings, correct across
// one wrap of the tick.
constexpr std::uint32_t tickElapsed(std::uint32_t start, std::uint32_t now)
{
    return now - start;
}

// The monotonic clock read cheaply rather than precisely (to a few
// milliseconds), for rate limits on hot paths. Same epoch as SteadyTime.
SteadyTime coarseNow();

class Stopwatch {
public:
    Stopwatch()
        : start_(std::chrono::steady_clock::now())
    {
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }
    Milliseconds elapsed() const
    {
        return std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - start_);
    }

private:
    SteadyTime start_;
};

class Deadline {
public:
    explicit Deadline(Milliseconds timeout)
        : infinite_(timeout == kInfinite)
        , end_(infinite_ ? SteadyTime::max() : std::chrono::steady_clock::now() + timeout)
    {
    }
    bool expired() const { return !infinite_ && std::chrono::steady_clock::now() >= end_; }
    // What is left, never negative; kInfinite for an unlimited deadline.
    Milliseconds remaining() const;

private:
    bool infinite_;
    SteadyTime end_;
};

} // namespace vemo::platform
