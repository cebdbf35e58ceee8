/*
 * Keeps the process-wide scale in a function-local atomic, first read from VEMO_TIME_SCALE, and
 * applies it to waits.
 */
#include "platform/time_scale.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace vemo::platform {

namespace {

double scaleFromEnvironment()
{
    const char* text = std::getenv("VEMO_TIME_SCALE");
    if (!text || !*text) {
        return 1.0;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Text with no number or trailing characters ("0.5s"), zero, negatives, NaN (the !(value >
    // 0.0) form catches it) and values above 1 all fall back to 1.
    if (end == text || *end != '\0' || !(value > 0.0) || value > 1.0) {
        return 1.0;
    }
    return value;
}

std::atomic<double>& currentScale()
{
    // Initialised once, thread-safely, by whichever function here is called first.
    static std::atomic<double> scale{scaleFromEnvironment()};
    return scale;
}

} // namespace

double timeScale()
{
    return currentScale().load(std::memory_order_relaxed);
}

void setTimeScale(double scale)
{
    if (scale > 0.0 && scale <= 1.0) {
        currentScale().store(scale, std::memory_order_relaxed);
    }
}

Milliseconds scaled(Milliseconds wait)
{
    if (wait == kInfinite || wait.count() <= 0) {
        return wait;
    }
    // Rounded up, never to zero: 250 ms at 0.01 is 2.5, so 3 ms; 10 ms at 0.01 is 0.1, so 1 ms.
    const double value = std::ceil(static_cast<double>(wait.count()) * timeScale());
    return Milliseconds(std::max<long long>(1, static_cast<long long>(value)));
}

DWORD scaledMs(DWORD milliseconds)
{
    // INFINITE is passed on untouched before it is turned into a count.
    if (milliseconds == INFINITE) {
        return INFINITE;
    }
    return static_cast<DWORD>(scaled(Milliseconds(milliseconds)).count());
}

} // namespace vemo::platform
