/*
 * Tests tick arithmetic, the stopwatch, deadlines, and the process-wide time scale. The tick
 * difference is computed on unsigned 32-bit counts so it survives a wrap, and the time scale
 * shortens waits while keeping zero and INFINITE as they are.
 */
#include <gtest/gtest.h>

#include "platform/tick.h"
#include "platform/time_scale.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

TEST(TickTest, ElapsedIsCorrectAcrossTheWrap)
{
    // Unsigned subtraction wraps: 0x10 - 0xFFFFFFF0 gives 0x20 when taken modulo 2^32.
    EXPECT_EQ(tickElapsed(0xFFFFFFF0u, 0x00000010u), 0x20u);
    EXPECT_EQ(tickElapsed(100u, 250u), 150u);
}

TEST(TickTest, TickAdvancesWithSleep)
{
    const DWORD start = GetTickCount();
    Stopwatch watch;
    Sleep(5);
    EXPECT_GE(watch.elapsed(), 5ms);
    EXPECT_GE(tickElapsed(start, GetTickCount()), 4u);
}

TEST(DeadlineTest, RemainingShrinksToZeroAndInfiniteNeverExpires)
{
    Deadline soon(0ms);
    EXPECT_TRUE(soon.expired());
    // A deadline of 0 ms is already expired, and its remaining time is 0 rather than negative.
    EXPECT_EQ(soon.remaining(), 0ms);
    Deadline later(10000ms);
    EXPECT_FALSE(later.expired());
    EXPECT_GT(later.remaining(), 9000ms);
    Deadline never(kInfinite);
    EXPECT_FALSE(never.expired());
    // kInfinite never expires and always reports kInfinite as remaining.
    EXPECT_EQ(never.remaining(), kInfinite);
}

TEST(TimeScaleTest, ScalesLongWaitsAndKeepsSpecialValues)
{
    const double saved = timeScale();
    setTimeScale(0.01);
    // 5000 ms scaled by 0.01 is 50 ms.
    EXPECT_EQ(scaled(5000ms), 50ms);
    // 10 ms × 0.01 is 0.1 ms, which is raised to 1 ms so a real wait never turns into a zero wait.
    EXPECT_EQ(scaled(10ms), 1ms); // never rounded down to no wait
    EXPECT_EQ(scaled(0ms), 0ms);
    EXPECT_EQ(scaledMs(INFINITE), INFINITE);
    setTimeScale(7.0); // out of range: ignored
    // The rejected 7.0 leaves the scale at 0.01.
    EXPECT_DOUBLE_EQ(timeScale(), 0.01);
    // Restores the scale so later tests run at their usual speed.
    setTimeScale(saved);
}

} // namespace
} // namespace vemo::platform
