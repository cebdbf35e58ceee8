// The hex image and PBN/MBN image downloads end to end: the agent, the real
// port and phone components and the simulated flashable phone. Images are
// HEX files made by objcopy (with an extended address record in front) or
// raw PBN files; the phone's flash afterwards must hold them, with the
// download counter the agent computed from the phone's old one, and the
// counter file must hold the same count. A bundle's boot loader goes into
// a NAND phone's flash before its image, and is refused on a NOR phone
// before anything is written. The model and hardware checks, a
// phone that never comes back, a NAK storm and an unplug half-way end with
// their failures, and the agent takes the next request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agents/download/agent/tests/agent_phone_fixture.h"
#include "agents/download/image/CBannerHeaderFormat.h"
#include "agents/download/image/CDrelHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CIntelHexFormat.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "platform/sanitizers.h"

namespace vemo::download::test {
namespace {

// Runs the test's road as the local download's operation and keeps the
// counter file before the operation's folder goes.
class HexAgent : public COrvelDownloadAgent {
public:
    std::function<bool(COrvelDownloadAgent&)> road;
    std::string counterFile = "-";
    bool result = false;

protected:
    void RunOperation(SHORT, const RequestParameters&, const RequestSlot&) override
    {
        result = road(*this);
        std::ifstream file(OperationTempFolder() / "$SYS_RMT.COUNT");
        if (file) {
            counterFile.assign(std::istreambuf_iterator<char>(file), {});
        }
    }
};

constexpr WORD kSimModel = 0x5E;
constexpr WORD kFamily = 0x77;
constexpr DWORD kImageSize = 20000;
constexpr DWORD kProgrammerAddress = 0x1F0000;

std::vector<BYTE> randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<BYTE> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<BYTE>(generator());
    }
    return bytes;
}

void put16(std::vector<BYTE>& bytes, std::size_t at, WORD value)
{
    bytes[at] = static_cast<BYTE>(value);
    bytes[at + 1] = static_cast<BYTE>(value >> 8);
}

void put32(std::vector<BYTE>& bytes, std::size_t at, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
    }
}

// The bytes of an image with a DREL header of this model and header
// version and a stamped information block.
std::vector<BYTE> drelImage(WORD model, WORD version, unsigned seed)
{
    auto bytes = randomBytes(kImageSize, seed);
    std::memcpy(bytes.data() + 32, "DREL", 4);
    put16(bytes, 36, kFamily);
    put16(bytes, 38, model);
    put16(bytes, 40, version);
    put16(bytes, 42, 1);
    put32(bytes, 80, 0);
    CMemoryPhoneImage image(1024);
    image.Write(0, bytes.data(), kImageSize, 0);
    auto& header = image.GetHeaderSelector();
    EXPECT_EQ(header.Select(), CImageHeaderFormat::kArm);
    header.StampDigest(0x0102);
    image.Read(0, bytes.data(), kImageSize, 0);
    return bytes;
}

void writeBinary(const std::filesystem::path& path, const std::vector<BYTE>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// objcopy's Intel HEX of `bytes` at `address`, with the extended address
// record of address 0 in front as the phones' HEX files have it.
void objcopyHex(const std::filesystem::path& hex, const std::vector<BYTE>& bytes, DWORD address)
{
    const auto binary = hex.string() + ".bin";
    writeBinary(binary, bytes);
    const auto raw = hex.string() + ".raw";
    char command[1024];
    std::snprintf(command, sizeof command, "objcopy -I binary -O ihex --change-addresses 0x%X %s %s",
        static_cast<unsigned>(address), binary.c_str(), raw.c_str());
    ASSERT_EQ(std::system(command), 0) << command;
    std::ifstream in(raw);
    std::ofstream out(hex);
    out << ":020000040000FA\n" << in.rdbuf();
}

class HexPbnPhoneTest : public AgentPhoneFixture<HexAgent> {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        options.config.flashable = true;
        options.config.version.model = static_cast<std::uint8_t>(phoneModel);
        options.config.version.vocoderMajor = vocoder;
    }

    void SetUp() override
    {
        AgentPhoneFixture<HexAgent>::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The table's programmer for this phone, made by objcopy.
        tableProgrammer(kSimModel, 3);
        bool nand = false;
        bool multiImage = false;
        const auto bannerName = CBannerHeaderFormat().GetProgrammerFile(false, false, kSimModel, modeDiagnostic, 0,
            nand, multiImage, 0);
        ASSERT_FALSE(bannerName.empty());
        objcopyHex(root_ / "data" / bannerName, randomBytes(4096, 4), kProgrammerAddress);
    }

    // Writes the DREL programmer the table names for a phone of `model`
    // in diagnostic mode (random bytes, by objcopy); true when it is for
    // NAND flash.
    bool tableProgrammer(WORD model, unsigned seed)
    {
        bool nand = false;
        bool multiImage = false;
        const auto name = CDrelHeaderFormat().GetProgrammerFile(false, false, model, modeDiagnostic, 0, nand,
            multiImage, 0);
        EXPECT_FALSE(name.empty());
        objcopyHex(root_ / "data" / name, randomBytes(4096, seed), kProgrammerAddress);
        return nand;
    }

    // Zips `names` of `folder` into the data folder's `bundle` with Python's
    // zipfile.
    void zipBundle(const std::filesystem::path& folder, const std::string& bundle, const std::string& names)
    {
        const char* python = std::getenv("VEMO_TEST_PYTHON");
        const std::string zip = "cd '" + folder.string() + "' && " + (python != nullptr ? python : "/usr/bin/python3")
            + " -m zipfile -c '" + (root_ / "data" / bundle).string() + "' " + names;
        ASSERT_EQ(std::system(zip.c_str()), 0) << zip;
    }

    // Turns the port's polling off (an empty port-control packet), so that
    // no detection probe falls among the Kelb requests of the programmer's
    // start; the streaming protocol turns it on again when it goes, so that
    // the phone is found after its reset. An image of kind 1 (no streaming)
    // leaves the polling on.
    void quietPort()
    {
        com::ComPtr<IOrvelConnection> connection;
        ASSERT_EQ(portComponent.As(&connection), S_OK);
        BYTE none = 0;
        ASSERT_EQ(connection->Send(0, &none, eventPortControl, 0, 0, 0), S_OK);
    }

    // Puts an old image's header into the phone's flash: its family, header
    // version 3 and the download counter.
    void oldImageWithCounter(DWORD counter)
    {
        auto bytes = drelImage(kSimModel, 3, 99);
        put32(bytes, 80, counter);
        engine().withPhone([&](sim::PhoneState& state) { state.flash.store.writeLinear(0, bytes); });
    }

    std::vector<BYTE> flash(DWORD size)
    {
        return engine().withPhone([&](sim::PhoneState& state) {
            auto bytes = state.flash.store.readLinear(0, size);
            return bytes ? std::vector<BYTE>(bytes->begin(), bytes->end()) : std::vector<BYTE>();
        });
    }

    // Starts the local download with `road` as its body and waits for its end.
    bool run(std::function<bool(COrvelDownloadAgent&)> road, bool quiet = true)
    {
        agent->road = std::move(road);
        recorder->clear();
        if (quiet) {
            quietPort();
        }
        com::Bstr file("image");
        com::Bstr spc("000000");
        EXPECT_EQ(requests->StartLocalDownload(file.get(), spc.get(), 0, nullptr, 0, 0, 0, 0, 0), S_OK);
        server->join();
        return agent->result;
    }

    bool runHex(const std::filesystem::path& hex, bool overrideModelCheck = false, bool quiet = true)
    {
        return run(
            [&](COrvelDownloadAgent& a) {
                return a.HexImageDownload(hex.string(), hex.string(), "", false, "000000", false, nullptr,
                    overrideModelCheck, false, 0, 0, nullptr);
            },
            quiet);
    }

    // The agent's debug log, for the messages of a failing test.
    std::string debugLog()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / "log")) {
            std::ifstream file(entry.path());
            text.append(std::istreambuf_iterator<char>(file), {});
        }
        return text;
    }

    // The DownloadEvents as "status/error".
    std::vector<std::string> downloadEvents()
    {
        std::vector<std::string> found;
        for (const auto& event : recorder->events()) {
            if (event.name == "DownloadEvent") {
                found.push_back(std::to_string(event.values[0]) + "/" + std::to_string(event.values[1]));
            }
        }
        return found;
    }

    WORD phoneModel = kSimModel;
    std::uint8_t vocoder = 1;
};

TEST_F(HexPbnPhoneTest, AHexImageGoesIntoFlashWithTheNextDownloadCount)
{
    const struct {
        DWORD phoneCount;
        const char* file;
        DWORD written;
    } cases[] = {
        {0xABC, "00000ABD", 0xABD},
        {0xFFFFFFFE, "00000000", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        oldImageWithCounter(c.phoneCount);
        auto image = drelImage(kSimModel, 3, 5);
        const auto hex = root_ / "image.hex";
        objcopyHex(hex, image, 0);
        EXPECT_TRUE(runHex(hex)) << debugLog();
        EXPECT_EQ(downloadEvents().back(), "113/0");
        EXPECT_EQ(agent->counterFile, c.file);
        put32(image, 80, c.written);
        EXPECT_EQ(flash(kImageSize), image) << "the phone holds the image with the new count";
        ASSERT_TRUE(waitForPhoneMode(modeDiagnostic));
    }
}

TEST_F(HexPbnPhoneTest, APbnImageGoesWholeIntoFlash)
{
    const auto bytes = drelImage(kSimModel, 2, 8);
    const auto pbn = root_ / "image.pbn";
    writeBinary(pbn, bytes);
    EXPECT_TRUE(run([&](COrvelDownloadAgent& a) {
        return a.PbnMbnImageDownload(pbn.string(), false, "000000", false, nullptr, false, false, 0, 0, "", nullptr);
    }));
    const auto events = downloadEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "685/0");
    EXPECT_EQ(events.back(), "113/0");
    EXPECT_EQ(flash(kImageSize), bytes);
}

TEST_F(HexPbnPhoneTest, AnImageOfAnotherModelIsRefusedBeforeDownloadMode)
{
    const auto hex = root_ / "image.hex";
    objcopyHex(hex, drelImage(kSimModel + 1, 2, 5), 0);
    EXPECT_FALSE(runHex(hex));
    EXPECT_EQ(downloadEvents().back(), "103/191");
    EXPECT_TRUE(waitForPhoneMode(modeDiagnostic, 1s)) << "the phone never left diagnostic mode";
    // Overridden, the same image goes in.
    EXPECT_TRUE(runHex(hex, true));
    EXPECT_EQ(downloadEvents().back(), "113/0");
}

TEST_F(HexPbnPhoneTest, APhoneThatNeverComesBackEndsWithNoCommunication)
{
    engine().withPhone([](sim::PhoneState& state) { state.flash.knobs.stayOffAfterReset = true; });
    const auto hex = root_ / "image.hex";
    objcopyHex(hex, drelImage(kSimModel, 2, 5), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runHex(hex));
    EXPECT_EQ(downloadEvents().back(), "103/143") << debugLog();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the 240 s wait is scaled";
}

TEST_F(HexPbnPhoneTest, ANakStormOnTheProgrammerEndsWithAFailedWriteAndTheNextRequestRuns)
{
    engine().withPhone([](sim::PhoneState& state) {
        state.flash.knobs.nakReason = 5;
        state.flash.knobs.nakTimes = -1;
    });
    const auto hex = root_ / "image.hex";
    objcopyHex(hex, drelImage(kSimModel, 2, 5), 0);
    EXPECT_FALSE(runHex(hex));
    EXPECT_EQ(downloadEvents().back(), "103/219") << "the write the phone never took is told";

    // The phone still waits in its boot loader: the next request starts
    // there and goes through.
    engine().withPhone([](sim::PhoneState& state) { state.flash.knobs.nakTimes = 0; });
    EXPECT_TRUE(runHex(hex)) << debugLog();
    EXPECT_EQ(downloadEvents().back(), "113/0");
}

TEST_F(HexPbnPhoneTest, APhoneUnpluggedHalfWayEndsTheDownloadAndTheNextRequestIsTaken)
{
    const auto hex = root_ / "image.hex";
    objcopyHex(hex, drelImage(kSimModel, 2, 5), 0);
    sim::FaultRule unplug;
    unplug.fault.kind = sim::FaultKind::Disconnect;
    unplug.match = {0x07, 0x4C, 0x10, 0x00, 0x00}; // the stream write at 0x104C
    engine().armFault(unplug);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runHex(hex));
    const auto events = downloadEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "103/219") << "the write the phone never took is told";
    EXPECT_EQ(std::count(events.begin(), events.end(), "113/0"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    LONG locked = 1;
    phone->get_IsPhoneLocked(&locked);
    EXPECT_EQ(locked, 0) << "the operation let go of the phone";
    // The agent takes the next request, which ends with its own status. The
    // port was taken down with its device: there is no polling to quiet.
    run(
        [&](COrvelDownloadAgent& a) {
            return a.HexImageDownload(hex.string(), hex.string(), "", false, "000000", false, nullptr, false, false, 0,
                0, nullptr);
        },
        false);
    const auto next = downloadEvents();
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(next.back() == "113/0" || next.back().rfind("103/", 0) == 0) << next.back();
}

TEST_F(HexPbnPhoneTest, AnAbortFromAnotherThreadEndsTheDownloadWithoutAStatus)
{
    // The phone takes the writes but never acknowledges them: the writer
    // waits, and the abort comes meanwhile.
    engine().withPhone([](sim::PhoneState& state) { state.flash.knobs.dropAcks = 1 << 20; });
    const auto hex = root_ / "image.hex";
    objcopyHex(hex, drelImage(kSimModel, 2, 5), 0);
    agent->road = [&](COrvelDownloadAgent& a) {
        return a.HexImageDownload(hex.string(), hex.string(), "", false, "000000", false, nullptr, false, false, 0, 0,
            nullptr);
    };
    recorder->clear();
    quietPort();
    com::Bstr file("image");
    com::Bstr spc("000000");
    ASSERT_EQ(requests->StartLocalDownload(file.get(), spc.get(), 0, nullptr, 0, 0, 0, 0, 0), S_OK);
    // The flash device is named once the image's protocol has its parameters.
    ASSERT_NE(recorder->waitFor([](const AgentEvent& e) { return e.name == "DownloadEvent" && e.values[0] == 242; })
                  .name,
        "<none>");
    std::thread aborter([&] { requests->Abort(); });
    aborter.join(); // returns once the operation has ended
    EXPECT_TRUE(agent->IsAborted());
    server->join();
    for (const auto& event : downloadEvents()) {
        EXPECT_TRUE(event.rfind("103/", 0) != 0 && event != "113/0") << "a status after the abort: " << event;
    }
    LONG locked = 1;
    phone->get_IsPhoneLocked(&locked);
    EXPECT_EQ(locked, 0);
}

// A phone of model 7 whose programmer answers the Kelb protocol takes an
// image of kind 1 over it.
class HexKelbPhoneTest : public HexPbnPhoneTest {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        phoneModel = 7;
        HexPbnPhoneTest::configurePhone(options);
    }
};

TEST_F(HexKelbPhoneTest, AnImageOfKindOneGoesOverKelb)
{
    engine().withPhone([](sim::PhoneState& state) {
        state.flash.knobs.kelbProgrammer = true;
        state.flash.knobs.familyModel = 7; // the family of banner model 7
        state.flash.knobs.flashSizeCode = 2; // an AMD Am29LV800T: sectors 0x10000 to 0xFFFFF
        state.flash.knobs.flashDeviceCode = 4;
    });
    // A banner image of model 7 from 0x40000 up to its information block.
    constexpr DWORD kStart = 0x40000;
    constexpr DWORD kEnd = 0xFC000;
    auto bytes = randomBytes(kEnd - kStart, 11);
    const std::string banner = std::string("Copyright (c) Tessovar All Rights Reserved.abc") + char(7);
    std::memcpy(bytes.data() + 0x10, banner.data(), banner.size());
    {
        CMemoryPhoneImage image(2048);
        image.SetStart(kStart, 0);
        image.Write(kStart, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
        auto& header = image.GetHeaderSelector();
        ASSERT_EQ(header.Select(), CImageHeaderFormat::kIntel);
        header.StampDigest(0x0304);
        image.Read(kStart, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
    }
    const auto hex = root_ / "banner.hex";
    objcopyHex(hex, bytes, kStart);
    EXPECT_TRUE(runHex(hex, false, /*quiet*/ false)) << debugLog();
    const auto events = downloadEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "108/0"), events.end()) << "kind 1";
    EXPECT_EQ(events.back(), "113/0");
    const auto ram = engine().withPhone(
        [&](sim::PhoneState& state) { return state.flash.store.readRam(kStart, bytes.size()); });
    EXPECT_TRUE(std::equal(ram.begin(), ram.end(), bytes.begin(), bytes.end())) << "the phone holds the image";
    EXPECT_EQ(engine().withPhone([](sim::PhoneState& state) { return state.flash.store.goAddress; }),
        kProgrammerAddress)
        << "the programmer was started first";
}

// A phone of model 13 with a vocoder other than 12 takes no CN3 software.
class HexHardwarePhoneTest : public HexPbnPhoneTest {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        phoneModel = 13;
        vocoder = 11;
        HexPbnPhoneTest::configurePhone(options);
    }
};

TEST_F(HexHardwarePhoneTest, CnSoftwareNeedsVocoderTwelve)
{
    const auto hex = root_ / "CN3MAIN.hex";
    objcopyHex(hex, drelImage(13, 2, 5), 0);
    EXPECT_FALSE(runHex(hex, true)); // the model check overridden, the hardware check stays
    EXPECT_EQ(downloadEvents().back(), "103/236");
}

TEST_F(HexPbnPhoneTest, ABundleFlashesItsHexImageAndLoadsItsEfsFiles)
{
    // The bundle's files, zipped by Python's zipfile: the image, an efs.cfg
    // and the file it puts into the EFS.
    const auto files = root_ / "bundle-files";
    std::filesystem::create_directories(files / "efs");
    const auto image = drelImage(kSimModel, 3, 21);
    objcopyHex(files / "phone.hex", image, 0);
    std::filesystem::remove(files / "phone.hex.bin");
    std::filesystem::remove(files / "phone.hex.raw");
    std::ofstream(files / "efs.cfg") << "!VERSION EFS CFG 1.0\n+cfg\\\n=efs\nlimits.txt,limits.txt,SYS\n";
    std::ofstream(files / "efs" / "limits.txt") << "max=7\n";
    zipBundle(files, "phone.hxb", "phone.hex efs.cfg efs");
    ASSERT_FALSE(HasFatalFailure());
    oldImageWithCounter(0x10);

    EXPECT_TRUE(run([&](COrvelDownloadAgent& a) {
        RequestParameters request;
        request.fileName = "phone.hxb";
        request.spc = "000000";
        return a.LocalDownloadOperation(request);
    })) << debugLog();
    const auto events = downloadEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "250/0");
    EXPECT_NE(std::find(events.begin(), events.end(), "137/0"), events.end()) << "the bundle's reset";
    EXPECT_EQ(events.back(), "113/0");
    auto expected = image;
    put32(expected, 80, 0x11);
    EXPECT_EQ(flash(kImageSize), expected);
    EXPECT_TRUE(engine().withPhone([](sim::PhoneState& state) { return state.efs.fileContent("/cfg/limits.txt"); })
        == std::optional<sim::Bytes>(sim::Bytes{'m', 'a', 'x', '=', '7', '\n'}));
}

// A bundle's end comes within this, 60,000 entries unpacked included (the
// sanitizers' instrumented file operations are slower by far).
#if defined(VEMO_TSAN) || defined(VEMO_ASAN)
constexpr auto kPromptEnd = std::chrono::seconds(300);
#else
constexpr auto kPromptEnd = std::chrono::seconds(60);
#endif

// Hostile bundles, made by Python's zipfile: each ends promptly with its
// status, writes nothing outside the operation's folder, and a bundle that
// does flash still writes its good EFS entry. Local names of efs.cfg that
// lead out are refused each at once as a file that cannot be written.
TEST_F(HexPbnPhoneTest, HostileBundlesEndPromptlyWithTheirStatus)
{
    // A size limit below the 2 GiB entry, as a server would set it.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Tessovar\\Vemo Software Download\\Settings", &key),
        ERROR_SUCCESS);
    const DWORD megabytes = 64;
    ASSERT_EQ(RegSetValueEx(key, "Bundle Size Limit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&megabytes),
                  sizeof megabytes),
        ERROR_SUCCESS);
    const auto files = root_ / "hostile";
    std::filesystem::create_directories(files);
    objcopyHex(files / "good.hex", drelImage(kSimModel, 3, 31), 0);
    const char* python = std::getenv("VEMO_TEST_PYTHON");
    const std::string make = std::string(python != nullptr ? python : "/usr/bin/python3") + " '" + HOSTILE_SCRIPT
        + "' '" + (root_ / "data").string() + "' '" + (files / "good.hex").string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    const struct Case {
        const char* bundle;
        std::string end; // the last DownloadEvent, "status/error"
        std::string text; // its text
        bool efsWritten; // the good EFS entry reached the phone
    } cases[] = {
        {"names", "113/0", "", true},
        {"onerecord", "103/177", "", false}, // no data: no known layout
        {"longline", "113/0", "", true},
        {"checksum", "103/176", "", false},
        {"digits", "103/176", "", false},
        {"length", "103/176", "", false},
        {"overlap", "103/223", "", false},
        {"link", "103/246", "link.hex", false},
        {"bomb", "103/246", "zeros.bin", false},
        {"many", "103/102", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        engine().withPhone([](sim::PhoneState& state) { state.efs.unlink("/cfg/limits.txt"); });
        oldImageWithCounter(0x10);
        const auto started = std::chrono::steady_clock::now();
        run([&](COrvelDownloadAgent& a) {
            RequestParameters request;
            request.fileName = std::string(c.bundle) + ".hxb";
            request.spc = "000000";
            return a.LocalDownloadOperation(request);
        });
        EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptEnd);
        std::vector<std::string> ends;
        std::string lastText;
        std::vector<std::string> refused;
        for (const auto& event : recorder->events()) {
            if (event.name == "DownloadEvent" && (event.values[0] == 103 || event.values[0] == 113)) {
                ends.push_back(std::to_string(event.values[0]) + "/" + std::to_string(event.values[1]));
                lastText = event.text;
            }
            if (event.name == "NvBackupEvent" && event.values[0] == 249 && event.values[1] == 256) {
                refused.push_back(event.text);
            }
        }
        EXPECT_EQ(ends, std::vector<std::string>{c.end}) << debugLog();
        EXPECT_EQ(lastText, c.text);
        if (std::string(c.bundle) == "names") {
            EXPECT_EQ(refused, (std::vector<std::string>{"passwd1", "passwd2", "passwd3"}));
        } else {
            EXPECT_TRUE(refused.empty()) << refused.front();
        }
        EXPECT_EQ(engine()
                      .withPhone([](sim::PhoneState& state) { return state.efs.fileContent("/cfg/limits.txt"); })
                      .has_value(),
            c.efsWritten);
        EXPECT_FALSE(std::filesystem::exists(root_ / "zeros.bin"));
    }
    RegDeleteValue(key, "Bundle Size Limit");
    RegCloseKey(key);
}

// A phone of model 200, whose programmer in the table is for NAND flash:
// the hex road writes a boot loader before the image only there.
class HexNandPhoneTest : public HexPbnPhoneTest {
protected:
    static constexpr WORD kNandModel = 200;
    static constexpr DWORD kBootAddress = 0x200000;

    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        phoneModel = nandPhone ? kNandModel : kSimModel;
        HexPbnPhoneTest::configurePhone(options);
        options.config.buildId.mobileModel = static_cast<std::uint8_t>(phoneModel);
    }

    void SetUp() override
    {
        HexPbnPhoneTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(tableProgrammer(phoneModel, 5), nandPhone);
    }

    // The bundle "<name>.hxb" in the data folder, zipped by Python's
    // zipfile: the image and the boot loader (Intel HEX made by objcopy),
    // an efs.cfg and the file it puts into the phone's EFS.
    void makeBundle(const std::string& name, const std::vector<BYTE>& image, const std::vector<BYTE>& boot)
    {
        const auto files = root_ / "bundle-files";
        std::filesystem::create_directories(files / "efs");
        objcopyHex(files / (name + ".hex"), image, 0);
        objcopyHex(files / "BOOT_LOADER.hex", boot, kBootAddress);
        for (const auto& made : {name + ".hex", std::string("BOOT_LOADER.hex")}) {
            std::filesystem::remove(files / (made + ".bin"));
            std::filesystem::remove(files / (made + ".raw"));
        }
        std::ofstream(files / "efs.cfg") << "!VERSION EFS CFG 1.0\n+cfg\\\n=efs\nboot.txt,boot.txt,SYS\n";
        std::ofstream(files / "efs" / "boot.txt") << "loader=2\n";
        zipBundle(files, name + ".hxb", name + ".hex BOOT_LOADER.hex efs.cfg efs");
    }

    bool runBundle(const std::string& file)
    {
        return run([&](COrvelDownloadAgent& a) {
            RequestParameters request;
            request.fileName = file;
            request.spc = "000000";
            return a.LocalDownloadOperation(request);
        });
    }

    std::vector<BYTE> flashAt(DWORD address, std::size_t size)
    {
        return engine().withPhone([&](sim::PhoneState& state) {
            auto bytes = state.flash.store.readLinear(address, size);
            return bytes ? std::vector<BYTE>(bytes->begin(), bytes->end()) : std::vector<BYTE>();
        });
    }

    std::optional<sim::Bytes> efsFile(const std::string& path)
    {
        return engine().withPhone([&](sim::PhoneState& state) { return state.efs.fileContent(path); });
    }

    bool nandPhone = true;
};

TEST_F(HexNandPhoneTest, ABundleFlashesItsBootLoaderThenItsImageThenLoadsItsEfsFiles)
{
    const auto image = drelImage(kNandModel, 3, 31);
    const auto boot = randomBytes(6000, 32);
    makeBundle("nand", image, boot);
    ASSERT_FALSE(HasFatalFailure());
    oldImageWithCounter(0x20);
    engine().clearRequests();

    EXPECT_TRUE(runBundle("nand.hxb")) << debugLog();

    // Both in the phone's flash: the boot loader at its HEX address, the
    // image with the next download count; the EFS file in the phone's EFS.
    EXPECT_TRUE(flashAt(kBootAddress, boot.size()) == boot) << "the phone holds the boot loader";
    auto expected = image;
    put32(expected, 80, 0x21);
    EXPECT_TRUE(flash(kImageSize) == expected) << "the phone holds the image";
    EXPECT_TRUE(efsFile("/cfg/boot.txt")
        == std::optional<sim::Bytes>(sim::Bytes{'l', 'o', 'a', 'd', 'e', 'r', '=', '2', '\n'}));

    // In this order: the boot loader's open (mode 1) and its writes, the
    // image's open (mode 2) and its writes, then the EFS requests.
    std::optional<std::size_t> bootOpen, bootWrite, imageOpen, imageWrite, efs;
    const auto requests = engine().requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& bytes = requests[i].bytes;
        const auto first = [&](std::optional<std::size_t>& at) {
            if (!at) {
                at = i;
            }
        };
        if (bytes.size() == 2 && bytes[0] == 0x13) {
            first(bytes[1] == 1 ? bootOpen : imageOpen);
        } else if (bytes.size() > 5 && bytes[0] == 0x07) {
            const DWORD address = bytes[1] | (bytes[2] << 8) | (bytes[3] << 16) | (DWORD(bytes[4]) << 24);
            first(address >= kBootAddress ? bootWrite : imageWrite);
        } else if (bytes.size() > 2 && bytes[0] == 0x4B && bytes[1] == 19 && imageWrite) {
            first(efs);
        }
    }
    ASSERT_TRUE(bootOpen && bootWrite && imageOpen && imageWrite && efs);
    EXPECT_LT(*bootOpen, *bootWrite);
    EXPECT_LT(*bootWrite, *imageOpen);
    EXPECT_LT(*imageOpen, *imageWrite);
    EXPECT_LT(*imageWrite, *efs);

    const auto events = downloadEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "250/0");
    EXPECT_NE(std::find(events.begin(), events.end(), "137/0"), events.end()) << "the bundle's reset";
    EXPECT_EQ(events.back(), "113/0");
    bool bootComplete = false;
    for (const auto& event : recorder->events()) {
        if (event.name == "BootDownloadStatus") {
            EXPECT_NE(event.values.at(0), 103u) << "boot loader failure " << event.values.at(1);
        }
        bootComplete = bootComplete || event.name == "BootDownloadComplete";
    }
    EXPECT_TRUE(bootComplete);
}

// The same bundle for a phone whose programmer is for NOR flash: the boot
// loader cannot go there, and neither does the image nor the EFS file.
class HexNorBundlePhoneTest : public HexNandPhoneTest {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        nandPhone = false;
        HexNandPhoneTest::configurePhone(options);
    }
};

TEST_F(HexNorBundlePhoneTest, ABootLoaderInTheBundleIsRefusedBeforeTheImage)
{
    const auto image = drelImage(kSimModel, 3, 33);
    makeBundle("nor", image, randomBytes(3000, 34));
    ASSERT_FALSE(HasFatalFailure());
    oldImageWithCounter(0x20);
    const auto before = flash(kImageSize);
    engine().clearRequests();

    EXPECT_FALSE(runBundle("nor.hxb"));
    std::vector<std::string> boot;
    for (const auto& event : recorder->events()) {
        if (event.name == "BootDownloadStatus") {
            boot.push_back(std::to_string(event.values.at(0)) + "/" + std::to_string(event.values.at(1)));
        }
    }
    EXPECT_EQ(boot, std::vector<std::string>{"103/610"});
    const auto events = downloadEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "113/0"), 0);
    EXPECT_TRUE(flash(kImageSize) == before) << "the image was not written";
    EXPECT_FALSE(efsFile("/cfg/boot.txt").has_value()) << "the EFS files were not loaded";
    for (const auto& request : engine().requests()) {
        EXPECT_FALSE(request.bytes.size() > 1 && request.bytes[0] == 0x13) << "a downloader was opened";
    }
}

} // namespace
} // namespace vemo::download::test
