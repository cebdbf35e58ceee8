#include <gtest/gtest.h>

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

} // namespace
} // namespace vemo::platform
