/*
 * Runs SerialDevice against a pseudo-terminal pair: the fixture opens the slave side through
 * SerialDevice, and the pty's master plays the far end. The tests check that data crosses
 * unchanged, reads and waits time out or return as promised, a second open is refused, and line
 * settings, purges and cancellation behave. They also check what each end sees when the other
 * closes, and how opening a missing path or a plain file fails.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/serial/pseudo_terminal.h"
#include "platform/serial/serial_device.h"
#include "platform/tick.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

// A pty pair with the port side opened the way the port code opens it.
struct PortOnPty : ::testing::Test {
    void SetUp() override
    {
        auto opened = PseudoTerminal::open();
        ASSERT_TRUE(opened) << opened.error().message();
        // The pty sits in an optional so a test can destroy it early with reset().
        pty.emplace(std::move(opened.value()));
        auto status = port.open(pty->slavePath());
        ASSERT_TRUE(status) << status.error().message();
    }

    // Reads from `device` until `count` bytes came or a second passed.
    static std::vector<std::uint8_t> readExactly(SerialDevice& device, std::size_t count)
    {
        std::vector<std::uint8_t> bytes(count);
        std::size_t got = 0;
        // One deadline bounds the whole loop; each read gets only the time remaining, so the total
        // wait is about a second, not a second per call.
        const Deadline deadline(1000ms);
        while (got < count && !deadline.expired()) {
            const IoResult result = device.read(std::span(bytes).subspan(got), deadline.remaining());
            // A timeout with some bytes still counts; any other status, such as DeviceLost, ends
            // the loop with a short result.
            if (result.status != IoStatus::Ok && result.status != IoStatus::Timeout) {
                break;
            }
            got += result.count;
        }
        // Trimming to what arrived makes missing bytes show as a size mismatch against the
        // expected vector.
        bytes.resize(got);
        return bytes;
    }

    std::optional<PseudoTerminal> pty;
    SerialDevice port;
};

TEST_F(PortOnPty, EveryByteValueCrossesUnchangedInBothDirections)
{
    std::vector<std::uint8_t> all(256);
    // Values 0 to 255 include every control character, so any byte the terminal layer translated
    // or dropped would show as a mismatch.
    std::iota(all.begin(), all.end(), 0);
    ASSERT_EQ(port.writeAll(all, 1000ms).count, 256u);
    EXPECT_EQ(readExactly(pty->master(), 256), all);
    ASSERT_EQ(pty->master().writeAll(all, 1000ms).count, 256u);
    EXPECT_EQ(readExactly(port, 256), all);
}

TEST_F(PortOnPty, ReadWithNothingBufferedReturnsAtOnceAndWaitTimesOut)
{
    std::uint8_t buffer[16];
    // Without a timeout, read returns Ok with 0 bytes at once instead of blocking.
    const IoResult result = port.read(buffer);
    EXPECT_EQ(result.status, IoStatus::Ok);
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(port.waitReadable(20ms), IoStatus::Timeout);
}

TEST_F(PortOnPty, BlockReadTakesEverythingBufferedInOneCall)
{
    // 3000 bytes fit the 4096-byte buffer used below.
    std::vector<std::uint8_t> sent(3000, 0x55);
    ASSERT_EQ(pty->master().writeAll(sent, 1000ms).count, sent.size());
    ASSERT_EQ(port.waitReadable(1000ms), IoStatus::Ok);
    // The pty moves data in chunks; wait until all of it is queued.
    const Deadline deadline(1000ms);
    while (port.inputQueue().value() < sent.size() && !deadline.expired()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(port.inputQueue().value(), sent.size());
    std::vector<std::uint8_t> buffer(4096);
    // One read must return all 3000 queued bytes, not just the first chunk.
    EXPECT_EQ(port.read(buffer).count, sent.size());
}

TEST_F(PortOnPty, SecondOpenIsRefusedNamingTheHolderUntilTheFirstCloses)
{
    SerialDevice second;
    // The port from SetUp still holds the slave, so this open gets EBUSY, and its context names
    // the holder, here this very process's pid.
    const Status refused = second.open(pty->slavePath());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EBUSY);
    EXPECT_NE(refused.error().context.find("process " + std::to_string(::getpid())), std::string::npos)
        << refused.error().context;
    EXPECT_FALSE(second.isOpen());
    port.close();
    EXPECT_TRUE(second.open(pty->slavePath()));
}

TEST_F(PortOnPty, StandardAndOddBaudRatesAreTakenAndReadBack)
{
    // Includes non-standard rates such as 250000 and 3000000, each of which must read back
    // exactly.
    for (std::uint32_t rate : {19200u, 115200u, 250000u, 921600u, 3000000u}) {
        ASSERT_TRUE(port.setBaudRate(rate)) << rate;
        EXPECT_EQ(port.baudRate().value(), rate);
    }
    LineSettings settings;
    settings.baudRate = 38400;
    settings.stopBits = StopBits::Two;
    ASSERT_TRUE(port.configure(settings));
    // A pseudo-terminal forces 8 bits without parity; rate and stop bits stay.
    const LineSettings back = port.settings().value();
    EXPECT_EQ(back.baudRate, 38400u);
    EXPECT_EQ(back.stopBits, StopBits::Two);
}

TEST_F(PortOnPty, ModemLinesOnAPseudoTerminalReportFailure)
{
    // A pseudo-terminal has no modem control lines, so both calls fail, with a nonzero error code.
    const Status dtr = port.setDtr(true);
    const Status rts = port.setRts(false);
    EXPECT_FALSE(dtr);
    EXPECT_FALSE(rts);
    EXPECT_NE(dtr.error().code, 0);
}

TEST_F(PortOnPty, PurgeOfTheInputSideDropsWhatIsBuffered)
{
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(pty->master().write(bytes).count, 5u);
    // Asking for zero bytes returns an empty result without reading anything.
    ASSERT_EQ(readExactly(port, 0).size(), 0u);
    const Deadline deadline(1000ms);
    while (port.inputQueue().value() < 5 && !deadline.expired()) {
        std::this_thread::yield();
    }
    ASSERT_EQ(port.inputQueue().value(), 5u);
    ASSERT_TRUE(port.purge(Direction::Input));
    EXPECT_EQ(port.inputQueue().value(), 0u);
    // On the output side only a successful query is required; the purge of both directions must
    // also succeed.
    EXPECT_TRUE(port.outputQueue());
    EXPECT_TRUE(port.purge(Direction::Both));
}

TEST_F(PortOnPty, WaitIsCancelledFromAnotherThreadAndStaysCancelledUntilReset)
{
    // The wait blocks with no time limit on another thread; the 20 ms check confirms it has not
    // returned before cancel.
    auto waiting = std::async(std::launch::async, [&] { return port.waitReadable(kInfinite); });
    ASSERT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
    port.cancel();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), IoStatus::Cancelled);
    // Cancellation stays set: even a zero-length wait reports Cancelled until resetCancel, after
    // which the empty line gives Timeout.
    EXPECT_EQ(port.waitReadable(0ms), IoStatus::Cancelled);
    port.resetCancel();
    EXPECT_EQ(port.waitReadable(0ms), IoStatus::Timeout);
}

TEST_F(PortOnPty, ClosingThePhoneEndIsADeviceLossForThePort)
{
    // Destroying the PseudoTerminal closes the master; the port's read must report DeviceLost
    // within its timeout, not Timeout.
    pty.reset();
    std::uint8_t buffer[8];
    const IoResult result = port.read(buffer, 1000ms);
    EXPECT_EQ(result.status, IoStatus::DeviceLost);
}

TEST_F(PortOnPty, ClosingThePortIsADeviceLossForThePhoneEnd)
{
    // releaseSlave is called before the port closes; the master's read must then report DeviceLost
    // rather than time out.
    pty->releaseSlave();
    port.close();
    std::uint8_t buffer[8];
    EXPECT_EQ(pty->master().read(buffer, 1000ms).status, IoStatus::DeviceLost);
}

TEST(SerialDeviceTest, MissingDevicesAndOrdinaryFilesAreRefused)
{
    SerialDevice device;
    const Status missing = device.open("/dev/vemo-no-such-port");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    // An ordinary file this user may open for writing (one in /proc is
    // writable for root only).
    char file[] = "/tmp/vemo-not-a-tty-XXXXXX";
    // mkstemp replaces the XXXXXX part with a unique name and opens the file. Its descriptor is
    // closed at once and the file removed right after the attempt, so the ENOTTY refusal comes
    // only from it not being a terminal.
    const int made = ::mkstemp(file);
    ASSERT_GE(made, 0);
    ::close(made);
    const Status notTty = device.open(file);
    ::unlink(file);
    ASSERT_FALSE(notTty);
    EXPECT_EQ(notTty.error().code, ENOTTY);
    EXPECT_FALSE(device.isOpen());
    std::uint8_t buffer[4];
    // After a failed open the device holds no descriptor; both directions fail with EBADF, a
    // context naming the direction, and a count of 0.
    EXPECT_EQ(device.read(buffer).status, IoStatus::Failed);
    // Neither direction touches a descriptor it does not hold.
    const IoResult read = device.read(buffer);
    const IoResult write = device.write(buffer);
    EXPECT_EQ(read.error.code, EBADF);
    EXPECT_EQ(read.error.context, "read of a closed device");
    EXPECT_EQ(write.status, IoStatus::Failed);
    EXPECT_EQ(write.count, 0u);
    EXPECT_EQ(write.error.code, EBADF);
    EXPECT_EQ(write.error.context, "write to a closed device");
}

} // namespace
} // namespace vemo::platform
