// The direct road against the simulated phone on a pseudo-terminal, opened
// by its "COMn" number through the port map as a program opens it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/core/CSarnCommManager.h"
#include "client/core/CSarnEventDispatcher.h"
#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "client/core/tests/log_lines.h"
#include "client/core/tests/scripted_phone.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/tick.h"
#include "sim/async_packets.h"
#include "sim/hdlc_encoder.h"
#include "sim/simulated_phone.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Milliseconds = std::chrono::milliseconds;
using vemo::sim::Fault;
using vemo::sim::FaultKind;
using vemo::sim::FaultRule;
using vemo::sim::PhoneMode;

class TransportE2eTest : public vemo::platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        vemo::sim::SimulatedPhoneOptions options;
        options.control = false;
        options.config.rebootTime = 50ms;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone = std::move(*started);

        listener.SetDataLogHandler(&log.log);
        listener.SetLoggingEnabled(true);
        ASSERT_TRUE(dispatcher.AddListener(&listener));
        manager.SetDispatcher(&dispatcher);
        manager.SetListener(&listener);
        manager.SetLogHandler(&log.log);
        ASSERT_TRUE(manager.Open(phone->portNumber())) << phone->portName();
    }
    void TearDown() override
    {
        manager.Close();
        dispatcher.Stop();
        phone.reset();
        RegistryFixture::TearDown();
    }

    vemo::sim::PhoneEngine& engine() { return phone->engine(); }
    void arm(FaultKind kind, Bytes match = {}, Milliseconds delay = 0ms)
    {
        FaultRule rule;
        rule.fault.kind = kind;
        rule.fault.delay = delay;
        rule.match = std::move(match);
        engine().armFault(rule);
    }
    bool exchange(const Bytes& request, Bytes& reply, DWORD timeoutMs = 2000,
        int expected = CSarnCommManager::kRequestCode)
    {
        reply.assign(4096, 0);
        unsigned short size = 4096;
        const bool ok = manager.SendSync(request.data(), static_cast<int>(request.size()), &size, reply.data(),
            timeoutMs, 0, expected);
        reply.resize(ok ? size : 0);
        return ok;
    }
    static void waitForCount(CSarnMessageQueue& queue, unsigned count)
    {
        const vemo::platform::Deadline deadline(10s);
        while (queue.count() < count && !deadline.expired()) {
            queue.waitForMessage(10ms);
        }
        ASSERT_GE(queue.count(), count);
    }

    std::unique_ptr<vemo::sim::SimulatedPhone> phone;
    LogLines log;
    CSarnMessageQueue asyncQueue;
    CSarnMessageQueue syncQueue;
    CSarnEventListener listener{&asyncQueue, &syncQueue};
    CSarnEventDispatcher dispatcher;
    CSarnCommManager manager;
};

const Bytes kLoopback = {0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const Bytes kVersion = {0x00};

// CPU time this process has used so far, every thread counted.
Milliseconds processCpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return Milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000); };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A phone that unplugs mid-request (as a real one does at every reset): the
// waiting request fails at once instead of at its time-out, later requests
// fail without waiting, and no thread spins on the hung-up descriptor.
TEST_F(TransportE2eTest, PhoneThatGoesAwayFailsTheWaitingAndLaterRequestsAtOnce)
{
    Bytes reply;
    ASSERT_TRUE(exchange(kLoopback, reply));
    arm(FaultKind::Disconnect, kVersion);
    const Milliseconds cpuBefore = processCpuTime();
    const vemo::platform::Stopwatch waiting;
    EXPECT_FALSE(exchange(kVersion, reply, 20000));
    EXPECT_LT(waiting.elapsed(), 10s) << "the request waited for its time-out";
    EXPECT_LT(processCpuTime() - cpuBefore, 2s) << "a thread spun on the lost device";
    const std::string gone = phone->portName() + ": the phone went away";
    EXPECT_TRUE(log.has(LOG_ERR, gone));

    const vemo::platform::Stopwatch later;
    EXPECT_FALSE(exchange(kLoopback, reply, 20000));
    EXPECT_FALSE(manager.SendASync(kLoopback.data(), static_cast<int>(kLoopback.size()), 20000, false));
    EXPECT_LT(later.elapsed(), 10s);
    EXPECT_EQ(log.starting(LOG_ERR, gone).size(), 3u);
}

TEST_F(TransportE2eTest, StaleReplyIsDroppedAndTheMatchingOneTaken)
{
    Bytes reply;
    ASSERT_TRUE(exchange(kLoopback, reply));
    EXPECT_EQ(reply, kLoopback);
    // Before the version reply the phone writes the loopback reply again.
    arm(FaultKind::Stale);
    ASSERT_TRUE(exchange(kVersion, reply));
    EXPECT_EQ(reply.size(), 55u);
    EXPECT_EQ(reply[0], 0x00);
    EXPECT_EQ(log.starting(LOG_IO, "REC \t7B 00 01 02 03 04 05 06 07 08 09 ").size(), 1u);
}

TEST_F(TransportE2eTest, SplitAndMergedFramesAreTakenWhole)
{
    arm(FaultKind::Split, {0x7B});
    Bytes reply;
    ASSERT_TRUE(exchange(kLoopback, reply));
    EXPECT_EQ(reply, kLoopback);
    EXPECT_GE(log.starting(LOG_IO, "THREAD READ").size(), 2u);

    // A log packet and the reply in one write: both arrive, each in its queue.
    arm(FaultKind::Merge, {0x7B});
    ASSERT_TRUE(exchange(kLoopback, reply));
    EXPECT_EQ(reply, kLoopback);
    waitForCount(asyncQueue, 1);
    ResponseMessage message;
    ASSERT_TRUE(asyncQueue.pop(&message));
    EXPECT_EQ(message.aData[0], 0x10);
}

TEST_F(TransportE2eTest, BadCrcDropsTheReplyWhileAnAsynchronousLogIsKept)
{
    arm(FaultKind::CorruptCrc, {0x7B});
    // The phone's log packet comes with a spoilt CRC as well.
    engine().emitRaw(ScriptedPhone::badFrame(vemo::sim::makeFtmLogPacket(4101, Bytes{1, 1, 9})));
    Bytes reply;
    EXPECT_FALSE(exchange(kLoopback, reply, 300));
    EXPECT_EQ(log.starting(LOG_IO, "ERROR SYNC REC (13 bytes): 7B 00 01").size(), 1u);
    EXPECT_TRUE(log.has(LOG_ERR, "Error. Read failed."));
    waitForCount(asyncQueue, 1);
    GSM_BER_State gsm;
    listener.FTM_GSM_BER_GetStatus(&gsm);
    EXPECT_EQ(gsm.bSCCH_Found, 1);
    EXPECT_EQ(std::uint32_t{gsm.iSchData}, 9u);
    // The next exchange is clean.
    ASSERT_TRUE(exchange(kLoopback, reply));
}

TEST_F(TransportE2eTest, FlushDropsTheFirstHalfOfASplitReply)
{
    // The second half comes long after the first.
    arm(FaultKind::Split, {0x7B}, 200ms);
    std::thread flusher([this] {
        const vemo::platform::Deadline deadline(5s);
        while (log.starting(LOG_IO, "THREAD READ").empty() && !deadline.expired()) {
            std::this_thread::yield();
        }
        manager.RequestFlush();
    });
    Bytes reply;
    EXPECT_FALSE(exchange(kLoopback, reply, 500));
    flusher.join();
    EXPECT_EQ(log.starting(LOG_IO, "ERROR SYNC REC").size(), 1u);
    ASSERT_TRUE(exchange(kLoopback, reply));
    EXPECT_EQ(reply, kLoopback);
}

TEST_F(TransportE2eTest, The4097thQueuedMessageDropsTheOldest)
{
    listener.SetDataLogHandler(nullptr);
    manager.SetLogHandler(nullptr);
    // One write of 4097 log frames. (Emitted one by one, each emission wakes
    // the phone's writer, and a wake-up that meets a full terminal cuts the
    // frame being written.)
    Bytes logs;
    for (unsigned i = 0; i < 4097; ++i) {
        const Bytes frame = vemo::sim::encodeFrame(
            vemo::sim::makeLogPacket(0x1FFF, Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)}));
        logs.insert(logs.end(), frame.begin(), frame.end());
    }
    engine().emitRaw(logs);
    // The loopback's reply comes after every log on the wire and through the
    // dispatcher, so once it is here all 4097 have been queued.
    Bytes reply;
    ASSERT_TRUE(exchange(kLoopback, reply, 10000));
    EXPECT_EQ(asyncQueue.count(), 4096u);
    ResponseMessage message;
    ASSERT_TRUE(asyncQueue.pop(&message));
    EXPECT_EQ(message.aData[16] | message.aData[17] << 8, 1); // log 0 went
}

TEST_F(TransportE2eTest, DownloadModeHelloIsAnsweredWithCodeTwo)
{
    engine().setMode(PhoneMode::Download);
    const Bytes hello = {0x01, 'Q', 'C', 'O', 'M', ' ', 'f', 'a', 's', 't'};
    Bytes reply;
    EXPECT_FALSE(exchange(hello, reply, 300));
    ASSERT_TRUE(exchange(hello, reply, 2000, 0x02));
    EXPECT_EQ(reply[0], 0x02);
}

TEST_F(TransportE2eTest, MessageLevelReplyAndDebugMessages)
{
    vemo::sim::ScriptedReply level;
    level.match = {0x1F};
    level.replies = {Bytes{0x1F, 0x00, 0x02}};
    engine().script(level);
    Bytes reply;
    ASSERT_TRUE(exchange({0x1F, 0x02, 0x00}, reply));
    EXPECT_EQ(reply, (Bytes{0x1F, 0x00, 0x02}));

    vemo::sim::ExtendedMessage debug;
    debug.line = 77;
    debug.subsystem = 5;
    debug.subsystemMask = 2;
    debug.arguments = {3, 0x7FFF0000};
    debug.format = "%s %n read %d";
    debug.file = "nv.c";
    engine().emit(vemo::sim::makeExtendedMessage(debug));
    waitForCount(asyncQueue, 1);
    EXPECT_TRUE(log.has(LOG_ASYNC, "Debug Msg: 5.2 - nv.c-77\t%s %n read 0"));
}

TEST_F(TransportE2eTest, DataPhoneIsSwitchedToDiagnosticMode)
{
    engine().setMode(PhoneMode::Data);
    Bytes reply;
    EXPECT_FALSE(exchange(kLoopback, reply, 200));
    ASSERT_TRUE(manager.SwitchToDiag(4));
    ASSERT_TRUE(exchange(kLoopback, reply));
    EXPECT_EQ(reply, kLoopback);
}

} // namespace
