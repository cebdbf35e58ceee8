/*
 * Reads and waits on time: GetTickCount truncates steady_clock to 32 bits of milliseconds, Sleep
 * maps 0 and INFINITE to a yield and a sleep without end, and Deadline::remaining turns a steady
 * end point into a wait length.
 */
#include "platform/tick.h"

#include <time.h>

#include <thread>

DWORD GetTickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the tick wraps; tickElapsed's unsigned subtraction
    // absorbs one wrap.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // Never returns.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace vemo::platform {

SteadyTime coarseNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

Milliseconds Deadline::remaining() const
{
    if (infinite_) {
        return kInfinite;
    }
    const auto left = end_ - std::chrono::steady_clock::now();
    if (left <= SteadyTime::duration::zero()) {
        return Milliseconds(0);
    }
    // Round up so that a wait for what remains never ends early.
    return std::chrono::ceil<Milliseconds>(left);
}

} // namespace vemo::platform
