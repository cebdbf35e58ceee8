// The update program end to end: the built program as a process without a
// display in a station folder, with "-auto", over a running vemo-server
// and simulated USB phones (their diagnostic interface registered by the
// program, their modem interface held by it). The registration is read
// back through vemo-reg, the status, port and build text from the
// program's output; the server options during the run and after SIGTERM;
// a phone that stops answering and comes back; with two phones, a silent
// first phone is passed over for the next.
#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

#include "frontends/common/port_scans.h"
#include "frontends/common/tests/frontends_e2e_support.h"
#include "frontends/update/tests/marlet_process_support.h"
#include "platform/registry/registry_store.h"
#include "platform/serial/serial_device.h"
#include "platform/serial/port_map.h"
#include "server/port_config_registry.h"
#include "sim/control_interpreter.h"
#include "sim/sha1.h"
#include "sim/simulated_phone.h"

namespace {

using namespace vemo::marlet::test;
using vemo::com::rpc::test::spawn;

constexpr const char* kLabels = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Port Labels";
constexpr const char* kPorts = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports";
constexpr const char* kPortServer = "SOFTWARE\\Tessovar\\Vemo\\PARAMS\\PORT_SERVER";

class MarletServerRoad : public ::testing::Test, public MarletProcess {
protected:
    void SetUp() override
    {
        vemo::platform::RegistryStore::closeHives();
        ::setenv("VEMO_LOG_DIR", folder.path().c_str(), 1);
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
        makeImages(3);
    }
    void TearDown() override
    {
        if (marlet_.pid > 0 && ::kill(marlet_.pid, 0) == 0) {
            ::kill(marlet_.pid, SIGKILL);
            marlet_.wait();
        }
        const auto serverEnds = [](std::chrono::seconds bound) {
            return vemo::com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, bound);
        };
        if (!serverEnds(5s)) {
            spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
            EXPECT_TRUE(serverEnds(30s)) << "the server did not end";
        }
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_LOG_DIR");
    }

    // A USB phone whose extended build id carries `build`.
    vemo::sim::SimulatedPhone& startPhone(const std::string& instance, const std::string& build)
    {
        vemo::sim::SimulatedPhoneOptions options;
        options.usb = vemo::sim::UsbPresentation{0x1209, 0x0001, instance};
        options.controlPath = folder.path() / ("control-" + instance);
        options.config.buildId.softwareRevision = build;
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        return *phones_.back();
    }
    std::string control(vemo::sim::SimulatedPhone& phone, const std::string& command)
    {
        vemo::sim::ControlInterpreter interpreter(phone.engine());
        return interpreter.execute(command);
    }

    // The program's waits (the 2 s timer, its pumps) shortened; the
    // server's own stay the system's.
    void startMarlet(const std::vector<std::string>& arguments) { marlet_ = start(arguments, {"VEMO_TIME_SCALE=0.1"}); }
    bool expect(const std::string& line, std::chrono::milliseconds bound = 90s)
    {
        return readUntil(marlet_, line, seen_, bound);
    }

    vemo::com::rpc::test::Child marlet_;
    std::vector<std::string> seen_;
    std::vector<std::unique_ptr<vemo::sim::SimulatedPhone>> phones_;
};

TEST_F(MarletServerRoad, AutoStartUpRegistersConnectsAndPutsTheServerOptionsBack)
{
    auto& phone = startPhone("marlet-1", "7"); // one character: no automatic download here
    const std::string port = phone.portName();
    ASSERT_TRUE(set(kServerKeyPath, "Auto Server Shutdown", "dword", "1"));
    ASSERT_TRUE(set(kServerKeyPath, "SuppressSplashScreen", "dword", "0"));
    startMarlet({"-auto"});
    ASSERT_TRUE(expect("Status: Connected")) << ::testing::PrintToString(seen_);
    EXPECT_TRUE(expect("Model: 7")) << ::testing::PrintToString(seen_);
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), "Port: " + port), seen_.end()) << ::testing::PrintToString(seen_);

    // The phone's diagnostic port is the server's; its modem port the program's.
    EXPECT_EQ(query(kLabels, port), port);
    EXPECT_EQ(query(kPorts, port), "0");
    EXPECT_EQ(query(kPortServer, "shdwn_option_" + port), "0");
    EXPECT_EQ(query(kPortServer, "trace_level_" + port), "0");
    EXPECT_EQ(query(kPorts, "COM" + std::to_string(phone.modemPortNumber())), std::nullopt);
    vemo::platform::SerialDevice modem;
    EXPECT_FALSE(modem.hold(*vemo::platform::PortMap::devicePath(phone.modemPortNumber())).ok());
    EXPECT_EQ(query(kServerKeyPath, "Auto Server Shutdown"), "0");
    EXPECT_EQ(query(kServerKeyPath, "SuppressSplashScreen"), "1");

    ASSERT_EQ(::kill(marlet_.pid, SIGTERM), 0);
    EXPECT_EQ(marlet_.wait(), 0);
    EXPECT_EQ(query(kServerKeyPath, "Auto Server Shutdown"), "1");
    EXPECT_EQ(query(kServerKeyPath, "SuppressSplashScreen"), "0");
    EXPECT_TRUE(modem.hold(*vemo::platform::PortMap::devicePath(phone.modemPortNumber())).ok());
}

TEST_F(MarletServerRoad, APhoneThatStopsAnsweringTurnsDisconnectedAndComesBack)
{
    auto& phone = startPhone("marlet-1", "7");
    startMarlet({"-auto"});
    ASSERT_TRUE(expect("Model: 7")) << ::testing::PrintToString(seen_);
    EXPECT_EQ(control(phone, "reply times=-1"), "OK\n"); // silent to every request
    EXPECT_TRUE(expect("Status: Disconnected")) << ::testing::PrintToString(seen_);
    EXPECT_TRUE(expect("Model: ")) << ::testing::PrintToString(seen_);
    EXPECT_EQ(control(phone, "clear"), "OK\n");
    EXPECT_TRUE(expect("Model: 7")) << ::testing::PrintToString(seen_); // read before the status is set
    EXPECT_TRUE(expect("Status: Connected")) << ::testing::PrintToString(seen_);
    ::kill(marlet_.pid, SIGTERM);
    EXPECT_EQ(marlet_.wait(), 0);
}

TEST_F(MarletServerRoad, ASilentFirstPhoneIsPassedOverForTheNext)
{
    auto& one = startPhone("marlet-1", "1");
    auto& two = startPhone("marlet-2", "2");
    // The scan's order decides which is first.
    BYTE triples[128] = {};
    int count = 0;
    int size = sizeof triples;
    ASSERT_TRUE(ListUsbPhonePorts(triples, &count, &size));
    ASSERT_EQ(count, 2);
    auto& first = triples[1] == one.portNumber() ? one : two;
    auto& second = &first == &one ? two : one;
    EXPECT_EQ(control(first, "reply times=-1"), "OK\n");
    startMarlet({"-auto"});
    ASSERT_TRUE(expect("Status: Connected")) << ::testing::PrintToString(seen_);
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), "Port: " + second.portName()), seen_.end())
        << ::testing::PrintToString(seen_);
    // Both phones' diagnostic ports were registered.
    EXPECT_EQ(query(kPorts, first.portName()), "0");
    EXPECT_EQ(query(kPorts, second.portName()), "0");
    ::kill(marlet_.pid, SIGTERM);
    EXPECT_EQ(marlet_.wait(), 0);
}

} // namespace

namespace {

struct StationImage {
    const char* name;
    std::size_t size;
    int partition; // 0 the partition table, -1 not sent
};

class MarletUpdate : public MarletServerRoad {
protected:
    // The nine images of a station folder (random bytes, the modem image
    // `modemSize` long), the flash programmer, and a flashable USB phone.
    vemo::sim::SimulatedPhone* prepare(std::size_t modemSize, bool paced)
    {
        images_ = {{"partition.mbn", 300, 0}, {"obl.mbn", 700, -1}, {"pbl.mbn", 5000, 1}, {"zrsbl.mbn", 6000, 3},
            {"zrsblhd_cfgdata.mbn", 80, 2}, {"oemsbl.mbn", 4096, 5}, {"oemsblhd.mbn", 80, 4},
            {"rulo.mbn", modemSize, 7}, {"rulohd.mbn", 80, 6}};
        unsigned seed = 7;
        for (const StationImage& image : images_) {
            std::string bytes(image.size, '\0');
            for (char& byte : bytes) {
                seed = seed * 1103515245u + 12345u;
                byte = static_cast<char>(seed >> 16);
            }
            std::ofstream(station / image.name, std::ios::binary | std::ios::trunc) << bytes;
        }
        data_ = folder.path() / "data";
        std::filesystem::create_directory(data_);
        programmerMade_ = vemo::frontends::test::writeFlashProgrammer(data_, {"dlprg19.hex", "modelprg_e.hex"});

        vemo::sim::SimulatedPhoneOptions options;
        options.usb = vemo::sim::UsbPresentation{0x1209, 0x0001, "marlet-upd"};
        options.controlPath = folder.path() / "control-update";
        options.config.buildId.softwareRevision = "M6500-1.0";
        options.config.flashable = true;
        vemo::sim::setModelId(options.config, 200);
        options.config.buildId.mobileModel = 200;
        options.config.rebootTime = 50ms;
        options.config.pace = paced;
        options.nv = vemo::sim::NvStore::defaults();
        auto started = vemo::sim::SimulatedPhone::start(std::move(options));
        if (!started.ok()) {
            ADD_FAILURE() << started.error().message();
            return nullptr;
        }
        phones_.push_back(std::move(*started));
        return phones_.back().get();
    }
    void startAuto()
    {
        marlet_ = start({"-auto"}, {"VEMO_TIME_SCALE=0.2", "VEMO_DOWNLOAD_DATA_DIR=" + data_.string()});
    }
    std::string output()
    {
        std::string text;
        for (std::string line = marlet_.readLine(300s); !line.empty(); line = marlet_.readLine(300s)) {
            text += line + "\n";
        }
        return text;
    }
    // hashlib's digest of each image, "none" for one not sent.
    std::string expectedDigests() const
    {
        std::string files;
        for (const StationImage& image : images_) {
            files += " " + (station / image.name).string();
        }
        const std::string hashed = vemo::frontends::test::runCommand(
            "/usr/bin/python3 -c \"import hashlib,sys\nfor f "
            "in sys.argv[1:]: "
            "print(hashlib.sha1(open(f,'rb').read()).hexdigest())\""
            + files);
        std::string expected;
        std::size_t at = 0;
        for (const StationImage& image : images_) {
            const std::size_t end = hashed.find('\n', at);
            expected += (image.partition < 0 ? std::string("none") : hashed.substr(at, end - at)) + "\n";
            at = end + 1;
        }
        return expected;
    }
    // The phone's digest of each image's partition.
    std::string flashedDigests(vemo::sim::SimulatedPhone& phone) const
    {
        const auto digest = [](const vemo::sim::Bytes* bytes) {
            if (bytes == nullptr) {
                return std::string("none");
            }
            std::string hex;
            char digits[3];
            for (const std::uint8_t byte : vemo::sim::sha1(*bytes)) {
                std::snprintf(digits, sizeof digits, "%02x", byte);
                hex += digits;
            }
            return hex;
        };
        return phone.engine().withPhone([&](vemo::sim::PhoneState& state) {
            std::string text;
            for (const StationImage& image : images_) {
                text += (image.partition == 0         ? digest(&state.flash.store.partitionTable())
                                : image.partition < 0 ? digest(nullptr)
                                                      : digest(state.flash.store.partition(image.partition)))
                    + "\n";
            }
            return text;
        });
    }

    std::vector<StationImage> images_;
    std::filesystem::path data_;
    std::string programmerMade_;
};

// "-auto" in a station folder of nine images updates the phone it finds:
// the switch to download mode, the eight images the folder load ticks
// (the OTP boot loader not sent) in their partitions as hashlib digests
// them, the progress dialog closed by itself, exit code 1.
TEST_F(MarletUpdate, AutoUpdatesThePhoneAndExitsWithOne)
{
    auto* made = prepare(30000, false);
    ASSERT_NE(made, nullptr);
    auto& phone = *made;
    if (!programmerMade_.empty()) {
        GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << programmerMade_;
    }
    startAuto();
    const std::string lines = output();
    EXPECT_EQ(marlet_.wait(), 1) << lines;
    EXPECT_EQ(flashedDigests(phone), expectedDigests()) << lines;
}

// SIGTERM while the phone is being flashed: Interrupt answered Yes twice,
// the download aborted, the program ends after its worker with exit code 2;
// the modem image is not the file's.
TEST_F(MarletUpdate, SigtermDuringTheFlashEndsTheRunAsAFailure)
{
    auto* made = prepare(3 << 20, true);
    ASSERT_NE(made, nullptr);
    auto& phone = *made;
    if (!programmerMade_.empty()) {
        GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << programmerMade_;
    }
    startAuto();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (phone.engine().mode() != vemo::sim::PhoneMode::Programmer && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(phone.engine().mode(), vemo::sim::PhoneMode::Programmer) << "the flash never began";
    ASSERT_EQ(::kill(marlet_.pid, SIGTERM), 0);
    const std::string lines = output();
    EXPECT_EQ(marlet_.wait(), 2) << lines;
    EXPECT_NE(flashedDigests(phone), expectedDigests()) << lines;
}

} // namespace
