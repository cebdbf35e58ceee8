#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/termination_signals.h"

namespace vemo::platform {
namespace {

TEST(TerminationSignalsTest, ReportsTheSignalOrAnInterruption)
{
    TerminationSignals signals;
    ASSERT_EQ(::raise(SIGTERM), 0); // blocked: it waits for wait()
    EXPECT_EQ(signals.wait(), SIGTERM);

    std::thread other([&] { signals.interrupt(); });
    EXPECT_EQ(signals.wait(), 0);
    other.join();
}

// A program ends its TerminationSignals as soon as wait() returns, while the
// thread that interrupted it may still be in interrupt().
TEST(TerminationSignalsTest, MayEndWhileItsInterrupterStillReturns)
{
    for (int round = 0; round < 20; ++round) {
        std::optional<TerminationSignals> signals(std::in_place);
        std::thread other([&] { signals->interrupt(); });
        EXPECT_EQ(signals->wait(), 0);
        signals.reset();
        other.join();
    }
}

} // namespace
} // namespace vemo::platform
