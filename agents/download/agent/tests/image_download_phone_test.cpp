// The multi-image, CEFS and boot-loader downloads end to end: the agent
// with the real port and phone components on the simulated phone, which
// takes the programmer through its Kelb boot loader and the images through
// its streaming programmer. What reaches the phone's partitions is compared
// with the files, and the phone's padded hashes with Python's hashlib; a
// second run skips what the phone holds; faults of the phone end each
// download with its failure within the scaled bounds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "agents/download/agent/tests/agent_phone_fixture.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/image/CPhoneImage.h"
#include "com/storage/structured_storage.h"

namespace vemo::download::test {
namespace {

// The NAND phone's programmer (model 200 in the programmer table) and the
// NOR phone's (the default).
constexpr BYTE kNandModel = 200;
constexpr const char* kNandProgrammer = "modelprg_e.hex";

std::vector<BYTE> randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<BYTE> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<BYTE>(generator());
    }
    return bytes;
}

std::vector<BYTE> contentOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// SHA-1 of each file padded with 0xFF to whole pages, by Python's hashlib,
// as 40 hex digits; empty when python3 cannot run.
std::vector<std::string> pythonPaddedSha1(const std::vector<std::filesystem::path>& files, unsigned page)
{
    std::string command = "python3 -c \"import hashlib,sys\n"
                          "p=int(sys.argv[1])\n"
                          "for f in sys.argv[2:]:\n"
                          " d=open(f,'rb').read(); d+=b'\\xff'*((-len(d))%p); print(hashlib.sha1(d).hexdigest())\" "
        + std::to_string(page);
    for (const auto& file : files) {
        command += " '" + file.string() + "'";
    }
    command += " 2>/dev/null";
    std::vector<std::string> digests;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return digests;
    }
    char line[64] = {};
    while (std::fgets(line, sizeof line, pipe) != nullptr && std::strlen(line) >= 40) {
        digests.emplace_back(line, 40);
    }
    ::pclose(pipe);
    return digests;
}

std::string hexOf(const sim::Sha1Digest& digest)
{
    std::string text;
    char two[3];
    for (const auto byte : digest) {
        std::snprintf(two, sizeof two, "%02x", unsigned(byte));
        text += two;
    }
    return text;
}

// Writes an Intel HEX file of `bytes` at `address` with objcopy.
bool writeHex(const std::filesystem::path& hex, const std::filesystem::path& scratch, const std::vector<BYTE>& bytes,
    DWORD address, DWORD entryOffset)
{
    std::ofstream(scratch, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    char command[1024];
    std::snprintf(command, sizeof command,
        "objcopy -I binary -O ihex --change-addresses 0x%X --set-start 0x%X '%s' '%s' 2>/dev/null",
        static_cast<unsigned>(address), static_cast<unsigned>(entryOffset), scratch.c_str(), hex.c_str());
    if (std::system(command) != 0) {
        return false;
    }
    // objcopy gives no extended address below 64 KiB; the reader takes
    // data only after one.
    std::ifstream in(hex);
    const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(hex) << ":020000040000FA\n" << records;
    return true;
}

// The agent whose operation may be the test's own body.
class BodyAgent : public COrvelDownloadAgent {
public:
    std::function<void()> body;

protected:
    void RunOperation(SHORT index, const RequestParameters& parameters, const RequestSlot& slot) override
    {
        if (auto run = std::exchange(body, nullptr)) {
            run();
            return;
        }
        COrvelDownloadAgent::RunOperation(index, parameters, slot);
    }
};

class ImagePhoneTest : public AgentPhoneFixture<BodyAgent> {
protected:
    BYTE model = kNandModel;

    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        options.config.flashable = true;
        options.config.version.model = model;
        options.config.buildId.mobileModel = model;
        options.config.rebootTime = std::chrono::milliseconds(50);
    }

    void SetUp() override
    {
        AgentPhoneFixture<BodyAgent>::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The port's polling keeps away from a line quiet for less than
        // 200 ms on the time scale: on a shorter scale its probes fall
        // between the Kelb requests of the programmer's start on a loaded
        // machine. A test that waits out a limit shortens the scale once
        // the programmer runs (shortenWaitsAfter).
        platform::setTimeScale(1.0);
        // The programmer: any bytes, started at its HEX start address. Both
        // table names, so that either phone finds its own.
        for (const char* name : {kNandProgrammer, "armprg.hex"}) {
            if (!writeHex(root_ / "data" / name, root_ / "programmer.bin", randomBytes(3000, 1), 0x1F0000, 4)) {
                GTEST_SKIP() << "objcopy is needed to write the programmer's Intel HEX file";
            }
        }
    }

    void TearDown() override
    {
        if (HasFailure() && simulated) {
            // The agent's debug log says which step and reply went wrong.
            std::ifstream log(root_ / "log" / ("Dload_" + simulated->portName() + ".dbg"));
            std::cerr << "--- debug log\n" << log.rdbuf() << "---\n";
        }
        AgentPhoneFixture<BodyAgent>::TearDown();
    }

    std::string file(const std::string& name, std::size_t size, unsigned seed)
    {
        const auto path = root_ / name;
        const auto bytes = randomBytes(size, seed);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    template <class Change> void knobs(Change&& change)
    {
        engine().withPhone([&](sim::PhoneState& state) { change(state.flash.knobs); });
    }

    // The set, by hash partition of the phone (header and image of each
    // open mode, as the simulated phone lays them out).
    struct Set {
        std::string partition, pbl, zrsbl, zrsblHeader, oemsbl, oemsblHeader, modem, modemHeader, apps, appsHeader;
    };
    Set makeSet()
    {
        return {file("partition.mbn", 300, 1), file("pbl.mbn", 5000, 2), file("zrsbl.mbn", 6000, 3),
            file("zrsblhd.mbn", 80, 4), file("oemsbl.mbn", 4096, 5), file("oemsblhd.mbn", 80, 6),
            file("amss.mbn", 20000, 7), file("amsshd.mbn", 80, 8), file("apps.mbn", 9000, 9),
            file("appshd.mbn", 80, 10)};
    }

    // Starts a multi-image request and waits (bounded) for its end:
    // completion, auto-restore or failure, and the agent idle.
    std::vector<AgentEvent> runMultiImage(const Set& set, LONG bits, IStorage* storage = nullptr,
        LONG overrideTable = 0, LONG clearErrorLog = 0)
    {
        recorder->clear();
        const com::Bstr partition(set.partition), pbl(set.pbl), zrsbl(set.zrsbl), zrsblHeader(set.zrsblHeader),
            oemsbl(set.oemsbl), oemsblHeader(set.oemsblHeader), modem(set.modem), modemHeader(set.modemHeader),
            apps(set.apps), appsHeader(set.appsHeader), spc("000000");
        EXPECT_EQ(requests->MIStartDownload(partition.get(), pbl.get(), zrsbl.get(), zrsblHeader.get(), oemsbl.get(),
                      oemsblHeader.get(), modem.get(), modemHeader.get(), apps.get(), appsHeader.get(), overrideTable,
                      1, spc.get(), clearErrorLog, storage, 0, 0, 0, 0, bits),
            S_OK);
        return waitForEnd({"MIDownloadComplete", "DoAutoRestore"}, "MIDownloadStatus");
    }

    // Waits for one of the ending events (or a failure status of the
    // status event) and for the agent to be idle; returns every event.
    std::vector<AgentEvent> waitForEnd(std::vector<std::string> endings, const std::string& statusEvent)
    {
        const auto ending = recorder->waitFor([&](const AgentEvent& event) {
            return std::find(endings.begin(), endings.end(), event.name) != endings.end()
                || (event.name == statusEvent && !event.values.empty() && event.values[0] == 103);
        });
        EXPECT_NE(ending.name, "<none>") << "the operation never ended";
        EXPECT_TRUE(waitForIdle());
        server->join();
        return recorder->events();
    }

    static std::vector<std::string> statuses(const std::vector<AgentEvent>& events, const std::string& name)
    {
        std::vector<std::string> found;
        for (const auto& event : events) {
            if (event.name == name) {
                std::string text = std::to_string(event.values.at(0));
                if (event.values.size() > 1) {
                    text += " " + std::to_string(event.values[1]);
                }
                found.push_back(text);
            }
        }
        return found;
    }
    static bool has(const std::vector<AgentEvent>& events, const std::string& name, std::vector<ULONG> values = {})
    {
        return std::any_of(events.begin(), events.end(),
            [&](const AgentEvent& event) { return event.name == name && (values.empty() || event.values == values); });
    }
    static std::vector<std::string> failures(const std::vector<AgentEvent>& events, const std::string& name)
    {
        std::vector<std::string> found;
        for (const auto& status : statuses(events, name)) {
            if (status.rfind("103 ", 0) == 0) {
                found.push_back(status);
            }
        }
        return found;
    }
    // Once the operation reports `status` (a step after the programmer's
    // start), the long waits become short: 240 s are 2.4 s.
    std::thread shortenWaitsAfter(ULONG status)
    {
        return std::thread([this, status] {
            recorder->waitFor([&](const AgentEvent& event) {
                return event.name == "MIDownloadStatus" && event.values.at(0) == status;
            });
            platform::setTimeScale(0.01);
        });
    }
    bool phoneLocked()
    {
        LONG locked = 0;
        phone->get_IsPhoneLocked(&locked);
        return locked != 0;
    }
};

TEST_F(ImagePhoneTest, AMultiImageSetReachesThePartitionsAndASecondRunSkipsTheBootLoaders)
{
    const Set set = makeSet();
    auto events = runMultiImage(set, 0x3FF);
    ASSERT_EQ(failures(events, "MIDownloadStatus"), std::vector<std::string>{});
    ASSERT_TRUE(has(events, "MIDownloadComplete"));
    EXPECT_TRUE(has(events, "MIReportLoaderStatus"));
    EXPECT_TRUE(has(events, "MIDownloadProgress"));

    // Each file in its partition, byte for byte, and the phone's padded
    // hash of it as hashlib gives it.
    const std::vector<std::pair<int, std::string>> expected = {{1, set.pbl}, {2, set.zrsblHeader}, {3, set.zrsbl},
        {4, set.oemsblHeader}, {5, set.oemsbl}, {6, set.modemHeader}, {7, set.modem}, {8, set.appsHeader},
        {9, set.apps}};
    std::vector<std::filesystem::path> files;
    for (const auto& [number, path] : expected) {
        files.emplace_back(path);
    }
    const auto reference = pythonPaddedSha1(files, 2048);
    std::vector<std::string> phoneHashes;
    engine().withPhone([&](sim::PhoneState& state) {
        EXPECT_EQ(state.flash.store.partitionTable(), contentOf(set.partition));
        for (const auto& [number, path] : expected) {
            const sim::Bytes* held = state.flash.store.partition(number);
            ASSERT_NE(held, nullptr) << "partition " << number;
            EXPECT_EQ(*held, contentOf(path)) << "partition " << number;
            phoneHashes.push_back(hexOf(state.flash.store.paddedHash(*held)));
        }
    });
    if (reference.size() == expected.size()) {
        EXPECT_EQ(phoneHashes, reference);
    } else {
        ADD_FAILURE() << "python3 with hashlib is needed for the reference digests";
    }
    ASSERT_TRUE(waitForPhoneMode(modeDiagnostic));

    // Again: the hashed boot loaders are skipped, modem and apps written.
    events = runMultiImage(set, 0x3FF);
    ASSERT_TRUE(has(events, "MIDownloadComplete"));
    std::vector<std::string> skips;
    for (const auto& status : statuses(events, "MIDownloadStatus")) {
        if (status == "756 0" || status == "757 0") {
            skips.push_back(status);
        }
    }
    EXPECT_EQ(skips, (std::vector<std::string>{"756 0", "757 0", "756 0"}));
    EXPECT_EQ(statuses(events, "MIStartDownload"), (std::vector<std::string>{"20000 5", "9000 6"}));
    EXPECT_FALSE(phoneLocked());
}

TEST_F(ImagePhoneTest, AnOtpProtectedAreaSkipsThePbl)
{
    const Set set = makeSet();
    const std::string otp = file("otpbl.mbn", 1000, 20);
    knobs([](sim::FlashKnobs& k) {
        k.openStatus = 4;
        k.openStatusMode = 7;
    });
    recorder->clear();
    const com::Bstr o(otp), partition(set.partition), pbl(set.pbl), zrsbl(set.zrsbl), zrsblHeader(set.zrsblHeader),
        oemsbl(set.oemsbl), oemsblHeader(set.oemsblHeader), modem(set.modem), modemHeader(set.modemHeader),
        apps(set.apps), appsHeader(set.appsHeader), spc("000000");
    ASSERT_EQ(requests->OTPStartDownload(o.get(), partition.get(), pbl.get(), zrsbl.get(), zrsblHeader.get(),
                  oemsbl.get(), oemsblHeader.get(), modem.get(), modemHeader.get(), apps.get(), appsHeader.get(), 0, 1,
                  spc.get(), 0, nullptr, 0, 0, 0, 0, 0x403),
        S_OK);
    const auto events = waitForEnd({"MIDownloadComplete"}, "MIDownloadStatus");
    EXPECT_TRUE(has(events, "MIDownloadStatus", {684, 0}));
    EXPECT_FALSE(has(events, "MIDownloadStatus", {626, 0})); // no PBL step
    EXPECT_TRUE(has(events, "MIDownloadComplete"));
    engine().withPhone([](sim::PhoneState& state) { EXPECT_EQ(state.flash.store.partition(1), nullptr); });
}

TEST_F(ImagePhoneTest, TheNvVersionCheckAsksForAnAutomaticRestore)
{
    const Set set = makeSet();
    com::ComPtr<IStorage> root;
    ASSERT_EQ(CreateStorageInMemory(STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, root.GetAddressOf()),
        S_OK);
    com::ComPtr<IStorage> configuration;
    ASSERT_EQ(root->CreateStorage("default", STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_CREATE, 0,
                  0, configuration.GetAddressOf()),
        S_OK);
    // The backup taken before the download holds the phone's own NV
    // version; with the override the client is asked to restore anyway.
    const auto events = runMultiImage(set, 0x040, configuration.Get(), 1);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const AgentEvent& event) {
        return event.name == "NvBackupEvent" && event.values.at(0) == 155;
    })) << "the backup before the download completes";
    EXPECT_EQ(failures(events, "MIDownloadStatus"), std::vector<std::string>{});
    EXPECT_TRUE(has(events, "DoAutoRestore"));
    EXPECT_FALSE(has(events, "MIDownloadComplete"));
}

// A phone that refuses or fails a step of the download: the download ends
// with that step's failure within the scaled bounds and nothing more, the
// phone is unlocked, and the agent runs the next request to its end.
struct FaultCase {
    const char* name;
    std::function<void(sim::FlashKnobs&)> knob;
    std::function<void(const std::filesystem::path& folder, std::string& partition, std::string& modem)> files;
    LONG bits;
    std::vector<std::string> failures;
    std::vector<std::string> steps; // statuses that came before the failure
    bool shortWaits = false; // the failure waits out a limit of the time scale
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class ImageFaultTest : public ImagePhoneTest, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(ImageFaultTest, EndsWithTheStepsFailureAndTheAgentTakesTheNextRequest)
{
    const FaultCase& c = GetParam();
    Set set = makeSet();
    if (c.files) {
        c.files(root_, set.partition, set.modem);
    }
    if (c.knob) {
        knobs(c.knob);
    }
    std::thread shortener;
    if (c.shortWaits) {
        shortener = shortenWaitsAfter(617);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto events = runMultiImage(set, c.bits);
    if (shortener.joinable()) {
        shortener.join();
    }
    EXPECT_EQ(failures(events, "MIDownloadStatus"), c.failures);
    const auto seen = statuses(events, "MIDownloadStatus");
    for (const auto& step : c.steps) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), step), seen.end()) << step;
    }
    EXPECT_FALSE(has(events, "MIDownloadComplete"));
    if (c.steps.empty()) {
        // Refused before the phone was touched: still in diagnostic mode, and
        // the debug log names the file.
        enPhoneMode mode = modeNone;
        phone->get_PhoneMode(&mode);
        EXPECT_EQ(mode, modeDiagnostic);
        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / "log")) {
            std::ifstream file(entry.path());
            log.append(std::istreambuf_iterator<char>(file), {});
        }
        EXPECT_NE(log.find("ERROR: opening " + set.modem + ": "), std::string::npos);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)); // 240 s scaled are 2.4 s
    platform::setTimeScale(1.0);
    EXPECT_FALSE(phoneLocked());
    // Whatever state the phone was left in, the next request runs to an end.
    knobs([](sim::FlashKnobs& k) { k = sim::FlashKnobs{}; });
    const auto next = runMultiImage(set, 0x040);
    EXPECT_TRUE(has(next, "MIDownloadComplete") || !failures(next, "MIDownloadStatus").empty());
    EXPECT_FALSE(phoneLocked());
}

INSTANTIATE_TEST_SUITE_P(Faults, ImageFaultTest,
    ::testing::Values(FaultCase{"TableNeedsTheOverride", [](sim::FlashKnobs& k) { k.partitionStatus = 1; }, nullptr,
                          0x001, {"103 623"}, {"620 0", "622 0"}},
        FaultCase{"TableOfBadData", [](sim::FlashKnobs& k) { k.partitionStatus = 2; }, nullptr, 0x001, {"103 624"},
            {"622 0"}},
        FaultCase{"TableEraseFailed", [](sim::FlashKnobs& k) { k.partitionStatus = 3; }, nullptr, 0x001, {"103 625"},
            {"622 0"}},
        FaultCase{"TableOf600Bytes", nullptr,
            [](const std::filesystem::path& folder, std::string& partition, std::string&) {
                partition = (folder / "partition600.mbn").string();
                std::ofstream(partition, std::ios::binary) << std::string(600, 'T');
            },
            0x001, {"103 621"}, {"620 0", "622 0"}},
        FaultCase{"MissingModem", nullptr,
            [](const std::filesystem::path& folder, std::string&, std::string& modem) {
                modem = (folder / "none.mbn").string();
            },
            // found before the phone is touched: no step ran
            0x0C0, {"103 652"}, {}},
        FaultCase{"NeverBackAfterTheReset", [](sim::FlashKnobs& k) { k.stayOffAfterReset = true; }, nullptr, 0x040,
            {"103 143"}, {"137 0", "142 0"}, true},
        FaultCase{"RefusalStormOnTheProgrammer",
            [](sim::FlashKnobs& k) {
                k.nakReason = 3;
                k.nakTimes = -1;
            },
            nullptr, 0x040, {"103 219"}, {"142 0"}},
        FaultCase{"StreamWritesRefused",
            [](sim::FlashKnobs& k) {
                k.errorCode = 3;
                k.errorCommand = 0x07;
                k.errorTimes = -1;
            },
            nullptr, 0x040, {"103 665"}, {"655 0"}, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(ImagePhoneTest, APhoneUnpluggedHalfWayEndsTheDownloadAndTheAgentTakesTheNextRequest)
{
    const Set set = makeSet();
    // The phone goes half-way through the modem.
    sim::FaultRule unplug;
    unplug.fault.kind = sim::FaultKind::Disconnect;
    unplug.match = {0x07, 0x00, 0x28, 0x00, 0x00}; // the write at 10 KiB
    unplug.times = 1;
    recorder->clear();
    ASSERT_NE(set.modem, "");
    const com::Bstr partition(set.partition), pbl(set.pbl), zrsbl(set.zrsbl), zrsblHeader(set.zrsblHeader),
        oemsbl(set.oemsbl), oemsblHeader(set.oemsblHeader), modem(set.modem), modemHeader(set.modemHeader),
        apps(set.apps), appsHeader(set.appsHeader), spc("000000");
    engine().armFault(unplug);
    std::thread shortener = shortenWaitsAfter(617);
    ASSERT_EQ(requests->MIStartDownload(partition.get(), pbl.get(), zrsbl.get(), zrsblHeader.get(), oemsbl.get(),
                  oemsblHeader.get(), modem.get(), modemHeader.get(), apps.get(), appsHeader.get(), 0, 1, spc.get(), 0,
                  nullptr, 0, 0, 0, 0, 0x040),
        S_OK);
    const auto start = std::chrono::steady_clock::now();
    auto events = waitForEnd({"MIDownloadComplete"}, "MIDownloadStatus");
    shortener.join();
    EXPECT_EQ(failures(events, "MIDownloadStatus"), std::vector<std::string>{"103 665"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // The next request runs and ends too.
    events = runMultiImage(set, 0x040);
    EXPECT_TRUE(has(events, "MIDownloadComplete") || !failures(events, "MIDownloadStatus").empty());
    EXPECT_FALSE(phoneLocked());
}

TEST_F(ImagePhoneTest, AnAbortFromAnotherThreadEndsWithoutAStatus)
{
    const Set set = makeSet();
    recorder->clear();
    const com::Bstr partition(set.partition), pbl(set.pbl), zrsbl(set.zrsbl), zrsblHeader(set.zrsblHeader),
        oemsbl(set.oemsbl), oemsblHeader(set.oemsblHeader), modem(set.modem), modemHeader(set.modemHeader),
        apps(set.apps), appsHeader(set.appsHeader), spc("000000");
    ASSERT_EQ(requests->MIStartDownload(partition.get(), pbl.get(), zrsbl.get(), zrsblHeader.get(), oemsbl.get(),
                  oemsblHeader.get(), modem.get(), modemHeader.get(), apps.get(), appsHeader.get(), 0, 1, spc.get(), 0,
                  nullptr, 0, 0, 0, 0, 0x3FF),
        S_OK);
    ASSERT_NE(recorder->waitFor("MIDownloadProgress").name, "<none>");
    std::thread aborter([&] { requests->Abort(); });
    aborter.join(); // returns once the operation has ended
    EXPECT_TRUE(agent->IsAborted());
    server->join();
    const auto events = recorder->events();
    EXPECT_EQ(failures(events, "MIDownloadStatus"), std::vector<std::string>{});
    EXPECT_FALSE(has(events, "MIDownloadComplete"));
    EXPECT_FALSE(phoneLocked());
}

// A programmer that stops acknowledging: the segment writer waits for its
// acknowledgements (7 s on the time scale, here 2.1 s) and sends the newest
// piece again after each wait. An abort during such a wait ends it at once,
// not when the wait runs out.
TEST_F(ImagePhoneTest, AnAbortEndsTheSegmentWritersWaitAtOnce)
{
    const Set set = makeSet();
    // Once the programmer runs (its security mode), every stream write goes
    // unanswered and the waits are shorter.
    std::thread shortener([this] {
        recorder->waitFor(
            [](const AgentEvent& event) { return event.name == "MIDownloadStatus" && event.values.at(0) == 617; });
        sim::FaultRule silence;
        silence.fault.kind = sim::FaultKind::Drop;
        silence.match = {0x07};
        silence.times = -1;
        engine().armFault(silence);
        platform::setTimeScale(0.3);
    });
    recorder->clear();
    const com::Bstr partition(set.partition), pbl(set.pbl), zrsbl(set.zrsbl), zrsblHeader(set.zrsblHeader),
        oemsbl(set.oemsbl), oemsblHeader(set.oemsblHeader), modem(set.modem), modemHeader(set.modemHeader),
        apps(set.apps), appsHeader(set.appsHeader), spc("000000");
    ASSERT_EQ(requests->MIStartDownload(partition.get(), pbl.get(), zrsbl.get(), zrsblHeader.get(), oemsbl.get(),
                  oemsblHeader.get(), modem.get(), modemHeader.get(), apps.get(), appsHeader.get(), 0, 1, spc.get(), 0,
                  nullptr, 0, 0, 0, 0, 0x3FF),
        S_OK);
    // A piece sent twice: the writer's wait ran out once and it waits again.
    const auto resent = [&] {
        std::set<sim::Bytes> writes;
        for (const auto& request : engine().requests()) {
            if (!request.bytes.empty() && request.bytes[0] == 0x07
                && !writes.insert(sim::Bytes(request.bytes.begin(), request.bytes.begin() + 5)).second) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!resent() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    shortener.join();
    ASSERT_TRUE(resent()) << "the writer never waited for an acknowledgement";
    auto aborted = std::async(std::launch::async, [&] { return requests->Abort(); });
    const bool atOnce = aborted.wait_for(1s) == std::future_status::ready;
    EXPECT_TRUE(atOnce) << "the abort waited for the writer's wait to run out";
    EXPECT_EQ(aborted.get(), S_OK);
    server->join();
    EXPECT_TRUE(agent->IsAborted());
    EXPECT_FALSE(has(recorder->events(), "MIDownloadComplete"));
    EXPECT_FALSE(phoneLocked());
}

TEST_F(ImagePhoneTest, ACefsImageGoesIntoItsPartitionAfterTheTable)
{
    const std::string cefs = file("cefs.mbn", 30000, 30);
    const std::string table = file("partition.mbn", 300, 31);
    const com::Bstr cefsName(cefs), tableName(table);
    recorder->clear();
    ASSERT_EQ(requests->DownloadCEFS_Image(cefsName.get(), tableName.get()), S_OK);
    const auto events = waitForEnd({"MIDownloadComplete"}, "MIDownloadStatus");
    EXPECT_EQ(failures(events, "MIDownloadStatus"), std::vector<std::string>{});
    EXPECT_TRUE(has(events, "MIStartDownload", {30000, 9}));
    EXPECT_TRUE(has(events, "MIDownloadComplete"));
    engine().withPhone([&](sim::PhoneState& state) {
        const sim::Bytes* held = state.flash.store.partition(12);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(*held, contentOf(cefs));
        EXPECT_EQ(state.flash.store.partitionTable(), contentOf(table));
    });
}

// A flash programmer that is not there: the client hears only (103, 111)
// or (103, 110), so the agent keeps the file, its folder and where that
// folder comes from for the client to ask (IOrvelDownloadFailure) beside
// its debug log, on both roads that open a programmer (the planned files
// of a CEFS or multi-image run, the loader of the hex and boot-loader
// runs). The next operation starts without the reason.
TEST_F(ImagePhoneTest, AMissingProgrammerIsNamedWithItsDataFolderForTheClient)
{
    com::ComPtr<IOrvelDownloadFailure> report;
    ASSERT_EQ(agentComponent.As(&report), S_OK);
    const auto asked = [&] {
        BSTR reason = nullptr;
        BSTR log = nullptr;
        EXPECT_EQ(report->GetFailureReason(&reason, &log), S_OK);
        return std::make_pair(com::Bstr::adopt(reason).str(), com::Bstr::adopt(log).str());
    };
    const std::string log = (root_ / "log" / ("Dload_" + SanitisePortName(simulated->portName()) + ".dbg")).string();
    const std::filesystem::path data = root_ / "data";
    // Where a server without the setting looks: its program's package folder.
    const std::filesystem::path packaged = platform::programDirectory().parent_path() / "share" / "vemo" / "download";
    if (std::filesystem::exists(packaged / kNandProgrammer)) {
        GTEST_SKIP() << packaged / kNandProgrammer << " exists, so nothing is missing without the setting";
    }
    std::filesystem::rename(data / kNandProgrammer, root_ / "kept.hex");
    const com::Bstr cefs(file("cefs.mbn", 1000, 60)), table(file("partition.mbn", 300, 61));

    struct Case {
        const char* name;
        bool setting; // VEMO_DOWNLOAD_DATA_DIR in the environment
        std::string reason;
    };
    const std::string missing = " was not found (No such file or directory): flash programmers come from the "
                                "download agent's data folder, ";
    const std::string missingWithout = missing + "which is ";
    const Case cases[] = {
        {"the setting names the folder", true,
            "the flash programmer " + (data / kNandProgrammer).string() + missing + data.string()
                + ", which VEMO_DOWNLOAD_DATA_DIR names in the server's environment; put the programmer there"},
        {"without the setting", false,
            "the flash programmer " + (packaged / kNandProgrammer).string() + missingWithout + packaged.string()
                + " when the server starts without VEMO_DOWNLOAD_DATA_DIR; put the programmer there, or set "
                  "VEMO_DOWNLOAD_DATA_DIR to the folder that holds it before the server starts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.setting) {
            ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
        }
        recorder->clear();
        ASSERT_EQ(requests->DownloadCEFS_Image(cefs.get(), table.get()), S_OK);
        const auto events = waitForEnd({"MIDownloadComplete"}, "MIDownloadStatus");
        EXPECT_EQ(failures(events, "MIDownloadStatus"), std::vector<std::string>{"103 111"});
        EXPECT_EQ(asked(), std::make_pair(c.reason, log));
    }
    ::setenv("VEMO_DOWNLOAD_DATA_DIR", data.c_str(), 1);

    // The hex and boot-loader roads read the programmer themselves.
    const auto absent = data / "armprg_absent.hex";
    agent->body = [&] {
        agent->SetStatusEvent(COrvelDownloadAgent::StatusEvent::download);
        EXPECT_EQ(agent->LoadProgrammerImage(absent, COrvelDownloadAgent::ProgrammerEvents::Download, 1), nullptr);
    };
    recorder->clear();
    ASSERT_EQ(server->ThreadStart(0, opLocalDownload), S_OK);
    server->join();
    EXPECT_TRUE(has(recorder->events(), "DownloadEvent", {103, 110, 0, 0, 0}));
    EXPECT_EQ(asked().first,
        "the flash programmer " + absent.string() + missing + data.string()
            + ", which VEMO_DOWNLOAD_DATA_DIR names in the server's environment; put the programmer there");

    // With the programmer back the run succeeds and says no reason.
    std::filesystem::rename(root_ / "kept.hex", data / kNandProgrammer);
    recorder->clear();
    ASSERT_EQ(requests->DownloadCEFS_Image(cefs.get(), table.get()), S_OK);
    const auto events = waitForEnd({"MIDownloadComplete"}, "MIDownloadStatus");
    EXPECT_TRUE(has(events, "MIDownloadComplete"));
    EXPECT_EQ(asked(), std::make_pair(std::string(), log));
}

TEST_F(ImagePhoneTest, ABootLoaderIsWrittenAndThePhoneIsBackWithinTheScaledWait)
{
    const auto bootBytes = randomBytes(5000, 40);
    const auto boot = root_ / "boot.hex";
    ASSERT_TRUE(writeHex(boot, root_ / "boot.bin", bootBytes, 0, 0));
    recorder->clear();
    const com::Bstr name(boot.string()), spc("000000");
    ASSERT_EQ(requests->DownloadBootLoaderOnly(name.get(), spc.get(), 0, 0), S_OK);
    const auto events = waitForEnd({"BootDownloadComplete"}, "BootDownloadStatus");
    EXPECT_EQ(failures(events, "BootDownloadStatus"), std::vector<std::string>{});
    EXPECT_TRUE(has(events, "BootDownloadStart", {5000}));
    EXPECT_TRUE(has(events, "BootDownloadStatus", {137, 0}));
    EXPECT_TRUE(has(events, "BootDownloadComplete"));
    engine().withPhone([&](sim::PhoneState& state) {
        const auto written = state.flash.store.readLinear(0, bootBytes.size());
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(*written, bootBytes);
    });
    EXPECT_FALSE(phoneLocked());
}

TEST_F(ImagePhoneTest, AnEraseComesBeforeTheBootLoaderOfAnImage)
{
    const auto boot = root_ / "boot.hex";
    ASSERT_TRUE(writeHex(boot, root_ / "boot.bin", randomBytes(2000, 41), 0, 0));
    engine().withPhone([](sim::PhoneState& state) {
        const sim::Bytes old(64, 0x11);
        state.flash.store.writeLinear(0x40000, old);
    });
    bool written = false;
    agent->body = [&] {
        agent->SetStatusEvent(COrvelDownloadAgent::StatusEvent::download);
        if (!agent->PreparePhoneForBoot("000000")) {
            return;
        }
        enPhoneMode mode = modeNone;
        DWORD phoneModel = 0;
        agent->ProgrammerPhoneFacts(mode, phoneModel);
        auto programmer = agent->LoadProgrammerImage(root_ / "data" / kNandProgrammer,
            COrvelDownloadAgent::ProgrammerEvents::BootLoader, 2);
        if (!programmer
            || !agent->StartProgrammerWithKelb(*programmer, COrvelDownloadAgent::ProgrammerEvents::BootLoader)) {
            return;
        }
        written = agent->WriteBootLoaderFile(boot.string(), true);
    };
    recorder->clear();
    ASSERT_EQ(server->ThreadStart(0, opLocalDownload), S_OK);
    server->join();
    EXPECT_TRUE(written);
    const auto events = recorder->events();
    std::vector<std::string> erase;
    for (const auto& status : statuses(events, "BootDownloadStatus")) {
        if (status == "686 0" || status == "687 0" || status.rfind("103", 0) == 0) {
            erase.push_back(status);
        }
    }
    EXPECT_EQ(erase, (std::vector<std::string>{"686 0", "687 0"}));
    EXPECT_TRUE(has(events, "BootDownloadComplete"));
    engine().withPhone([](sim::PhoneState& state) {
        const auto old = state.flash.store.readLinear(0x40000, 64);
        ASSERT_TRUE(old.has_value());
        EXPECT_EQ(*old, sim::Bytes(64, 0xFF)); // erased before the write
    });
}

// A NOR phone: the default programmer, neither NAND nor multi-image.
class NorPhoneTest : public ImagePhoneTest {
protected:
    void SetUp() override
    {
        model = 0x5E;
        ImagePhoneTest::SetUp();
    }
};

TEST_F(NorPhoneTest, NeitherABootLoaderNorACefsImageIsSentToIt)
{
    const auto boot = root_ / "boot.hex";
    ASSERT_TRUE(writeHex(boot, root_ / "boot.bin", randomBytes(1000, 50), 0, 0));
    engine().clearRequests();
    recorder->clear();
    const com::Bstr name(boot.string()), spc("000000");
    ASSERT_EQ(requests->DownloadBootLoaderOnly(name.get(), spc.get(), 0, 0), S_OK);
    auto events = waitForEnd({"BootDownloadComplete"}, "BootDownloadStatus");
    EXPECT_EQ(failures(events, "BootDownloadStatus"), std::vector<std::string>{"103 610"});
    EXPECT_FALSE(has(events, "BootDownloadComplete"));

    const com::Bstr cefs(file("cefs.mbn", 1000, 51)), table(file("partition.mbn", 300, 52));
    recorder->clear();
    ASSERT_EQ(requests->DownloadCEFS_Image(cefs.get(), table.get()), S_OK);
    events = waitForEnd({"MIDownloadComplete"}, "MIDownloadStatus");
    EXPECT_EQ(failures(events, "MIDownloadStatus"), std::vector<std::string>{"103 675"});
    // Nothing but the detection's own requests went to the phone.
    for (const auto& request : engine().requests()) {
        EXPECT_NE(request.bytes.empty() ? 0 : request.bytes[0], 0x3A) << "a switch to download mode";
        EXPECT_NE(request.bytes.empty() ? 0 : request.bytes[0], 0x41) << "an SPC";
    }
    EXPECT_FALSE(phoneLocked());
}

} // namespace
} // namespace vemo::download::test
