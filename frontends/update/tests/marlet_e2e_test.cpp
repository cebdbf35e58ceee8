// The update program end to end: the built program as a process without a
// display in a station folder, with "-auto", over a running vemo-server
// and simulated USB phones (their diagnostic interface registered by the
// program, their modem interface held by it). The registration is read
// back through vemo-reg, the status, port and build text from the
// program's output; the server options during the run and after SIGTERM;
// a phone that stops answering and comes back; with two phones, a silent
// first phone is passed over for the next; a station folder of broken
// image pairs is refused before any connection. "-auto" updates a
// flashable phone, its progress in the output; its failures end the
// program with exit code 2.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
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
        ASSERT_TRUE(vemo::frontends::test::registerStationServer());
        makeImages(3);
    }
    void TearDown() override
    {
        if (marlet_.pid > 0 && ::kill(marlet_.pid, 0) == 0) {
            ::kill(marlet_.pid, SIGKILL);
            marlet_.wait();
        }
        endServer();
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_LOG_DIR");
    }
    // The server ended, asked to when it stays.
    void endServer() { EXPECT_TRUE(vemo::frontends::test::endStationServer()); }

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

// A station folder whose secondary boot loader and modem image lack their
// headers (the OEM pair whole): the start names both missing partners at
// once, the selection rule's text first, and ends as the start's other
// refusals do, before any connection: the attached phone hears nothing.
TEST_F(MarletServerRoad, AnIncompleteStationFolderNamesEveryMissingPartnerBeforeAnyConnection)
{
    auto& phone = startPhone("marlet-1", "M6500-1.0");
    for (const char* name : {"zrsbl.mbn", "oemsbl.mbn", "oemsblhd.mbn", "rulo.mbn"}) {
        std::ofstream(station / name) << "image";
    }
    startMarlet({"-auto"});
    std::vector<std::string> lines;
    for (std::string line = marlet_.readLine(60s); !line.empty(); line = marlet_.readLine(60s)) {
        lines.push_back(line.substr(0, line.find_last_not_of('\n') + 1));
    }
    EXPECT_EQ(marlet_.wait(), 0);
    const std::vector<std::string> refusal = {"Marlet FU: Rulo Modem Image and Header should be used together",
        "Secondary Boot Loader Header is missing: no zrsblhd_cfgdata.mbn beside zrsbl.mbn",
        "Rulo image header is missing: no rulohd.mbn beside rulo.mbn"};
    const auto first = std::find(lines.begin(), lines.end(), refusal[0]);
    ASSERT_NE(first, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(first, lines.end()), refusal);
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.rfind("Status: Connecting", 0) != 0 && line.rfind("Port: ", 0) != 0) << line;
    }
    EXPECT_TRUE(phone.engine().requests().empty());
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
    void startAuto(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.begin(), "-auto");
        marlet_ = start(arguments, {"VEMO_TIME_SCALE=0.2", "VEMO_DOWNLOAD_DATA_DIR=" + data_.string()});
    }
    std::string output()
    {
        std::string text;
        for (std::string line = marlet_.readLine(300s); !line.empty(); line = marlet_.readLine(300s)) {
            text += line + "\n";
        }
        return text;
    }
    // hashlib's digest of each image, "none" for one not sent or whose
    // partition is `writtenBelow` or above (the partition table is 0).
    std::string expectedDigests(int writtenBelow = 8) const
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
            expected += (image.partition < 0 || image.partition >= writtenBelow ? std::string("none")
                                                                                : hashed.substr(at, end - at))
                + "\n";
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
                const auto& table = state.flash.store.partitionTable();
                text += (image.partition == 0         ? digest(table.empty() ? nullptr : &table)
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

// The vemo-server of this test's runtime folder (-1: none): a process of
// the server's program whose environment names that folder.
pid_t serverOf(const std::filesystem::path& runtime)
{
    std::error_code error;
    const auto program = std::filesystem::canonical(VEMO_SERVER_PATH, error);
    const std::string wanted = "VEMO_RUNTIME_DIR=" + runtime.string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos
            || std::filesystem::read_symlink(entry.path() / "exe", error) != program) {
            continue;
        }
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        const std::string environment = std::string(1, '\0')
            + std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (environment.find('\0' + wanted + '\0') != std::string::npos) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return -1;
}

// The sequence number of the phone's first request that begins with `prefix` (0: none).
std::uint64_t firstRequest(vemo::sim::SimulatedPhone& phone, const vemo::sim::Bytes& prefix)
{
    for (const auto& request : phone.engine().requests()) {
        if (request.bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), request.bytes.begin())) {
            return request.sequence;
        }
    }
    return 0;
}

// The progress dialog's texts in the output, without their "Progress: ".
std::vector<std::string> progressLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Progress: ", 0) == 0) {
            lines.push_back(line.substr(10));
        }
    }
    return lines;
}

// "-auto" in a station folder of nine images updates the phone it finds:
// the switch to download mode, the eight images the folder load ticks
// (the OTP boot loader not sent) in their partitions as hashlib digests
// them, the progress dialog closed by itself, exit code 1. Without a
// display the dialog's texts come out after the connection's as they
// change: its start, the switch, each image's steps and the result, a
// line per step rather than per block.
TEST_F(MarletUpdate, AutoUpdatesThePhoneSayingEachStepAndExitsWithOne)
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

    EXPECT_LT(lines.find("Model: M6500-1.0\n"), lines.find("Progress: ")) << lines;
    const std::vector<std::string> progress = progressLines(lines);
    const char* const steps[] = {"Trying...", "Jumping to download mode...", "Decoding partition file",
        "Sending partition table", "Sending PBL data", "Sending ZRSBL header data", "Sending ZRSBL data",
        "Sending OEMSBL data", "Sending modem data", "Multi Image Download Complete"};
    auto at = progress.begin();
    for (const char* step : steps) {
        at = std::find(at, progress.end(), step);
        ASSERT_NE(at, progress.end()) << step << " not in its place in:\n" << lines;
    }
    EXPECT_EQ(progress.front(), "Trying...");
    EXPECT_EQ(progress.back(), "Multi Image Download Complete");
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()) << lines;
    EXPECT_EQ(std::count(progress.begin(), progress.end(), "MI - Download Progress"),
        std::count(progress.begin(), progress.end(), "MI - Start Download"))
        << lines;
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

// A failed "-auto" run ends the program with exit code 2 and never as a
// success; the partitions show how far the flash came, the last progress
// line the agent's failure where it reported one. A refused in-phone
// backup is no failure: the update goes on, the backup asked for before
// the switch to download mode.
TEST_F(MarletUpdate, AutoRunFailuresEndWithTwoAndARefusedBackupDoesNot)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments; // after "-auto"
        const char* knob; // the phone's control command before the run ("": none)
        bool killServer; // SIGKILL to vemo-server once the flash began (a paced phone, a large modem image)
        int exitCode;
        const char* line; // a line the output holds ("": none looked for)
        int writtenBelow; // partitions below it hold their images, the others nothing (-1: not all images)
        const char* result; // the last "Progress: " line (null: not looked at; "": none, no run began)
    };
    const Case cases[] = {
        // The third image's open (the secondary boot loader's) refused.
        {"the flash failing at the third image", {}, "flash-fault open-status 1 mode=3", false, 2, "", 3,
            "Software Download Aborted (Could not open downloader in ZRSBL mode)"},
        // The download-mode request echoed without the switch. Through the
        // server the port refuses the program's polls from the accepted
        // switch until its next detection, so the run goes on to the
        // countdown and the download, which the phone refuses.
        {"a phone that never leaves diagnostic mode", {}, "reply match=3A 3A", false, 2, "", 0, nullptr},
        {"a build text with KWEL", {}, "build-id \"M6500-KWEL-1.0\"", false, 2,
            "For the action you have selected all software images are mandatory", 0, ""},
        {"the server killed mid-flash", {}, "", true, 2, "", -1, nullptr},
        {"a refused CNV backup", {"-backup", "cnv"}, "nv-backup refuse", false, 1, "", 8,
            "Multi Image Download Complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endServer(); // the run before's, with its phone
        phones_.clear();
        auto* made = c.killServer ? prepare(3 << 20, true) : prepare(30000, false);
        ASSERT_NE(made, nullptr);
        auto& phone = *made;
        if (!programmerMade_.empty()) {
            GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << programmerMade_;
        }
        if (*c.knob != '\0') {
            ASSERT_FALSE(control(phone, c.knob).starts_with("ERR")) << c.knob;
        }
        startAuto(c.arguments);
        if (c.killServer) {
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (phone.engine().mode() != vemo::sim::PhoneMode::Programmer
                && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            ASSERT_EQ(phone.engine().mode(), vemo::sim::PhoneMode::Programmer) << "the flash never began";
            const pid_t server = serverOf(folder.path() / "run");
            ASSERT_GT(server, 0) << "no vemo-server of this test";
            ASSERT_EQ(::kill(server, SIGKILL), 0);
        }
        const std::string lines = output();
        const int status = marlet_.wait();
        EXPECT_EQ(status, c.exitCode) << lines;
        if (*c.line != '\0') {
            EXPECT_NE(lines.find(std::string(": ") + c.line + "\n"), std::string::npos) << lines; // a box
        }
        if (c.result != nullptr) {
            const std::vector<std::string> progress = progressLines(lines);
            EXPECT_EQ(progress.empty() ? "" : progress.back(), c.result) << lines;
        }
        if (c.writtenBelow >= 0) {
            EXPECT_EQ(flashedDigests(phone), expectedDigests(c.writtenBelow)) << lines;
        } else {
            EXPECT_NE(flashedDigests(phone), expectedDigests()) << lines;
        }
        if (c.arguments.size() == 2) { // the CNV backup asked for before the download-mode request
            const std::uint64_t backup = firstRequest(phone, {0x80, 0x37, 0x00, 0x00});
            EXPECT_NE(backup, 0u);
            EXPECT_LT(backup, firstRequest(phone, {0x3A}));
        }
    }
}

// A flash the download agent ends: the progress lines and exit code stay
// the system's, and one line of the program's own on standard error says
// what the agent said of it, which the server's environment decides: a
// flash programmer missing from the data folder is named with that folder
// and VEMO_DOWNLOAD_DATA_DIR, and every such failure names the agent's
// debug log, which holds the failure's steps.
TEST_F(MarletUpdate, AFailedFlashSaysOnStandardErrorWhyAndWhereTheAgentsLogIs)
{
    struct Case {
        const char* name;
        bool programmer; // the data folder holds the programmers (objcopy made them)
        const char* knob; // the phone's control command before the run ("": none)
        const char* result; // the last "Progress: " line
        std::string said; // the line on standard error, before the log's path
        std::string logged; // a line the debug log holds
    };
    const std::filesystem::path data = folder.path() / "data"; // prepare's
    const std::string programmer = (data / "dlprg19.hex").string();
    const Case cases[] = {
        {"no programmer in the data folder", false, "", "Software Download Aborted (Open ARM PRG error)",
            "marlet: the flash programmer " + programmer
                + " was not found (No such file or directory): flash programmers come from the download agent's "
                  "data folder, "
                + data.string()
                + ", which VEMO_DOWNLOAD_DATA_DIR names in the server's environment; put the programmer there; "
                  "the download agent's log: ",
            "ERROR: opening " + programmer + ": No such file or directory"},
        {"the flash failing at the third image", true, "flash-fault open-status 1 mode=3",
            "Software Download Aborted (Could not open downloader in ZRSBL mode)",
            "marlet: the download agent's log: ", "Exit multi-image download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endServer(); // the run before's, with its phone
        phones_.clear();
        auto* made = prepare(30000, false);
        ASSERT_NE(made, nullptr);
        auto& phone = *made;
        if (!c.programmer) {
            for (const auto& entry : std::filesystem::directory_iterator(data_)) {
                std::filesystem::remove(entry.path());
            }
        } else if (!programmerMade_.empty()) {
            GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << programmerMade_;
        }
        if (*c.knob != '\0') {
            ASSERT_FALSE(control(phone, c.knob).starts_with("ERR")) << c.knob;
        }
        const auto errorsFile = folder.path() / "errors.txt";
        marlet_ = start({"-auto"}, {"VEMO_TIME_SCALE=0.2", "VEMO_DOWNLOAD_DATA_DIR=" + data_.string()}, errorsFile);
        const std::string lines = output();
        EXPECT_EQ(marlet_.wait(), 2) << lines;
        const std::vector<std::string> progress = progressLines(lines);
        EXPECT_EQ(progress.empty() ? "" : progress.back(), c.result) << lines;

        std::ifstream in(errorsFile);
        std::vector<std::string> own;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("marlet: ", 0) == 0) {
                own.push_back(line);
            }
        }
        const std::string log = (folder.path() / ("Dload_" + phone.portName() + ".dbg")).string();
        EXPECT_EQ(own, std::vector<std::string>{c.said + log}) << lines;
        std::ifstream written(log);
        const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
}

} // namespace
