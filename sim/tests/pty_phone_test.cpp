/*
 * Tests SimulatedPhone end to end over a pseudo-terminal. Each test starts a phone, looks its
 * device up by port number in PortMap as the product would, and talks to it through a PortHost's
 * WireClient. The suite fixture makes one folder per process with registry and runtime subfolders
 * and points the runtime variable there. It holds a ScopedRegistryStore on those folders for the
 * whole suite and removes the folder at the end. Tests cover the basic requests, the data-mode
 * switch, each fault kind, unplug and re-plug, USB interfaces, a flood against a slow reader, two
 * phones at once and NV load and save.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "platform/registry/registry_store.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial_device.h"
#include "sim/simulated_phone.h"
#include "sim/tests/nv_requests.h"
#include "sim/tests/port_host.h"
#include "sim/tests/wire_client.h"

namespace vemo::sim {
namespace {

using namespace std::chrono_literals;
using platform::IoStatus;
using platform::PortMap;
using platform::SerialDevice;
using testing::ClientRead;
using testing::WireClient;

// The host's side: the port as the product opens it, by its COM number.
using Host = testing::PortHost;

class PtyPhoneTest : public ::testing::Test {
protected:
    // Runs once before the suite. Unlike useTestFolders, it sets only the runtime variable and
    // hands the registry location to ScopedRegistryStore.
    static void SetUpTestSuite()
    {
        folder_ = std::filesystem::temp_directory_path() / ("vemo-ptyphone-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "registry");
        std::filesystem::create_directories(folder_ / "runtime");
        ::setenv("VEMO_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
        store_.emplace(vemo::platform::StoreLocation{folder_ / "registry", folder_ / "runtime"});
    }
    static void TearDownTestSuite()
    {
        // The store is released before the folder it uses is deleted.
        store_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Every phone started here gets a 50 ms rebootTime. A failed start is recorded as a test
    // failure with its message and yields nullptr, which callers check with ASSERT_TRUE.
    static std::unique_ptr<SimulatedPhone> startPhone(SimulatedPhoneOptions options = {})
    {
        options.config.rebootTime = 50ms;
        auto phone = SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(phone.ok()) << phone.error().message();
        return phone.ok() ? std::move(*phone) : nullptr;
    }

    // Failures are recorded but the Host is still returned; if the lookup fails its device is
    // never opened. The path found by number must equal the phone's own device path.
    static std::unique_ptr<Host> connect(const SimulatedPhone& phone)
    {
        auto host = std::make_unique<Host>();
        auto path = PortMap::devicePath(phone.portNumber());
        EXPECT_TRUE(path.ok());
        if (!path.ok()) {
            return host;
        }
        EXPECT_EQ(*path, phone.devicePath());
        const auto opened = host->device.open(*path);
        EXPECT_TRUE(opened.ok()) << opened.error().message();
        return host;
    }

    static inline std::filesystem::path folder_;
    static inline std::optional<vemo::platform::ScopedRegistryStore> store_;
};

Bytes nvRead(std::uint16_t item)
{
    return testing::nvRequest(testing::kNvRead, item, 3);
}

TEST_F(PtyPhoneTest, RegistersItsPortAndAnswersTheFirstStepRequests)
{
    SimulatedPhoneOptions options;
    options.portNumber = 37;
    auto phone = startPhone(std::move(options));
    ASSERT_TRUE(phone);
    // Asking for port number 37 gives the name COM37.
    EXPECT_EQ(phone->portName(), "COM37");
    auto host = connect(*phone);
    WireClient& client = host->client;

    // The NV write puts 0x5A in item 300, which the later read-back case and the check after the
    // loop see. batch goes out whole, and its reply has the same size and ends with its 0x77.
    const Bytes nvWrite = testing::nvRequest(testing::kNvWrite, 300, 131, Bytes{0x5A});
    const Bytes batch{0x4B, 0x30, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x2D, 0x01, 0x00, 0x77};
    struct Case {
        const char* name;
        Bytes request;
        std::size_t size; // of the reply
        std::optional<Bytes> end; // the reply's last bytes
    };
    // Cases run in order on one phone, so after offline the status probe's last byte turns from 1
    // to 0.
    const Case cases[] = {
        {"loopback", {0x7B, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 11, Bytes{8, 9}},
        {"version", {0x00}, 55, std::nullopt},
        {"status record", {0x0C}, 48, std::nullopt},
        {"status probe", {0x4B, 0x04, 0x0E, 0x00}, 5, Bytes{0x01}},
        {"set DIP switches", {0x30, 0x0F, 0x00}, 3, Bytes{0x0F, 0x00}},
        {"get DIP switches", {0x2F, 0x00, 0x00}, 3, Bytes{0x0F, 0x00}},
        {"SPC", {0x41, '0', '0', '0', '0', '0', '0'}, 2, Bytes{0x01}},
        {"ESN", nvRead(0), 133, Bytes{0x00, 0x00}},
        {"NV write", nvWrite, 133, Bytes{0x00, 0x00}},
        {"NV read back", nvRead(300), 133, Bytes{0x00, 0x00}},
        {"NV batch", batch, batch.size(), Bytes{0x00, 0x77}},
        {"FTM", {0x4B, 0x0B, 0x01, 0x00, 0x02, 0x00}, 6, std::nullopt},
        {"offline", {0x29, 0x01, 0x00}, 3, std::nullopt},
        {"status probe offline", {0x4B, 0x04, 0x0E, 0x00}, 5, Bytes{0x00}},
        {"unknown", {0xF0}, 2, Bytes{0x13, 0xF0}},
    };
    for (const Case& test : cases) {
        const Bytes reply = client.ask(test.request);
        EXPECT_EQ(reply.size(), test.size) << test.name;
        // Replies starting 0x13 answer an unknown request; every other reply must echo the
        // request's first byte.
        if (!reply.empty() && reply[0] != 0x13) {
            EXPECT_EQ(reply[0], test.request[0]) << test.name;
        }
        // End bytes are compared from the back, so Bytes{8, 9} checks the loopback's last two
        // bytes.
        if (test.end && reply.size() >= test.end->size()) {
            EXPECT_TRUE(std::equal(test.end->rbegin(), test.end->rend(), reply.rbegin())) << test.name;
        }
    }
    EXPECT_EQ(client.ask(nvRead(300))[3], 0x5A);

    // The record holds exactly the bytes the host sent.
    const auto record = phone->engine().requests();
    // Each case plus the read of item 300 after the loop, in order, each of kind Packet.
    ASSERT_EQ(record.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(record[i].bytes, cases[i].request) << cases[i].name;
        EXPECT_EQ(record[i].kind, RequestKind::Packet);
    }
}

TEST_F(PtyPhoneTest, DataPhoneSwitchesToDiagnosticOnTheAtCommand)
{
    SimulatedPhoneOptions options;
    options.config.bootMode = PhoneMode::Data;
    auto phone = startPhone(std::move(options));
    ASSERT_TRUE(phone);
    auto host = connect(*phone);
    // A lone byte and then the AT command go out as raw text. The OK line comes back as text, and
    // the decoder is reset before frames are asked for again.
    const std::string command = "\x7E"
                                "AT$ZRDMG\r";
    ASSERT_TRUE(host->client.sendRaw(view(command)));
    EXPECT_TRUE(host->client.waitText("\r\nOK\r\n"));
    host->client.resetDecoder();
    EXPECT_EQ(host->client.ask({0x7B, 0x01}), (Bytes{0x7B, 0x01}));
}

TEST_F(PtyPhoneTest, FaultKnobsShowOnTheWire)
{
    auto phone = startPhone();
    ASSERT_TRUE(phone);
    auto host = connect(*phone);
    WireClient& client = host->client;
    PhoneEngine& engine = phone->engine();
    const Bytes request{0x7B, 0x33};
    // Each call arms the fault for requests with request's two bytes.
    auto arm = [&](Fault fault) { engine.armFault(FaultRule{std::move(fault), {0x7B, 0x33}, 1}); };

    // Dropped: the next frame to come is the reply to the request after it.
    arm({FaultKind::Drop});
    // send does not wait; the dropped request gets no reply, so the next frame is the reply to
    // 0x2F.
    client.send(request);
    EXPECT_EQ(client.ask({0x2F, 0, 0})[0], 0x2F);

    arm({FaultKind::Delay, 120ms});
    // Timed from before the request, the reply takes at least the 120 ms delay.
    platform::Stopwatch watch;
    EXPECT_EQ(client.ask(request), request);
    EXPECT_GE(watch.elapsed(), 120ms);

    arm({FaultKind::CorruptCrc});
    client.ask(request);
    // crcOk holds one flag per received frame; the last is false for the corrupted reply.
    EXPECT_FALSE(client.crcOk.back());

    // Split: the frame arrives in two reads, 150 ms apart.
    arm({FaultKind::Split, 150ms, 2});
    // chunks counts raw reads, and a split reply adds at least two.
    std::size_t reads = client.chunks.size();
    EXPECT_EQ(client.ask(request), request);
    EXPECT_GE(client.chunks.size() - reads, 2u);

    // Merged: two frames in one read.
    arm({FaultKind::Merge});
    // The loopback reply arrives in the same read as a frame starting 0x10, which comes first.
    std::size_t frames = client.frames.size();
    reads = client.chunks.size();
    client.send(request);
    ASSERT_TRUE(client.waitFrames(frames + 2));
    EXPECT_EQ(client.chunks.size() - reads, 1u);
    EXPECT_EQ(client.frames[frames][0], 0x10);
    EXPECT_EQ(client.frames[frames + 1], request);

    // Stale: the last reply of another command comes first.
    client.ask({0x2F, 0, 0});
    arm({FaultKind::Stale});
    frames = client.frames.size();
    client.send(request);
    ASSERT_TRUE(client.waitFrames(frames + 2));
    EXPECT_EQ(client.frames[frames][0], 0x2F);
    EXPECT_EQ(client.frames[frames + 1], request);

    arm({FaultKind::WrongFirstByte});
    // 0x7B with its top bit set gives 0xFB; the second byte stays.
    EXPECT_EQ(client.ask(request), (Bytes{0xFB, 0x33}));

    Fault overlong{FaultKind::Overlong};
    // The 2-byte loopback reply becomes 5000 bytes.
    overlong.size = 5000;
    arm(overlong);
    EXPECT_EQ(client.ask(request).size(), 5000u);

    // Disconnect: the host loses its device and the port leaves the map;
    // plugged in again, the phone is back under the same number.
    const int number = phone->portNumber();
    arm({FaultKind::Disconnect});
    client.send(request);
    EXPECT_TRUE(client.waitLost());
    EXPECT_FALSE(PortMap::devicePath(number).ok());
    EXPECT_FALSE(phone->pluggedIn());
    ASSERT_TRUE(phone->plugIn().ok());
    // The old host's device is lost, so a new host opens the re-plugged port.
    auto again = connect(*phone);
    EXPECT_EQ(again->client.ask(request), request);

    // Hang-up: the host loses its device, but the port map still lists the
    // dead terminal, whose path no new terminal takes meanwhile; a plug-in
    // replaces the entry under the same number, and the end removes it.
    const std::string dead = phone->devicePath();
    engine.armFault(FaultRule{{FaultKind::HangUp}, {0x7B, 0x33}, 1});
    again->client.send(request);
    EXPECT_TRUE(again->client.waitLost());
    const auto listed = PortMap::devicePath(number);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, dead);
    EXPECT_FALSE(phone->pluggedIn());
    // A terminal opened while the dead path is still listed must get a different path.
    auto other = platform::PseudoTerminal::open();
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->slavePath(), dead);
    ASSERT_TRUE(phone->plugIn().ok());
    EXPECT_EQ(phone->portNumber(), number);
    auto back = connect(*phone);
    EXPECT_EQ(back->client.ask(request), request);
    // Destroying the phone removes its entry from the map.
    phone.reset();
    EXPECT_FALSE(PortMap::devicePath(number).ok());
}

TEST_F(PtyPhoneTest, UnplugIsADeviceLossAndExitUnregisters)
{
    auto phone = startPhone();
    ASSERT_TRUE(phone);
    const int number = phone->portNumber();
    auto host = connect(*phone);
    EXPECT_EQ(host->client.ask({0x00}).size(), 55u);
    ASSERT_TRUE(phone->unplug().ok());
    std::uint8_t buffer[16];
    // A read on the still-open device reports DeviceLost within 2000 ms. The number leaves the
    // map, and a second unplug fails.
    EXPECT_EQ(host->device.read(buffer, 2000ms).status, IoStatus::DeviceLost);
    EXPECT_FALSE(PortMap::devicePath(number).ok());
    EXPECT_FALSE(phone->unplug().ok());

    // Plugging in again brings back the same number.
    ASSERT_TRUE(phone->plugIn().ok());
    EXPECT_EQ(phone->portNumber(), number);
    EXPECT_TRUE(PortMap::devicePath(number).ok());
    phone.reset();
    EXPECT_FALSE(PortMap::devicePath(number).ok());
}

TEST_F(PtyPhoneTest, UsbPhoneBringsItsThreeInterfacesAndTakesThemAlong)
{
    SimulatedPhoneOptions options;
    // The instance name sim-usb shows in each declaration the phone makes.
    options.usb = UsbPresentation{0x1209, 0x0001, "sim-usb"};
    auto phone = startPhone(options);
    ASSERT_TRUE(phone);
    const int modem = phone->modemPortNumber();
    const int extra = phone->extraPortNumber();
    ASSERT_GT(modem, 0);
    ASSERT_GT(extra, 0);
    const auto declared = PortMap::declarations();
    ASSERT_TRUE(declared.ok());
    const auto modemPath = PortMap::devicePath(modem);
    ASSERT_TRUE(modemPath.ok());
    // Declarations are keyed by device path. The modem is interface 0 with class Modem, the
    // diagnostic port interface 1, and the extra port has class Ports.
    const auto& modemDeclaration = declared->at(*modemPath);
    EXPECT_EQ(modemDeclaration.deviceClass, "Modem");
    EXPECT_EQ(modemDeclaration.usb->interfaceNumber, 0);
    EXPECT_EQ(modemDeclaration.usb->instance, "sim-usb");
    EXPECT_EQ(declared->at(phone->devicePath()).usb->interfaceNumber, 1);
    EXPECT_EQ(declared->at(PortMap::devicePath(extra).value()).deviceClass, "Ports");

    // The modem answers AT commands with OK, in pieces or whole.
    SerialDevice line;
    ASSERT_TRUE(line.open(*modemPath).ok());
    // ATE0 ends at \r; the second AT comes in two writes, its \n separate. Each gets \r\nOK\r\n,
    // six bytes, so the loop reads until 12 bytes have come.
    const std::string command = "ATE0\rAT";
    ASSERT_TRUE(line.writeAll({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()}, 1000ms).ok());
    ASSERT_TRUE(line.writeAll({reinterpret_cast<const std::uint8_t*>("\n"), 1}, 1000ms).ok());
    std::string answer;
    std::uint8_t buffer[64];
    while (answer.size() < 12) {
        const auto read = line.read(buffer, 2000ms);
        ASSERT_TRUE(read.ok());
        answer.append(reinterpret_cast<const char*>(buffer), read.count);
    }
    EXPECT_EQ(answer, "\r\nOK\r\n\r\nOK\r\n");
    line.close();

    // Unplugging removes all three ports and every declaration. Re-plugging restores both numbers,
    // and destroying the phone empties the list.
    ASSERT_TRUE(phone->unplug().ok());
    EXPECT_FALSE(PortMap::devicePath(modem).ok());
    EXPECT_FALSE(PortMap::devicePath(extra).ok());
    EXPECT_TRUE(PortMap::declarations()->empty());
    ASSERT_TRUE(phone->plugIn().ok());
    EXPECT_EQ(phone->modemPortNumber(), modem);
    EXPECT_EQ(phone->extraPortNumber(), extra);
    phone.reset();
    EXPECT_TRUE(PortMap::list()->empty());
}

TEST_F(PtyPhoneTest, FloodOfEmissionsAgainstASlowHostArrivesWhole)
{
    auto phone = startPhone();
    ASSERT_TRUE(phone);
    auto host = connect(*phone);
    // Far more than the line holds: the phone's writes wait for room while
    // every further emit() wakes its runner.
    constexpr std::size_t kPackets = 400;
    // Each packet is 300 bytes, 0x10 then the index cut to a byte (packet 256 repeats packet 0's
    // byte). All must arrive whole, in order, with a good CRC, within 10 s.
    for (std::size_t i = 0; i < kPackets; ++i) {
        Bytes packet(300, static_cast<std::uint8_t>(i));
        packet[0] = 0x10;
        phone->engine().emit(std::move(packet));
    }
    ASSERT_TRUE(host->client.waitFrames(kPackets, 10000ms));
    ASSERT_EQ(host->client.frames.size(), kPackets);
    for (std::size_t i = 0; i < kPackets; ++i) {
        ASSERT_TRUE(host->client.crcOk[i]) << "frame " << i;
        ASSERT_EQ(host->client.frames[i].size(), 300u) << "frame " << i;
        ASSERT_EQ(host->client.frames[i][1], static_cast<std::uint8_t>(i)) << "frame " << i;
    }
}

TEST_F(PtyPhoneTest, TwoPhonesAtOnce)
{
    SimulatedPhoneOptions first;
    // Two NV stores built from different values. Item 0 returns them as a 32-bit value at offset
    // 3, and three rounds alternate to show replies never cross.
    first.nv = NvStore::defaults(0x11111111);
    SimulatedPhoneOptions second;
    second.nv = NvStore::defaults(0x22222222);
    auto one = startPhone(std::move(first));
    auto two = startPhone(std::move(second));
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->portNumber(), two->portNumber());
    EXPECT_NE(one->devicePath(), two->devicePath());
    EXPECT_NE(one->controlPath(), two->controlPath());
    auto hostOne = connect(*one);
    auto hostTwo = connect(*two);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(getU32(hostOne->client.ask(nvRead(0)), 3), 0x11111111u);
        EXPECT_EQ(getU32(hostTwo->client.ask(nvRead(0)), 3), 0x22222222u);
    }
}

TEST_F(PtyPhoneTest, NvStoreIsLoadedChangedAndSaved)
{
    const auto file = folder_ / "nv.txt";
    // One line per item: the number, ro on item 0, then hex bytes. Item 0's 78 56 34 12 read back
    // as 0x12345678, so getU32 takes the low byte first.
    std::ofstream(file) << "item 0 ro: 78 56 34 12\nitem 500: 01\n";
    auto store = NvStore::load(file);
    ASSERT_TRUE(store.ok());
    SimulatedPhoneOptions options;
    options.nv = std::move(*store);
    options.nvFile = file;
    auto phone = startPhone(std::move(options));
    ASSERT_TRUE(phone);
    auto host = connect(*phone);
    EXPECT_EQ(getU32(host->client.ask(nvRead(0)), 3), 0x12345678u);
    // The write to item 500 gets NV status 0 at offset 131. saveNv then writes the store back to
    // nvFile, where a fresh load finds the new byte and item 0 unchanged.
    EXPECT_EQ(getU16(host->client.ask(testing::nvRequest(testing::kNvWrite, 500, 131, Bytes{0x02})), 131), 0);
    ASSERT_TRUE(phone->saveNv().ok());
    auto saved = NvStore::load(file);
    ASSERT_TRUE(saved.ok());
    NvRecord record;
    EXPECT_EQ(saved->read(500, record), kNvDone);
    EXPECT_EQ(record[0], 0x02);
    EXPECT_EQ(saved->read(0, record), kNvDone);
    EXPECT_EQ(getU32(record, 0), 0x12345678u);
}

} // namespace
} // namespace vemo::sim
