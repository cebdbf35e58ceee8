// A host flashes the simulated phone over its pseudo-terminal: the download
// switch, a programmer through the Kelb boot loader, a multi-image set
// through the streaming window with acknowledgements dropped and
// reordered, the hashes, the reset; and the paced line.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <unistd.h>

#include "platform/serial/port_map.h"
#include "platform/serial/serial_device.h"
#include "sim/control_interpreter.h"
#include "sim/simulated_phone.h"
#include "sim/tests/flash_requests.h"
#include "sim/tests/port_host.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;
using namespace testing;

using Host = PortHost;

class FlashPtyTest : public ::testing::Test {
protected:
    // folder_ is shared by every test in the suite and removed once all of them finish.
    static void SetUpTestSuite() { folder_ = useTestFolders("vemo-flashpty-"); }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    void start(bool pace = false)
    {
        SimulatedPhoneOptions options;
        options.config.flashable = true;
        options.config.pace = pace;
        // The 50 ms reboot time keeps the wait after the final reset short. control is off because
        // the test wraps its own ControlInterpreter around the engine.
        options.config.rebootTime = 50ms;
        options.control = false;
        auto phone = SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(phone.ok()) << phone.error().message();
        phone_ = std::move(*phone);
        host_ = std::make_unique<Host>();
        const auto path = platform::PortMap::devicePath(phone_->portNumber());
        ASSERT_TRUE(path.ok());
        const auto opened = host_->device.open(*path);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        control_ = std::make_unique<ControlInterpreter>(phone_->engine());
    }

    // Diagnostic → Kelb boot loader → programmer written in RAM → go → hello.
    void startProgrammer(const Bytes& programmer)
    {
        WireClient& client = host_->client;
        ASSERT_EQ(client.ask({0x3A}), Bytes{0x3A});
        const Bytes parameters = client.ask({0x07});
        ASSERT_EQ(parameters.size(), 8u);
        // Bytes 3 and 4 of the 8-byte parameter reply give a big-endian block size, capped at
        // 1017. For example, 0x04 0x00 is 1024, so 1017 is used.
        const std::size_t block = std::min<std::size_t>(1017, std::size_t(parameters[3] << 8 | parameters[4]));
        // A 3000-byte programmer with 1017-byte blocks goes out as writes of 1017, 1017 and 966
        // bytes, at 0x00200000 plus each offset. Each write must be acknowledged with 0x02.
        for (std::size_t at = 0; at < programmer.size(); at += block) {
            const Bytes piece(programmer.begin() + static_cast<std::ptrdiff_t>(at),
                programmer.begin() + static_cast<std::ptrdiff_t>(std::min(at + block, programmer.size())));
            ASSERT_EQ(client.ask(kelbWrite32(0x00200000 + static_cast<std::uint32_t>(at), piece)), Bytes{0x02});
        }
        // Segment 0x0020 with offset 0 is the go address that the first test checks as 0x00200000,
        // the address the programmer was written to.
        ASSERT_EQ(client.ask(kelbGo(0x0020, 0x0000)), Bytes{0x02});
        const Bytes hello = client.ask(streamingHello());
        ASSERT_FALSE(hello.empty());
        ASSERT_EQ(hello[0], 0x02);
        hello_ = parseHello(hello);
    }

    // Streams `image` from address 0 with up to `window` writes unacknowledged,
    // sending again what stays unacknowledged. The number of writes sent.
    std::size_t streamImage(const Bytes& image, std::size_t window, std::size_t block)
    {
        WireClient& client = host_->client;
        // Pending writes are keyed by address, so an acknowledgement erases its own write. An
        // acknowledgement repeated for a write already erased changes nothing.
        std::map<std::uint32_t, Bytes> pending;
        std::size_t next = 0;
        // Counting starts after the frames already received, so earlier replies are not taken for
        // acknowledgements.
        std::size_t seen = client.frames.size();
        std::size_t sent = 0;
        const platform::Deadline deadline(60s);
        while ((next < image.size() || !pending.empty()) && !deadline.expired()) {
            while (pending.size() < window && next < image.size()) {
                const auto address = static_cast<std::uint32_t>(next);
                Bytes request = streamWrite(address,
                    Bytes(image.begin() + static_cast<std::ptrdiff_t>(next),
                        image.begin() + static_cast<std::ptrdiff_t>(std::min(next + block, image.size()))));
                EXPECT_TRUE(client.send(request));
                ++sent;
                pending.emplace(address, std::move(request));
                // next moves on by a whole block, so the final shorter write ends the outer loop
                // condition. The write count includes every resend.
                next += block;
            }
            // If no new frame arrives within 300 ms, every write still pending is sent again.
            if (!client.waitFrames(seen + 1, 300ms)) {
                for (const auto& [address, request] : pending) {
                    EXPECT_TRUE(client.send(request));
                    ++sent;
                }
                continue;
            }
            for (; seen < client.frames.size(); ++seen) {
                const Bytes& ack = client.frames[seen];
                EXPECT_EQ(ack.size(), 5u);
                EXPECT_EQ(ack[0], 0x08);
                if (ack.size() == 5) {
                    // An acknowledgement is five bytes: 0x08 and then the little-endian address of
                    // the write it confirms.
                    pending.erase(getU32(ack, 1));
                }
            }
        }
        // The 60 s deadline ends the loop even if writes stay unacknowledged. Those writes then
        // fail this expectation.
        EXPECT_TRUE(pending.empty());
        return sent;
    }

    static inline std::filesystem::path folder_;
    std::unique_ptr<SimulatedPhone> phone_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<ControlInterpreter> control_;
    HelloFields hello_;
};

TEST_F(FlashPtyTest, FlashesAMultiImageSetThroughTheWindowAndComesBackAfterReset)
{
    start();
    const Bytes programmer = randomBytes(3000, 10);
    startProgrammer(programmer);
    EXPECT_EQ(phone_->engine().mode(), PhoneMode::Programmer);
    phone_->engine().withPhone([&](PhoneState& phone) {
        EXPECT_EQ(phone.flash.store.readRam(0x00200000, programmer.size()), programmer);
        EXPECT_EQ(phone.flash.store.goAddress, std::optional<std::uint32_t>(0x00200000));
    });
    EXPECT_EQ(hello_.window, 50);
    EXPECT_EQ(hello_.blockSize, 1024u);

    WireClient& client = host_->client;
    const Bytes header = randomBytes(120, 11);
    const Bytes image = randomBytes(100 * 1024 + 333, 12);
    ASSERT_EQ(client.ask({0x17, 0x00}), Bytes{0x18});
    ASSERT_EQ(client.ask(multiImageOpen(4, header)), (Bytes{0x1C, 0x00}));
    // The reordering and dropping of acknowledgements are armed after the open, so they act on the
    // streamed writes.
    ASSERT_EQ(control_->execute("flash-fault reorder-acks 7"), "OK\n");
    ASSERT_EQ(control_->execute("flash-fault drop-acks 3"), "OK\n");
    const std::size_t writes = streamImage(image, hello_.window, hello_.blockSize);
    // 100 × 1024 + 333 = 102733 bytes need (102733 + 1023) / 1024 = 101 writes. Dropped
    // acknowledgements force more writes than that.
    EXPECT_GT(writes, (image.size() + 1023) / 1024); // the dropped ones went again
    ASSERT_EQ(client.ask({0x15}), Bytes{0x16});

    std::string skipped;
    for (const auto& [partition, bytes] : {std::pair<std::uint8_t, Bytes>{4, header}, {5, image}}) {
        const Bytes reply = client.ask(hashRequest(partition));
        ASSERT_EQ(reply.size(), 29u);
        ASSERT_EQ(reply[2], 0);
        // The 29-byte hash reply has a little-endian page size at bytes 3–4 and the 20-byte SHA-1
        // from byte 5.
        const unsigned page = unsigned(reply[3] | reply[4] << 8);
        const std::string expected = hashlibPaddedSha1(bytes, page, skipped);
        if (expected.empty()) {
            // Without the Python interpreter the test is skipped, not failed.
            GTEST_SKIP() << skipped;
        }
        EXPECT_EQ(lowerHex(reply.data() + 5, 20), expected) << "partition " << int(partition);
    }

    // Reset: reply 12, silence, then the diagnostic protocol again.
    ASSERT_EQ(client.ask({0x0B}), Bytes{0x0C});
    const Bytes loopback{0x7B, 1, 2, 3};
    const std::size_t before = client.frames.size();
    const platform::Deadline deadline(10s);
    // The phone is silent while it reboots, so loopback is resent every 100 ms, for up to 10 s,
    // until a reply comes.
    while (client.frames.size() == before && !deadline.expired()) {
        client.send(loopback);
        client.waitFrames(before + 1, 100ms);
    }
    ASSERT_GT(client.frames.size(), before);
    EXPECT_EQ(client.frames[before], loopback);
    EXPECT_EQ(phone_->engine().mode(), PhoneMode::Diagnostic);
}

TEST_F(FlashPtyTest, PacedLineTakesTheTimeOfTheRateTheHostSet)
{
    start(true);
    constexpr std::uint32_t kRate = 921600;
    ASSERT_TRUE(host_->device.setBaudRate(kRate).ok());
    startProgrammer(Bytes(64, 0x5A));
    const Bytes image = randomBytes(48 * 1024, 13);
    const auto begin = std::chrono::steady_clock::now();
    const std::size_t writes = streamImage(image, hello_.window, hello_.blockSize);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    // 48 KiB in 1024-byte blocks is exactly 48 writes, with no resends expected.
    EXPECT_EQ(writes, image.size() / 1024);
    // The phone took every byte the host wrote no faster than the line carries it.
    std::size_t wire = 0;
    for (std::size_t at = 0; at < image.size(); at += 1024) {
        wire += encodeFrame(streamWrite(0,
                                Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                    image.begin() + static_cast<std::ptrdiff_t>(at + 1024))))
                    .size();
    }
    // Each byte takes 10 bit times on the line. Multiplying before dividing keeps precision, and
    // 64 bits hold byte counts up to about 9.2e8 before the product overflows.
    const auto lineTime = std::chrono::nanoseconds(static_cast<std::int64_t>(wire) * 10 * 1000000000 / kRate);
    EXPECT_GE(elapsed, lineTime);
    // The upper bound allows four times the line time plus 2 s for scheduling.
    EXPECT_LT(elapsed, lineTime * 4 + 2s);
}

} // namespace
} // namespace vemo::sim
