/*
 * Tests the serial port, its AHDLC framing and the switch to diagnostic mode, with a
 * pseudo-terminal's master end standing in for the phone. PortTest opens the slave end through
 * RecordingPort and puts CProtAHDLC on top of it, and both log into LogLines so a test can check
 * trace text. FakePhone runs a thread on the master end that records every byte and counts the
 * AT$ZRDMG commands. When asked, it also answers them. Separate tests cover opening by number
 * through the registry fixture's port map, mapping errno values to error codes and names,
 * cancelling a wait, and a port locked by another process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/CProtAHDLC.h"
#include "client/core/CSerialPort.h"
#include "client/core/DataLogFileHandler.h"
#include "client/core/device_presence.h"
#include "ahdlc/ahdlc.h"
#include "client/core/tests/log_lines.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/port_map.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/serial/serial_errors.h"
#include "platform/tick.h"

namespace {

using namespace std::chrono_literals;
using vemo::platform::PseudoTerminal;
using Bytes = std::vector<std::uint8_t>;

// The phone's end of the line: collects what arrives and, when asked,
// answers the switch to diagnostic mode with "OK".
class FakePhone {
public:
    // The thread starts last in the initializer list, because thread_ is declared after line_,
    // answers_, mutex_, received_ and commands_. Everything run() touches is therefore already
    // built.
    FakePhone(vemo::platform::SerialDevice& line, bool answers)
        : line_(line)
        , answers_(answers)
        , thread_([this] { run(); })
    {
    }
    // join() only returns once the blocking read in run() ends. run() leaves its loop on any read
    // status other than Ok or Timeout.
    ~FakePhone()
    {
        line_.cancel();
        thread_.join();
    }
    Bytes received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // commands_ is atomic because run() increments it on the phone thread while the test thread
    // reads it.
    int commands() const { return commands_; }
    // Waits until `count` bytes arrived, at most a second.
    Bytes waitFor(std::size_t count)
    {
        // This polls under the lock and yields between checks. On timeout it returns whatever has
        // arrived, so a short result fails the caller's comparison instead of hanging the test.
        const vemo::platform::Deadline deadline(1000ms);
        while (!deadline.expired()) {
            {
                std::lock_guard lock(mutex_);
                if (received_.size() >= count) {
                    return received_;
                }
            }
            std::this_thread::yield();
        }
        return received();
    }

private:
    void run()
    {
        // pending carries text across reads, so a command split over two reads is still found.
        std::string pending;
        std::uint8_t buffer[4096];
        for (;;) {
            const auto result = line_.read(buffer, vemo::platform::kInfinite);
            if (result.status != vemo::platform::IoStatus::Ok && result.status != vemo::platform::IoStatus::Timeout) {
                return;
            }
            {
                std::lock_guard lock(mutex_);
                // The raw bytes are recorded before the command search, so received() includes the
                // command text itself.
                received_.insert(received_.end(), buffer, buffer + result.count);
            }
            pending.append(reinterpret_cast<char*>(buffer), result.count);
            for (std::size_t at; (at = pending.find("AT$ZRDMG\r")) != std::string::npos;) {
                // The erase removes everything up to and including the 9-byte command, so each
                // occurrence is counted once.
                pending.erase(0, at + 9);
                ++commands_;
                if (answers_) {
                    // The reply echoes the command and then adds OK, which is the text Data2DM
                    // waits for.
                    const std::string answer = "AT$ZRDMG\r\r\nOK\r\n";
                    (void)line_.writeAll(std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()),
                        1000ms);
                }
            }
        }
    }

    vemo::platform::SerialDevice& line_;
    const bool answers_;
    std::mutex mutex_;
    Bytes received_;
    std::atomic<int> commands_{0};
    std::thread thread_;
};

// A port that remembers every rate it was set to.
class RecordingPort : public CSerialPort {
public:
    // Every requested rate is recorded before it is passed on, whether or not the base call
    // succeeds. Tests can then compare the exact sequence the framing asked for.
    bool SetBaudRate(int rate) override
    {
        rates.push_back(rate);
        return CSerialPort::SetBaudRate(rate);
    }
    std::vector<int> rates;
};

struct PortTest : ::testing::Test {
    // The log handler is set before OpenDevice so the open's own trace lines are captured too.
    void SetUp() override
    {
        auto opened = PseudoTerminal::open();
        ASSERT_TRUE(opened) << opened.error().message();
        pty.emplace(std::move(opened.value()));
        port.SetLogHandler(&logLines.log);
        ASSERT_TRUE(port.OpenDevice(pty->slavePath())) << port.Device().GetErrorText();
        framing.SetPort(&port);
        framing.SetLogHandler(&logLines.log);
    }

    // optional, because a PseudoTerminal only comes out of open(), which can fail. Members are
    // destroyed in reverse order: framing, then port, then pty.
    std::optional<PseudoTerminal> pty;
    LogLines logLines;
    RecordingPort port;
    CProtAHDLC framing;
};

TEST_F(PortTest, OpensAt115200AndAHeldPortFailsTheOpenAsInUse)
{
    int rate = 0;
    EXPECT_TRUE(port.GetBaudRate(&rate));
    EXPECT_EQ(rate, 115200);
    EXPECT_EQ(port.IsOpen(), 1);
    EXPECT_EQ(port.Device().GetErrorCode(), 0);

    // A second open of a port that is already held must fail without disturbing the first.
    CSerialPort second;
    second.SetLogHandler(&logLines.log);
    EXPECT_FALSE(second.OpenDevice(pty->slavePath()));
    EXPECT_EQ(second.IsOpen(), 0);
    // The open fails as a whole; its cause is kept as the mapped error.
    EXPECT_EQ(second.Device().GetErrorCode(), -194);
    EXPECT_STREQ(CSerialDevice::GetErrorName(second.Device().GetErrorCode()),
        "Failed trying to OPEN the communications port.");
    EXPECT_EQ(second.Device().GetLastMappedError(), -197);
    EXPECT_STREQ(CSerialDevice::GetErrorName(second.Device().GetLastMappedError()), "Port is already in use");
    EXPECT_NE(second.Device().GetErrorText().find("held by process"), std::string::npos);

    // Closing the first port frees the device, so the same second object can now open it.
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_TRUE(second.OpenDevice(pty->slavePath()));
}

TEST_F(PortTest, PortNumbersOutsideOneToHundredFailAtOnce)
{
    CSerialPort other;
    // 0, 101 and -1 are rejected by range alone, with -198, before any device is tried.
    for (int number : {0, 101, -1}) {
        EXPECT_FALSE(other.Open(number)) << number;
        EXPECT_EQ(other.IsOpen(), 0);
        EXPECT_EQ(other.Device().GetErrorCode(), -198);
    }
}

// Port numbers go through the port map, as the simulated phone registers
// its pseudo-terminal.
using PortMapOpenTest = vemo::platform::RegistryFixture;

TEST_F(PortMapOpenTest, PortNumberOpensTheDeviceTheMapLinksToIt)
{
    auto pty = PseudoTerminal::open();
    ASSERT_TRUE(pty);
    // registerDevice returns the number the map assigned, which here is the one requested.
    ASSERT_EQ(vemo::platform::PortMap::registerDevice(pty->slavePath(), 100).value(), 100);
    CSerialPort port;
    ASSERT_TRUE(port.Open(100)) << port.Device().GetErrorText();
    EXPECT_EQ(port.Device().GetPortNumber(), 100);
    EXPECT_EQ(port.Device().GetDevicePath(), pty->slavePath());

    CSerialPort second;
    EXPECT_FALSE(second.Open(100));
    EXPECT_EQ(second.Device().GetErrorCode(), -194);
    EXPECT_EQ(second.Device().GetLastMappedError(), -197);

    // 77 was never registered, so the open fails as a whole (-194).
    CSerialPort unmapped;
    EXPECT_FALSE(unmapped.Open(77));
    EXPECT_EQ(unmapped.Device().GetErrorCode(), -194);
}

// Why a port's device is not there, in the platform's words: the map's
// refusal, or what the file system says of the device the map links.
TEST_F(PortMapOpenTest, AMissingDeviceIsExplainedByTheMapOrTheFileSystem)
{
    auto pty = PseudoTerminal::open();
    ASSERT_TRUE(pty);
    // This path is registered under 99 but never created, which separates the map's refusal from
    // the file system's.
    const std::string vanished = (root_ / "vanished-device").string();
    ASSERT_EQ(vemo::platform::PortMap::registerDevice(pty->slavePath(), 100).value(), 100);
    ASSERT_EQ(vemo::platform::PortMap::registerDevice(vanished, 99).value(), 99);
    const struct {
        const char* port;
        std::string reason;
    } cases[] = {
        {"COM100", ""},
        {"COM99", vanished + ": No such file or directory"},
        {"COM77", "COM77 is not in the serial device map: No such file or directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vemo::client::missingDeviceReason(c.port), c.reason) << c.port;
    }
}

TEST_F(PortTest, MissingDeviceIsPortNotFound)
{
    CSerialPort missing;
    EXPECT_FALSE(missing.OpenDevice("/dev/vemo-no-such-port"));
    EXPECT_EQ(missing.Device().GetErrorCode(), -194);
    EXPECT_EQ(missing.Device().GetLastMappedError(), -198);
}

// Several errno values collapse to one code: EACCES, EPERM, EIO and ENOTTY all give -200. ENOENT,
// ENODEV and ENXIO all give -198.
TEST(SerialDeviceErrorTest, Win32ErrorsFromErrnoMapToTheSystemsCodes)
{
    struct Case {
        int errnoValue;
        int code;
    } cases[] = {
        {0, 0},
        {ENOENT, -198},
        {ENODEV, -198},
        {ENXIO, -198},
        {EBUSY, -197},
        {ENOMEM, -195},
        {EACCES, -200},
        {EPERM, -200},
        {EIO, -200},
        {ENOTTY, -200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSerialDevice::MapError(vemo::platform::win32ErrorFromErrno(c.errnoValue)), c.code) << c.errnoValue;
    }
    // Two raw codes are also mapped directly, without going through errno.
    EXPECT_EQ(CSerialDevice::MapError(1118), -198);
    EXPECT_EQ(CSerialDevice::MapError(14), -195);
    // -196, -200 and 7 have no name of their own and fall to "Undefined Error".
    const int codes[] = {0, -191, -192, -193, -194, -195, -197, -198, -200, -196, 7};
    const char* names[] = {"Connection is OK", "Failed to Setup a Connection.", "Timeout Setup Failed",
        "Failed when setting up COMM parameters.", "Failed trying to OPEN the communications port.",
        "Not Enough Memory", "Port is already in use", "Port was not found", "Undefined Error", "Undefined Error",
        "Undefined Error"};
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_STREQ(CSerialDevice::GetErrorName(codes[i]), names[i]);
    }
}

TEST_F(PortTest, SendOf2500BytesArrivesWholeWithItsTraceLines)
{
    FakePhone phone(pty->master(), false);
    // Byte i is i*7 truncated to 8 bits; for example, 37*7 = 259 becomes 3. Because 7 is odd, the
    // pattern only repeats every 256 bytes, so a dropped or reordered run breaks the comparison.
    Bytes bytes(2500);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_EQ(port.Send(bytes.data(), 2500), 2500);
    EXPECT_EQ(phone.waitFor(2500), bytes);
    EXPECT_TRUE(logLines.has(LOG_FN_DEV, "    CSerialPort::Send(nbyte=2500)"));
    EXPECT_TRUE(logLines.has(LOG_RET_DEV, "    CSerialPort::Send(bytes_sent=2500) ... OK"));
}

TEST_F(PortTest, ReceiveWithNothingBufferedReturnsZeroAtOnce)
{
    unsigned char buffer[64];
    const vemo::platform::Stopwatch watch;
    // The call must not block when nothing is waiting; 100 ms allows for a slow machine.
    EXPECT_EQ(port.Receive(buffer, sizeof buffer), 0);
    EXPECT_LT(watch.elapsed(), 100ms);
    EXPECT_TRUE(logLines.has(LOG_RET_DEV, "    CSerialPort::Receive(wRec=0) ... OK"));

    // Three raw bytes with no flag still reach the framing layer as a 3-byte result once
    // WaitReceive reports data.
    const Bytes sent = {1, 2, 3};
    ASSERT_EQ(pty->master().write(sent).count, 3u);
    ASSERT_TRUE(port.WaitReceive(1000));
    int size = 16;
    unsigned char frame[16];
    EXPECT_TRUE(framing.Receive(frame, &size, 500));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(frame[2], 3);
    EXPECT_EQ(frame[3], 0xFF);
}

TEST_F(PortTest, ModemLinesOfAPseudoTerminalFailHonestly)
{
    // A pseudo-terminal has no modem lines, so both calls return -200 and log the device's error
    // text.
    EXPECT_EQ(port.SetDTR(true), -200);
    EXPECT_TRUE(logLines.has(LOG_ERR_DEV, "    CSerialPort::SetDTR(1) ... FAIL: " + port.Device().GetErrorText()));
    EXPECT_EQ(port.SetRTS(false), -200);
    EXPECT_TRUE(logLines.has(LOG_ERR_DEV, "    CSerialPort::SetRTS(0) ... FAIL: " + port.Device().GetErrorText()));
}

TEST_F(PortTest, BaudRateChangesAndMinusOneKeepsIt)
{
    // -1 leaves the current rate as it is, so 19200 stays and no error is recorded.
    EXPECT_TRUE(port.SetBaudRate(19200));
    EXPECT_TRUE(port.SetBaudRate(-1));
    int rate = 0;
    port.GetBaudRate(&rate);
    EXPECT_EQ(rate, 19200);
    EXPECT_EQ(port.Device().GetErrorCode(), 0);
}

TEST_F(PortTest, FrameOnTheWireIsStuffedWithCrcAndFlags)
{
    FakePhone phone(pty->master(), false);
    // 0x7E and 0x7D must be escaped. Each becomes 0x7D followed by the byte XOR 0x20, so 0x7E goes
    // to 0x7D 0x5E and 0x7D goes to 0x7D 0x5D. With the start flag and 0x00 first, that gives the
    // 7 bytes checked below; CRC and closing flag follow.
    const unsigned char packet[] = {0x00, 0x7E, 0x7D, 0x01};
    framing.SetStartFlag(true);
    EXPECT_TRUE(framing.Send(packet, 4, 100, false));
    Bytes expected(vemo::ahdlc::kMaxFrame);
    expected.resize(*vemo::ahdlc::encodeFrame(Bytes(packet, packet + 4), true, expected));
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 7), (Bytes{0x7E, 0x00, 0x7D, 0x5E, 0x7D, 0x5D, 0x01}));
    EXPECT_EQ(phone.waitFor(expected.size()), expected);
    EXPECT_TRUE(logLines.has(LOG_FN_AHDLC, "  CProtAHDLC::Send(iSize=4, iTimeout=100)"));
    EXPECT_TRUE(
        logLines.has(LOG_RET_AHDLC, "  CProtAHDLC::Send(_iALen=" + std::to_string(expected.size()) + ") ... OK"));
    // The return follows the earlier setting: true while the flag was still on from above, false
    // once it is already off.
    EXPECT_TRUE(framing.SetStartFlag(false));
    EXPECT_FALSE(framing.SetStartFlag(false));
}

TEST_F(PortTest, OversizedPacketsAreRefusedAndNothingIsWritten)
{
    FakePhone phone(pty->master(), false);
    // 4094 bytes are refused outright. 3000 bytes of 0x7E would double to 6000 after stuffing, and
    // they are refused too. The lone 0x7E from the flush is all the phone sees, which shows that
    // neither refused Send wrote a byte.
    const Bytes big(4094, 0x11);
    EXPECT_FALSE(framing.Send(big.data(), 4094, 100, false));
    EXPECT_TRUE(logLines.has(LOG_ERR_AHDLC, "  Error. String size exceeds maximum buffer size."));
    const Bytes stuffed(3000, 0x7E);
    EXPECT_FALSE(framing.Send(stuffed.data(), 3000, 100, false));
    EXPECT_TRUE(framing.FlushPhoneBuffer());
    EXPECT_EQ(phone.waitFor(1), Bytes{0x7E});
}

TEST_F(PortTest, Data2DMWithMask4SwitchesAfterOneCommandAndKeepsTheRate)
{
    FakePhone phone(pty->master(), true);
    const vemo::platform::Stopwatch watch;
    EXPECT_TRUE(framing.Data2DM(4));
    const auto took = watch.elapsed();
    // Even a prompt answer leaves the switch taking at least 50 ms.
    EXPECT_GE(took, 50ms);
    // One command, answered within its window. Only a machine too loaded to
    // let the phone answer within the window (the switch then took longer
    // than the window and the 50 ms start) has the command sent once more.
    EXPECT_GE(phone.commands(), 1);
    if (took < std::chrono::milliseconds(CProtAHDLC::kAnswerWindowMs) + 50ms) {
        EXPECT_EQ(phone.commands(), 1);
    }
    // Mask 4 selects only 115200. The rate is set for the switch and then restored to the earlier
    // rate, which was also 115200.
    EXPECT_EQ(port.rates, (std::vector<int>{115200, 115200}));
    EXPECT_TRUE(logLines.has(LOG_FN_AHDLC, "  CProtAHDLC::Data2DM(baudrate_mask=4)"));
}

TEST_F(PortTest, Data2DMWithMask5AgainstASilentPhoneTriesBothRatesTwice)
{
    FakePhone phone(pty->master(), false);
    port.SetBaudRate(38400);
    port.rates.clear();
    // Mask 5 has bits 0 and 2, meaning 19200 and 115200. Each rate gets two commands, 4 in all,
    // and the original 38400 is restored at the end.
    EXPECT_FALSE(framing.Data2DM(5));
    EXPECT_EQ(phone.commands(), 4);
    EXPECT_EQ(port.rates, (std::vector<int>{19200, 115200, 38400}));
    int rate = 0;
    port.GetBaudRate(&rate);
    EXPECT_EQ(rate, 38400);
}

TEST_F(PortTest, Data2DMWithoutAUsableRateBitDoesNothing)
{
    FakePhone phone(pty->master(), true);
    // None of these masks has bit 0 or bit 2, so no rate is set and no command is sent.
    for (int mask : {0, 2, 8, 0xF0}) {
        EXPECT_FALSE(framing.Data2DM(mask)) << mask;
    }
    EXPECT_TRUE(port.rates.empty());
    EXPECT_EQ(phone.commands(), 0);
}

// The receive thread keeps reading while the switch runs; the phone's "OK"
// must reach Data2DM and never the receive thread.
TEST_F(PortTest, Data2DMGetsTheAnswerWhileTheReceiveThreadReads)
{
    FakePhone phone(pty->master(), true);
    std::atomic<bool> stop{false};
    std::atomic<int> stolen{0};
    // The reader polls in 5 ms waits and counts any bytes it takes. Every byte of the five answers
    // must go to Data2DM instead, and each switch must need exactly one command.
    std::thread reader([&] {
        unsigned char buffer[4096];
        while (!stop) {
            if (port.WaitReceive(5)) {
                stolen += port.Receive(buffer, sizeof buffer);
            }
        }
    });
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(framing.Data2DM(4)) << round;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(stolen, 0);
    EXPECT_EQ(phone.commands(), 5);
}

TEST_F(PortTest, CancelWakesAWaitingReader)
{
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        // This wakes even if CancelWait runs before the wait begins, since the cancel stays in
        // effect until ResetCancel.
        port.WaitReceive(INFINITE);
        woke = true;
    });
    port.CancelWait();
    reader.join();
    EXPECT_TRUE(woke);
    // While the cancel stands, even a zero-length wait reports no data.
    EXPECT_FALSE(port.WaitReceive(0));
    port.ResetCancel();
}

// The port is held by another process (it has the port's lock) while this
// process keeps the other end open: the refusal names the lock's holder.
TEST_F(PortTest, APortHeldByAnotherProcessNamesThatProcess)
{
    // The fixture's own open is closed first, so the child can take the device's lock.
    EXPECT_TRUE(port.Close());
    // ready reports whether the child got the lock. release keeps the child alive, holding the
    // lock, until the parent has checked the refusal.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string path = pty->slavePath();
    // As the simulated phone does: this process keeps the node open too.
    const int kept = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Async-signal-safe calls only: the parent has threads.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // LOCK_NB makes a failed lock report 0 at once instead of blocking the child.
        const char locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        [[maybe_unused]] const ssize_t wrote = ::write(ready[1], &locked, 1);
        char ignored;
        [[maybe_unused]] const ssize_t got = ::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 1);
    CSerialPort second;
    EXPECT_FALSE(second.OpenDevice(path));
    const std::string text = second.Device().GetErrorText();
    // The text must name the child's pid followed by a space, so a longer pid that merely begins
    // with the same digits does not match.
    EXPECT_NE(text.find("held by process " + std::to_string(child) + " "), std::string::npos) << text;
    const char go = 1;
    EXPECT_EQ(::write(release[1], &go, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1], kept}) {
        ::close(fd);
    }
    // The lock ends when the child exits, so the same object can now open the port.
    EXPECT_TRUE(second.OpenDevice(path));
}

} // namespace
