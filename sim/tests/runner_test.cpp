/*
 * Runs a simulated phone over one end of a local socket pair while the test drives the other end
 * with a WireClient, so requests, replies, emitted packets, faults and link loss all go over a
 * real byte stream. A second fixture adds a ControlServer on a socket file and speaks its line
 * protocol the way another process would: one command line goes out, and the answer is read up to
 * its closing OK or ERR line. Each fixture builds its phone in the constructor, and the control
 * fixture adds the server in SetUp, so the runner is already live when SetUp starts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/local_socket.h"
#include "sim/async_packets.h"
#include "sim/control_server.h"
#include "sim/phone_runner.h"
#include "sim/socket_link.h"
#include "sim/tests/wire_client.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;
using platform::IoStatus;
using platform::LocalSocket;
using testing::ClientRead;
using testing::WireClient;

// The client keeps only a reference, so the socket must outlive it. A read that merely times out
// is not reported as lost; only a lost device or a failed read sets `lost`, and that ends the
// client's wait loops early.
testing::WireClient clientOn(LocalSocket& socket)
{
    return WireClient(
        [&socket](std::span<std::uint8_t> buffer, Milliseconds timeout) {
            const auto io = socket.read(buffer, timeout);
            return ClientRead{io.count, io.status == IoStatus::DeviceLost || io.status == IoStatus::Failed};
        },
        [&socket](ByteView bytes) { return socket.writeAll(bytes, 5000ms).status == IoStatus::Ok; });
}

// A phone running on one end of a socket pair; the test holds the other.
class RunningPhoneTest : public ::testing::Test {
protected:
    // The engine is built from clock_, which is declared before it and so is constructed first.
    RunningPhoneTest()
        : engine_(PhoneConfig{}, NvStore::defaults(), clock_)
    {
        auto pair = LocalSocket::pair();
        EXPECT_TRUE(pair.ok());
        host_ = std::move(pair->first);
        link_ = std::make_unique<SocketLink>(std::move(pair->second));
        // The runner holds the engine and the link by reference, so both must stay alive while it
        // runs.
        runner_ = std::make_unique<PhoneRunner>(engine_, *link_);
    }
    // Ends the runner first, while the engine, link and host end that it works with are all still
    // alive.
    ~RunningPhoneTest() override { runner_.reset(); }

    SteadyClock clock_;
    PhoneEngine engine_;
    LocalSocket host_;
    std::unique_ptr<SocketLink> link_;
    std::unique_ptr<PhoneRunner> runner_;
    // This is built before the constructor body assigns host_, but it only captures host_ by
    // reference, so the moved-in socket is the one it later uses.
    WireClient client_ = clientOn(host_);
};

TEST_F(RunningPhoneTest, AnswersAndEmitsWhileRunning)
{
    const Bytes loopback{0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A reply that equals the 0x7B request byte for byte.
    EXPECT_EQ(client_.ask(loopback), loopback);

    // A control call wakes the sleeping runner.
    engine_.emit(makeEventReport(0x0101, {}));
    ASSERT_TRUE(client_.waitFrames(2));
    EXPECT_EQ(client_.frames[1][0], 0x60);

    // Delays the reply to the next request that matches {0x00}, only once.
    engine_.armFault(FaultRule{{FaultKind::Delay, 150ms}, {0x00}, 1});
    platform::Stopwatch watch;
    EXPECT_EQ(client_.ask({0x00}).size(), 55u);
    EXPECT_GE(watch.elapsed(), 150ms);

    // Two requests are recorded here: the loopback and 0x00. The emitted event is a packet the
    // phone sends, so it is not counted.
    ASSERT_TRUE(engine_.waitForRequests(2, 1000ms));
    const auto record = engine_.requests();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].bytes, loopback);
}

TEST_F(RunningPhoneTest, DisconnectFaultEndsTheLink)
{
    // Only one disconnect is armed, and it fires on the next request.
    engine_.armFault(FaultRule{{FaultKind::Disconnect}, {}, 1});
    EXPECT_TRUE(client_.send({0x00}));
    EXPECT_TRUE(client_.waitLost());
    EXPECT_TRUE(runner_->waitEnded(5000ms));
    EXPECT_TRUE(runner_->unplugged());
}

TEST_F(RunningPhoneTest, HostClosingItsEndStopsThePhone)
{
    // The runner sees the peer close as a lost device and ends unplugged without any request being
    // sent.
    host_.close();
    EXPECT_TRUE(runner_->waitEnded(5000ms));
    EXPECT_TRUE(runner_->unplugged());
}

class ControlChannelTest : public RunningPhoneTest {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps test processes that run at the same time from
        // sharing one socket file.
        folder_ = std::filesystem::temp_directory_path() / ("vemo-ctl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        ControlInterpreter::Hooks hooks;
        // Its text is what ends the info answer below.
        hooks.describe = [] { return std::string("port=COM9"); };
        interpreter_ = std::make_unique<ControlInterpreter>(engine_, hooks);
        auto server = ControlServer::start(folder_ / "phone.sock", *interpreter_);
        ASSERT_TRUE(server.ok()) << server.error().message();
        server_ = std::move(*server);
        auto control = LocalSocket::connect(folder_ / "phone.sock");
        ASSERT_TRUE(control.ok());
        control_ = std::move(*control);
    }
    void TearDown() override
    {
        // The server is stopped before its socket file's folder is removed.
        server_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Sends one command and reads its answer up to the line with OK or ERR.
    std::string command(const std::string& line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(control_.writeAll(view(text), 5000ms).status, IoStatus::Ok);
        platform::Deadline deadline(5000ms);
        while (!deadline.expired()) {
            for (const char* end : {"OK", "ERR"}) {
                // The latest line that starts with the status word, or the buffer itself when it
                // starts with it. An answer counts only once a newline follows that line, so "OK
                // 1" is never taken while it might still be "OK 12".
                const auto at = answers_.rfind(std::string("\n") + end);
                const auto first = answers_.rfind(end, 0) == 0 ? 0 : std::string::npos;
                const auto start = at != std::string::npos ? at + 1 : first;
                if (start != std::string::npos && answers_.find('\n', start) != std::string::npos) {
                    std::string answer = answers_.substr(0, answers_.find('\n', start) + 1);
                    // Bytes past the answer stay buffered for the next command.
                    answers_.erase(0, answer.size());
                    return answer;
                }
            }
            std::uint8_t buffer[4096];
            // A timeout or a lost link ends the wait with a failure and an empty answer.
            const auto io = control_.read(buffer, deadline.remaining());
            if (io.status != IoStatus::Ok) {
                break;
            }
            answers_.append(reinterpret_cast<char*>(buffer), io.count);
        }
        ADD_FAILURE() << "no answer to " << line;
        return {};
    }

    std::filesystem::path folder_;
    std::unique_ptr<ControlInterpreter> interpreter_;
    std::unique_ptr<ControlServer> server_;
    LocalSocket control_;
    std::string answers_;
};

TEST_F(ControlChannelTest, ScriptsFaultsAndEmissionsFromAnotherProcessesView)
{
    // The part after the hook's port text comes from the engine's own state.
    EXPECT_EQ(command("info"), "OK mode=diag online=1 requests=0 port=COM9\n");
    EXPECT_EQ(command("reply match=7B times=1 7B01 7B02"), "OK\n");
    client_.send({0x7B, 0x00});
    ASSERT_TRUE(client_.waitFrames(2));
    EXPECT_EQ(client_.frames[0], (Bytes{0x7B, 0x01}));
    EXPECT_EQ(client_.frames[1], (Bytes{0x7B, 0x02}));

    // The third frame is the reply to 0x00, so its CRC flag is at index 2.
    EXPECT_EQ(command("fault crc match=00"), "OK\n");
    client_.send({0x00});
    ASSERT_TRUE(client_.waitFrames(3));
    EXPECT_FALSE(client_.crcOk[2]);

    EXPECT_EQ(command("emit-key press 0xE02B"), "OK\n");
    ASSERT_TRUE(client_.waitFrames(4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(client_.frames[3].data()) + 20), "OMUKey_AddPressed: 0xE02B");
    // The escaped quotes in the command line arrive in the packet as plain quotes.
    EXPECT_EQ(command("emit-message 5 10 \"a \\\"quoted\\\" %d\" \"f.c\" 7"), "OK\n");
    ASSERT_TRUE(client_.waitFrames(5));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(client_.frames[4].data()) + 24), "a \"quoted\" %d");

    // Two emissions 20 ms apart bring the frame count from 5 to 7.
    const std::string every = command("every 20 2 emit-log 0x1234 0102");
    EXPECT_EQ(every.rfind("OK ", 0), 0u);
    ASSERT_TRUE(client_.waitFrames(7));
    EXPECT_EQ(getU16(client_.frames[6], 6), 0x1234);

    // The next read of item 71 gets status 5, which sits at offset 131 of the reply, and only
    // once.
    EXPECT_EQ(command("nv-status 71 5 times=1"), "OK\n");
    EXPECT_EQ(getU16(client_.ask({0x26, 71, 0}), 131), 5);
    EXPECT_EQ(command("nv-write 300 0A0B"), "OK\n");
    EXPECT_EQ(command("nv-read 300"), "OK 0A 0B\n");
    EXPECT_EQ(command("nv-read 10[1]"), "OK 02\n");
    EXPECT_EQ(command("nv-read 20"), "ERR NV status 5\n");
    // What a command shows, the command that writes takes back as it is.
    EXPECT_EQ(command("nv-write 71 41 42 43"), "OK\n");
    const std::string shown = command("nv-read 71");
    ASSERT_EQ(shown, "OK 41 42 43\n");
    // "OK 41 42 43\n" minus its 3-byte "OK " and trailing newline leaves "41 42 43", which is fed
    // back as input.
    EXPECT_EQ(command("nv-write 72 " + shown.substr(3, shown.size() - 4)), "OK\n");
    EXPECT_EQ(command("nv-read 72"), shown);
    EXPECT_EQ(command("efs-put /shown 00 01 ff"), "OK\n");
    EXPECT_EQ(command("efs-get /shown"), "OK 00 01 FF\n");
    EXPECT_EQ(command("prl-put 1 0A 0B 0C"), "OK\n");
    EXPECT_EQ(command("prl 1"), "OK 0A 0B 0C\n");
    EXPECT_EQ(command("nv-write 73 41 zz"), "ERR nv-write needs at most 128 (indexed: 127) hex bytes\n");

    // Packets after the second: the third is 26 47 00, the read of item 71 (0x47), and "OK 1"
    // gives their count.
    const std::string requests = command("requests after=2");
    EXPECT_NE(requests.find("3 packet diag 26 47 00\n"), std::string::npos) << requests;
    EXPECT_NE(requests.find("OK 1\n"), std::string::npos) << requests;
}

TEST_F(ControlChannelTest, BadCommandsAreRefusedAndTheChannelStaysUsable)
{
    for (const char* line : {"", "frobnicate", "reply match=GG", "fault sideways", "every 0 1 emit 00",
             "every 10 1 emit-raw 00", "emit", "emit-log 70000", "nv-write 1 " /* no data */, "nv-read 5[300]",
             "patch bytes=01", "unplug", "mode sideways", "cancel 99", "emit-message 1 2 \"unterminated"}) {
        const std::string answer = command(line);
        EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << line << " -> " << answer;
    }
    EXPECT_EQ(command("mode download"), "OK\n");
    EXPECT_EQ(command("mode"), "OK download\n");
    const std::string help = command("help");
    EXPECT_NE(help.find("fault drop|delay"), std::string::npos);

    // A line longer than the limit ends that connection only.
    const std::string huge(ControlServer::kMaxLine + 10, 'x');
    (void)control_.writeAll(view(huge), 5000ms);
    // The oversized line has no newline. The server answers, then closes only this connection, so
    // reading runs until the link is lost.
    std::uint8_t buffer[64];
    std::string tail;
    for (;;) {
        const auto io = control_.read(buffer, 5000ms);
        if (io.status != IoStatus::Ok) {
            EXPECT_EQ(io.status, IoStatus::DeviceLost);
            break;
        }
        tail.append(reinterpret_cast<char*>(buffer), io.count);
    }
    EXPECT_NE(tail.find("ERR line too long"), std::string::npos);
    auto again = LocalSocket::connect(folder_ / "phone.sock");
    ASSERT_TRUE(again.ok());
    control_ = std::move(*again);
    // Bytes buffered from the closed connection belong to no command on the new one.
    answers_.clear();
    EXPECT_EQ(command("mode diag"), "OK\n");
}

} // namespace
} // namespace vemo::sim
