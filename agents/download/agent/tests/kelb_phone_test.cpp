// The Kelb protocol and the programmer start against the simulated phone's
// Kelb boot loader, through the real port and phone components: the
// programmer reaches the phone's RAM in the block sizes of the protocol
// version and is started at its HEX start address; refusals are told with
// their reasons and the block is sent again; a phone that refuses forever
// ends the operation with a failure after the capped tries; a flash image
// goes into a known part with the zero-out, the erase and its write order.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "agents/download/agent/CDownloadException.h"
#include "agents/download/agent/CKelbProtocol.h"
#include "agents/download/agent/tests/agent_phone_fixture.h"
#include "agents/download/agent/tests/operation_body_agent.h"
#include "agents/download/image/CDrelHeaderFormat.h"
#include "agents/download/image/CMemoryPhoneImage.h"

namespace vemo::download::test {
namespace {

using KelbAgent = OperationBodyAgent;

constexpr DWORD kProgrammerAddress = 0x1F0000;
constexpr DWORD kProgrammerEntry = 0x1F0004;
// With 512-byte blocks the 3000 bytes make five full blocks and a last one of 440. With 1017 they
// make two full blocks and a last one of 966. The short final block is therefore exercised for
// both of those sizes.
constexpr std::size_t kProgrammerSize = 3000; // no multiple of 512 or 1017

// Fills a buffer from a seeded Mersenne Twister and keeps each draw's low byte. The same seed
// gives the same bytes on every run, so a failing comparison can be reproduced.
std::vector<BYTE> randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<BYTE> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<BYTE>(generator());
    }
    return bytes;
}

// Runs each case against the simulated phone through the real port and phone components that
// AgentPhoneFixture builds. The helpers below read back what the phone received (requests, RAM,
// the go address) and what the agent reported (recorded events).
class KelbPhoneTest : public AgentPhoneFixture<KelbAgent> {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override { options.config.flashable = true; }

    void SetUp() override
    {
        AgentPhoneFixture<KelbAgent>::SetUp();
        // A fatal failure in the base SetUp leaves the fixture incomplete, so nothing below may
        // run on it.
        if (HasFatalFailure()) {
            return;
        }
        // The protocol's waits keep their full length: every case here is
        // answered, so they only bound a loaded machine's round trips.
        platform::setTimeScale(1.0);
        // Seed 7 fixes the programmer's bytes; the RAM checks below compare against this same
        // vector.
        programmer = randomBytes(kProgrammerSize, 7);
        // The programmer file as an outside tool writes it.
        const auto binary = root_ / "programmer.bin";
        // The raw bytes go to a plain binary first, which objcopy then converts.
        std::ofstream(binary, std::ios::binary)
            .write(reinterpret_cast<const char*>(programmer.data()), static_cast<std::streamsize>(programmer.size()));
        programmerFile = root_ / "data" / "armprg.hex";
        char command[1024];
        // Builds a HEX file from the binary with objcopy, shifting the data to kProgrammerAddress
        // and giving the start as the offset 4. A nonzero exit fails the fixture, so objcopy must
        // be on the path.
        std::snprintf(command, sizeof command,
            "objcopy -I binary -O ihex --change-addresses 0x%X --set-start 0x%X %s %s",
            static_cast<unsigned>(kProgrammerAddress), static_cast<unsigned>(kProgrammerEntry - kProgrammerAddress),
            binary.c_str(), programmerFile.c_str());
        ASSERT_EQ(std::system(command), 0) << command;
        // objcopy moves the start address with the data.
        std::ifstream hex(programmerFile);
        std::string line;
        bool startRecord = false;
        while (std::getline(hex, line)) {
            // rfind at position 0 is a prefix test. The flag stays true once any line begins with
            // the start-address record, whatever lines follow it.
            startRecord = startRecord || line.rfind(":04000005001F0004", 0) == 0;
        }
        ASSERT_TRUE(startRecord) << "the programmer file starts at 0x1F0004";
    }

    // The agent's debug log and the phone's requests, for failure messages.
    std::string debugLog()
    {
        // The agent names its debug log after the simulated port, so each test reads its own
        // port's log.
        std::ifstream log(root_ / "log" / ("Dload_" + simulated->portName() + ".dbg"));
        std::stringstream text;
        text << log.rdbuf();
        text << "phone received:";
        // Each request is shown as kind/mode/ followed by at most its first eight bytes in hex.
        // That is enough to tell codes and addresses apart without flooding the failure message.
        for (const auto& request : engine().requests()) {
            text << " " << sim::requestKindName(request.kind) << "/" << sim::phoneModeName(request.mode) << "/";
            for (std::size_t i = 0; i < std::min<std::size_t>(request.bytes.size(), 8); ++i) {
                char hex[4];
                // Two hex digits and the terminator fit the four-byte buffer.
                std::snprintf(hex, sizeof hex, "%02X", request.bytes[i]);
                text << hex;
            }
        }
        return text.str();
    }

    // Lets a test change the simulated flash's knobs (version, largest write, refusals, part)
    // through withPhone instead of reaching into the phone state itself.
    template <class Change> void knobs(Change&& change)
    {
        engine().withPhone([&](sim::PhoneState& state) { change(state.flash.knobs); });
    }

    // Runs `body` as the agent's operation, on this thread, with the phone
    // in download mode.
    void runInDownloadMode(std::function<void()> body)
    {
        // The mode switch comes first. The request log and the recorder are cleared only
        // afterwards, so the switch's own traffic never shows up in writes(), requestsWith() or
        // the event helpers.
        ASSERT_EQ(phone->SetPhoneMode(modeDownload, 0, 0), S_OK);
        ASSERT_TRUE(waitForPhoneMode(modeDownload));
        engine().clearRequests();
        recorder->clear();
        agent->body = std::move(body);
        // The operation runs on the calling thread, so every check after runInDownloadMode sees
        // the body's full effect.
        agentComponent->ThreadProcedure(opMultiImage);
    }

    // The writes the boot loader received: (code, address, length).
    struct Write {
        BYTE code;
        DWORD address;
        DWORD length;
        // The defaulted comparison lets EXPECT_EQ compare whole vectors of writes.
        bool operator==(const Write&) const = default;
    };
    // Decodes write packets from the phone's request log. Code 0x01 carries a 24-bit address in
    // bytes 1 to 3 and a 16-bit length in bytes 4 and 5. Code 0x0F carries a 32-bit address in
    // bytes 1 to 4 and the length in bytes 5 and 6. All fields are big-endian; other requests,
    // empty packets and packets too short for their header are skipped.
    std::vector<Write> writes()
    {
        std::vector<Write> found;
        for (const auto& request : engine().requests()) {
            const auto& b = request.bytes;
            if (request.kind != sim::RequestKind::Packet || b.empty()) {
                continue;
            }
            if (b[0] == 0x01 && b.size() >= 6) {
                found.push_back({0x01, DWORD(b[1]) << 16 | DWORD(b[2]) << 8 | b[3], DWORD(b[4]) << 8 | b[5]});
            } else if (b[0] == 0x0F && b.size() >= 7) {
                found.push_back(
                    {0x0F, DWORD(b[1]) << 24 | DWORD(b[2]) << 16 | DWORD(b[3]) << 8 | b[4], DWORD(b[5]) << 8 | b[6]});
            }
        }
        return found;
    }
    // Returns the full bytes of every packet starting with the given code, in the order the phone
    // received them.
    std::vector<std::vector<BYTE>> requestsWith(BYTE code)
    {
        std::vector<std::vector<BYTE>> found;
        for (const auto& request : engine().requests()) {
            if (request.kind == sim::RequestKind::Packet && !request.bytes.empty() && request.bytes[0] == code) {
                found.emplace_back(request.bytes.begin(), request.bytes.end());
            }
        }
        return found;
    }
    // Copies the simulated store's RAM out of withPhone, so the comparison works on a stable
    // vector.
    std::vector<BYTE> ram(DWORD address, std::size_t length)
    {
        return engine().withPhone([&](sim::PhoneState& state) {
            const auto bytes = state.flash.store.readRam(address, length);
            return std::vector<BYTE>(bytes.begin(), bytes.end());
        });
    }
    // Empty until the phone has taken a go; afterwards it holds the address that go named.
    std::optional<std::uint32_t> goAddress()
    {
        return engine().withPhone([](sim::PhoneState& state) { return state.flash.store.goAddress; });
    }
    // Collects every DownloadEvent whose first value is the given status. In these tests value 1
    // holds the error detail, value 2 the progress percent and value 4 the address.
    std::vector<std::vector<ULONG>> downloadEvents(ULONG status)
    {
        std::vector<std::vector<ULONG>> found;
        for (const auto& event : recorder->events()) {
            if (event.name == "DownloadEvent" && event.values[0] == status) {
                found.push_back(event.values);
            }
        }
        return found;
    }
    // The (status, detail) pairs of MIDownloadStatus events, in the order they were raised.
    std::vector<std::pair<ULONG, ULONG>> statusEvents()
    {
        std::vector<std::pair<ULONG, ULONG>> found;
        for (const auto& event : recorder->events()) {
            if (event.name == "MIDownloadStatus") {
                found.emplace_back(event.values[0], event.values[1]);
            }
        }
        return found;
    }

    std::vector<BYTE> programmer;
    std::filesystem::path programmerFile;
};

TEST_F(KelbPhoneTest, ProgrammerGoesIntoRamInTheVersionsBlockSizeAndStartsAtTheHexStartAddress)
{
    // Each case sets the boot loader's version and largest write, then expects a write code and
    // block size. Version 4 writes with 0x01 in blocks of 512 whatever its largest write. Version
    // 5 writes with 0x0F in blocks of the smaller of the module's 1017 and the phone's limit.
    const struct {
        BYTE version;
        WORD maxWrite;
        BYTE code;
        DWORD block;
    } cases[] = {
        {4, 1024, 0x01, 512}, // plain writes of 512 bytes
        {5, 1024, 0x0F, 1017}, // 32-bit writes, the module's limit below the phone's
        {5, 600, 0x0F, 600}, // 32-bit writes, the phone's limit below the module's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(c.version) << ", largest write " << c.maxWrite);
        knobs([&](sim::FlashKnobs& k) {
            k.kelbVersion = c.version;
            k.kelbMaxWrite = c.maxWrite;
        });
        bool started = false;
        runInDownloadMode([&] {
            auto image = agent->LoadProgrammerImage(programmerFile, KelbAgent::ProgrammerEvents::MultiImage, 2);
            started = agent->StartProgrammerWithKelb(*image, KelbAgent::ProgrammerEvents::MultiImage);
        });
        EXPECT_TRUE(started) << debugLog();
        std::vector<Write> expected;
        // Expected blocks step through the programmer. With 512 the addresses are 0x1F0000 up to
        // +2048, and the last length is 3000 - 2560 = 440. With 600 there are five full blocks and
        // no short one.
        for (DWORD at = 0; at < kProgrammerSize; at += c.block) {
            expected.push_back({c.code, kProgrammerAddress + at, std::min<DWORD>(c.block, kProgrammerSize - at)});
        }
        EXPECT_EQ(writes(), expected);
        EXPECT_EQ(ram(kProgrammerAddress, kProgrammerSize), programmer);
        EXPECT_EQ(goAddress(), std::optional<std::uint32_t>(kProgrammerEntry));
        // Exactly one go went out, and its address bytes read big-endian as 0x001F0004.
        EXPECT_EQ(requestsWith(0x05), (std::vector<std::vector<BYTE>>{{0x05, 0x00, 0x1F, 0x00, 0x04}}));
        // Exactly these three statuses in this order, each with no detail; any extra or missing
        // one fails the case.
        EXPECT_EQ(statusEvents(), (std::vector<std::pair<ULONG, ULONG>>{{142, 0}, {182, 0}, {215, 0}}));
        // Progress reached 100 with the last block.
        const auto progress = downloadEvents(117);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back()[2], 100u);
        // The programmer runs: the phone goes back to a fresh boot loader
        // for the next case.
        engine().withPhone([](sim::PhoneState& state) {
            state.mode = sim::PhoneMode::Download;
            state.flash.store = sim::FlashStore(state.flash.store.layout());
        });
    }
}

TEST_F(KelbPhoneTest, ARefusedBlockIsToldWithItsReasonAndSentAgain)
{
    knobs([](sim::FlashKnobs& k) {
        // Only the first write is refused, with reason 5; nakTimes 1 lets every later request
        // through.
        k.nakReason = 5;
        k.nakTimes = 1;
    });
    bool started = false;
    runInDownloadMode([&] {
        auto image = agent->LoadProgrammerImage(programmerFile, KelbAgent::ProgrammerEvents::MultiImage, 2);
        started = agent->StartProgrammerWithKelb(*image, KelbAgent::ProgrammerEvents::MultiImage);
    });
    EXPECT_TRUE(started) << debugLog();
    const auto sent = writes();
    // The refused write and its resend must both be present before they are compared.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]) << "the refused block goes out again";
    const auto refusals = downloadEvents(117);
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals[0][1], 127u); // 122 + reason 5
    // The refusal carries the address of the refused block, which is the first one at the load
    // address.
    EXPECT_EQ(refusals[0][4], kProgrammerAddress);
    // Despite the refusal, the whole programmer arrived and was started.
    EXPECT_EQ(ram(kProgrammerAddress, kProgrammerSize), programmer);
    EXPECT_EQ(goAddress(), std::optional<std::uint32_t>(kProgrammerEntry));
}

TEST_F(KelbPhoneTest, RefusalReasonsOneToTwelveAreToldAsTheirErrorsForWritesAndErases)
{
    // A known part (kind 4, id 12: 28 sectors of 64 KiB from 0) so that
    // erases have sectors.
    knobs([](sim::FlashKnobs& k) {
        k.flashSizeCode = 4;
        k.flashDeviceCode = 12;
    });
    runInDownloadMode([&] {
        // Installs a bare Kelb protocol as the agent's active one and binds it to the agent's log
        // and instance. The refusal events therefore reach the recorder through the agent.
        auto* kelb = static_cast<CKelbProtocol*>(agent->SetActiveProtocol(std::make_unique<CKelbProtocol>()));
        kelb->Bind(agent, &agent->debugLog(), kAgentInstanceId);
        ASSERT_TRUE(kelb->Attach(phone.Get(), nullptr));
        // The part is checked after the handshake, so the erases below have its sectors to work
        // on.
        ASSERT_TRUE(kelb->Handshake(0, 2, 2));
        ASSERT_EQ(kelb->flashDevice().GetName(), "Mitsubishi 29GT161");
        CMemoryPhoneImage image(64);
        const auto bytes = randomBytes(16, 3);
        image.Write(0x1000, bytes.data(), 16, 0);
        // Reason 13 runs one past the protocol's reasons 1 to 12. It shows that an unknown reason
        // raises no refusal event but is still retried.
        for (BYTE reason = 1; reason <= 13; ++reason) {
            for (const bool erase : {false, true}) {
                // Each pass refuses its next request once, either the write or the erase; the
                // resend then goes in.
                knobs([&](sim::FlashKnobs& k) {
                    k.nakReason = reason;
                    k.nakTimes = 1;
                });
                recorder->clear();
                // Either way the call must succeed after one refusal. The erase covers the single
                // sector at 0x10000; the write sends the 16 random bytes at 0x1000.
                EXPECT_TRUE(erase ? kelb->EraseAscending(0x10000, 0x10000) : kelb->WriteRange(0x1000, 16, image));
                std::vector<std::pair<ULONG, ULONG>> refusals;
                for (const auto& event : recorder->events()) {
                    // Events without a detail are skipped, so only refusals are compared.
                    if (event.name == "DownloadEvent" && event.values[1] != 0) {
                        refusals.emplace_back(event.values[0], event.values[1]);
                    }
                }
                if (reason <= 12) {
                    // Reason r is reported as detail 122 + r, under status 118 for an erase and
                    // 117 for a write. For example, reason 12 gives 134.
                    EXPECT_EQ(refusals, (std::vector<std::pair<ULONG, ULONG>>{{erase ? 118u : 117u, 122u + reason}}))
                        << "reason " << int(reason);
                } else {
                    EXPECT_TRUE(refusals.empty()) << "reason 13 is no reason of the protocol";
                }
            }
        }
        // Releases the protocol installed above before the operation ends.
        agent->ClearActiveProtocol();
    });
    // All 13 reasons, 13 included, refused the erase once. Each erase was therefore sent and then
    // resent, giving 26 requests with code 0x04.
    EXPECT_EQ(requestsWith(0x04).size(), 2u * 13u) << "each refused erase went out twice";
}

TEST_F(KelbPhoneTest, APhoneThatRefusesForeverEndsWithAFailureAfterTheCappedTries)
{
    knobs([](sim::FlashKnobs& k) {
        k.nakReason = 5;
        // -1 refuses every write without end.
        k.nakTimes = -1;
    });
    // Stays empty unless StartProgrammerWithKelb throws; the MultiImage form reports its failure
    // by throwing a CDownloadException.
    std::optional<CDownloadException> thrown;
    runInDownloadMode([&] {
        auto image = agent->LoadProgrammerImage(programmerFile, KelbAgent::ProgrammerEvents::MultiImage, 2);
        try {
            agent->StartProgrammerWithKelb(*image, KelbAgent::ProgrammerEvents::MultiImage);
        } catch (const CDownloadException& exception) {
            thrown = exception;
        }
    });
    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->status, 103u);
    EXPECT_EQ(thrown->detail, 219u);
    // The first block was sent exactly kMaxTries times, and no later block followed it.
    EXPECT_EQ(writes().size(), static_cast<std::size_t>(CKelbProtocol::kMaxTries));
    const auto told = downloadEvents(117);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back()[1], 219u) << "the write that never went in is told last";
    // No go went out, and the phone never took one.
    EXPECT_FALSE(goAddress().has_value());
    EXPECT_TRUE(requestsWith(0x05).empty());

    // The boot-loader download's form reports the failure itself.
    knobs([](sim::FlashKnobs& k) { k.nakTimes = -1; });
    // Starts true, so only a returned false passes the check below.
    bool started = true;
    runInDownloadMode([&] {
        auto image = agent->LoadProgrammerImage(programmerFile, KelbAgent::ProgrammerEvents::BootLoader, 2);
        started = agent->StartProgrammerWithKelb(*image, KelbAgent::ProgrammerEvents::BootLoader);
    });
    EXPECT_FALSE(started);
    std::vector<std::vector<ULONG>> statuses;
    for (const auto& event : recorder->events()) {
        if (event.name == "BootDownloadStatus") {
            statuses.push_back(event.values);
        }
    }
    // The boot-loader form returns false and raises BootDownloadStatus events instead of throwing.
    // It reports the first two statuses, then 103 with detail 219, the same pair the exception
    // carried above.
    EXPECT_EQ(statuses, (std::vector<std::vector<ULONG>>{{142, 0}, {182, 0}, {103, 219}}));
}

TEST_F(KelbPhoneTest, ABootLoaderNamingAKnownPartStillReceivesItsProgrammer)
{
    // Version 4 and a known part (kind 1, id 0): the boot loader itself
    // answers, no programmer runs yet.
    knobs([](sim::FlashKnobs& k) {
        k.kelbVersion = 4;
        k.flashSizeCode = 1;
        k.flashDeviceCode = 0;
    });
    bool started = false;
    runInDownloadMode([&] {
        auto image = agent->LoadProgrammerImage(programmerFile, KelbAgent::ProgrammerEvents::MultiImage, 2);
        started = agent->StartProgrammerWithKelb(*image, KelbAgent::ProgrammerEvents::MultiImage);
    });
    EXPECT_TRUE(started) << debugLog();
    EXPECT_TRUE(requestsWith(0x04).empty()) << "a programmer for RAM is not erased";
    // With no erase, the programmer still reached RAM whole and was started at its entry.
    EXPECT_EQ(ram(kProgrammerAddress, kProgrammerSize), programmer);
    EXPECT_EQ(goAddress(), std::optional<std::uint32_t>(kProgrammerEntry));
}

TEST_F(KelbPhoneTest, AFlashImageIntoAKnownPartIsZeroedOutErasedAndWrittenWithItsInformationBlockLast)
{
    knobs([](sim::FlashKnobs& k) {
        k.flashSizeCode = 4;
        k.flashDeviceCode = 12; // 28 sectors of 64 KiB from 0
    });
    // 0x18000 ends halfway through sector 1 (0x10000 to 0x1FFFF), so sectors 0 and 1 must both be
    // erased.
    constexpr DWORD kSize = 0x18000; // sectors 0 and 1
    CMemoryPhoneImage image(256);
    const auto bytes = randomBytes(kSize, 9);
    image.Write(0, bytes.data(), kSize, 0);
    // The magic and a zero subtype give the image a DREL header at their offsets.
    image.Write(CDrelHeaderFormat::kMagicOffset, "DREL", 4, 0);
    const BYTE subtype[2] = {0, 0};
    image.Write(CDrelHeaderFormat::kSubtypeOffset, subtype, 2, 0);
    std::vector<BYTE> expected(kSize);
    // The expected RAM is read back after the header writes, so it holds the magic and subtype
    // rather than the random bytes at those offsets.
    image.Read(0, expected.data(), kSize, 0);

    bool written = false;
    // Starts true, so a refused erase must set it to false.
    bool outside = true;
    runInDownloadMode([&] {
        auto* kelb = static_cast<CKelbProtocol*>(agent->SetActiveProtocol(std::make_unique<CKelbProtocol>()));
        kelb->Bind(agent, &agent->debugLog(), kAgentInstanceId);
        ASSERT_TRUE(kelb->Attach(phone.Get(), nullptr));
        ASSERT_TRUE(kelb->Handshake(0, 2, 2));
        written = kelb->DownloadImage(0, kSize, image);
        // An erase running past the last sector (28 × 64 KiB) is refused.
        outside = kelb->EraseAscending(0x1B0000, 0x20000);
        agent->ClearActiveProtocol();
    });
    EXPECT_TRUE(written);
    EXPECT_FALSE(outside);
    const auto erases = requestsWith(0x04);
    ASSERT_EQ(erases.size(), 2u);
    // Descending order: sector 1 (address 0x010000, length 0x010000) is erased before sector 0.
    EXPECT_EQ(erases[0], (std::vector<BYTE>{0x04, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00})) << "descending";
    EXPECT_EQ(erases[1], (std::vector<BYTE>{0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    const auto sent = writes();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.front(), (Write{0x01, 44, 2})) << "the information-block word is zeroed out first";
    EXPECT_EQ(sent[1], (Write{0x0F, 0, 44}));
    // The write after the first block resumes at 76. It skips bytes 44 to 75, the 32 bytes written
    // last.
    EXPECT_EQ(sent[2].address, 76u);
    EXPECT_EQ(sent.back(), (Write{0x0F, 44, 32})) << "the information block goes last";
    // Once the final write has overwritten the zeroed word, the RAM matches the whole image.
    EXPECT_EQ(ram(0, kSize), expected);
    // The out-of-range erase is reported as the last status-118 event, with detail 219.
    const auto refused = downloadEvents(118);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back()[1], 219u);
    // The events are copied once, so both iterators below point into the same vector and can be
    // ordered.
    const auto zeroOut = recorder->events();
    const auto at = [&](ULONG status) {
        return std::find_if(zeroOut.begin(), zeroOut.end(),
            [&](const AgentEvent& e) { return e.name == "DownloadEvent" && e.values[0] == status; });
    };
    ASSERT_NE(at(144), zeroOut.end());
    ASSERT_NE(at(192), zeroOut.end());
    // The status 144 event must come before the status 192 event.
    EXPECT_LT(at(144), at(192));
}

TEST_F(KelbPhoneTest, ABannerImageIsErasedAscendingAndWrittenBootBlockFirst)
{
    knobs([](sim::FlashKnobs& k) {
        k.flashSizeCode = 1;
        k.flashDeviceCode = 0; // Intel 28F400: 7 sectors from 0x80000
    });
    // The image covers 0xF0000 to 0xFFFFF.
    constexpr DWORD kStart = 0xF0000;
    constexpr DWORD kSize = 0x10000;
    CMemoryPhoneImage image(128);
    image.SetStart(kStart, 0);
    const auto bytes = randomBytes(kSize, 5);
    image.Write(kStart, bytes.data(), kSize, 0);
    const char banner[] = "Copyright (c) Tessovar. All Rights Reserved.";
    // The banner overwrites the image's first bytes; sizeof - 1 leaves out the string's
    // terminator.
    image.Write(kStart, banner, sizeof banner - 1, 0);
    std::vector<BYTE> expected(kSize);
    image.Read(kStart, expected.data(), kSize, 0);

    bool written = false;
    runInDownloadMode([&] {
        auto* kelb = static_cast<CKelbProtocol*>(agent->SetActiveProtocol(std::make_unique<CKelbProtocol>()));
        kelb->Bind(agent, &agent->debugLog(), kAgentInstanceId);
        ASSERT_TRUE(kelb->Attach(phone.Get(), nullptr));
        ASSERT_TRUE(kelb->Handshake(0, 2, 2));
        written = kelb->DownloadImage(kStart, kSize, image);
        agent->ClearActiveProtocol();
    });
    EXPECT_TRUE(written);
    std::vector<DWORD> erased;
    for (const auto& erase : requestsWith(0x04)) {
        // Each erase's 24-bit address is read from bytes 1 to 3, as for write packets.
        erased.push_back(DWORD(erase[1]) << 16 | DWORD(erase[2]) << 8 | erase[3]);
    }
    EXPECT_EQ(erased, (std::vector<DWORD>{0xE0000, 0xF8000, 0xFA000, 0xFC000})) << "ascending, sectors 3 to 6";
    const auto sent = writes();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Write{0x01, 0xFBFE0, 2})) << "the information-block word is zeroed out first";
    EXPECT_EQ(sent[1].address, 0xFC000u) << "the boot block first";
    // The last write ends exactly where the boot block begins. Everything between 0xF0000 and
    // 0xFC000 therefore goes out after the boot block.
    EXPECT_EQ(sent.back().address + sent.back().length, 0xFC000u) << "the rest below the boot block last";
    EXPECT_EQ(ram(kStart, kSize), expected);
}

TEST_F(KelbPhoneTest, OutsideDownloadModeTheModelIsReadAndNoProgrammerIsStarted)
{
    enPhoneMode mode = modeNone;
    DWORD model = 0;
    // The phone is still outside download mode here. The agent reads its model, which must equal
    // the simulated default version info.
    agent->ProgrammerPhoneFacts(mode, model);
    EXPECT_EQ(mode, modeDiagnostic);
    EXPECT_EQ(model, sim::VersionInfo{}.model);

    engine().clearRequests();
    bool started = false;
    // Runs directly rather than through runInDownloadMode, so the phone keeps its current mode.
    agent->body = [&] {
        auto image = agent->LoadProgrammerImage(programmerFile, KelbAgent::ProgrammerEvents::MultiImage, 2);
        started = agent->StartProgrammerWithKelb(*image, KelbAgent::ProgrammerEvents::MultiImage);
    };
    agentComponent->ThreadProcedure(opMultiImage);
    // Outside download mode the start succeeds without a single write, parameter request or status
    // event.
    EXPECT_TRUE(started) << debugLog();
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(requestsWith(0x07).empty());
    EXPECT_TRUE(statusEvents().empty());

    // In download mode the model is not asked for.
    ASSERT_EQ(phone->SetPhoneMode(modeDownload, 0, 0), S_OK);
    ASSERT_TRUE(waitForPhoneMode(modeDownload));
    agent->ProgrammerPhoneFacts(mode, model);
    EXPECT_EQ(mode, modeDownload);
    // In download mode the model comes back 0.
    EXPECT_EQ(model, 0u);
}

// An abort that comes while the agent waits for the go's acknowledgement
// (the client killed right after the go) ends the wait, but the go has gone
// out: the phone runs its programmer, and the port is told so, so that the
// next operation greets the programmer instead of pinging a boot loader
// that is no longer there. The programmer here is still starting and
// answers no probe, so only the agent's word can bring the port to it; the
// phone component hears that word as an event of the port's.
TEST_F(KelbPhoneTest, AGoWhoseAcknowledgementAnAbortCutsLeavesThePortInTheProgrammersMode)
{
    // The programmer takes 600000 ms to start, so it answers nothing during the test.
    knobs([](sim::FlashKnobs& knobs) { knobs.programmerStartMs = 600000; });
    // Drops what follows every go. The phone still takes the go (goAddress is checked below), but
    // the agent never sees an acknowledgement.
    sim::FaultRule silentGo;
    silentGo.fault.kind = sim::FaultKind::Drop;
    silentGo.match = {0x05};
    silentGo.times = -1;
    engine().armFault(silentGo);
    // Polls in 200 ms steps until a go has been logged, giving up after 60 s, then aborts the
    // agent while it waits for the acknowledgement.
    std::thread aborter([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (requestsWith(0x05).empty() && std::chrono::steady_clock::now() < deadline) {
            engine().waitForRequests(engine().requestCount() + 1, std::chrono::milliseconds(200));
        }
        agent->Abort();
    });
    // Starts true; a false return and a thrown abort both end as false.
    bool started = true;
    runInDownloadMode([&] {
        auto image = agent->LoadProgrammerImage(programmerFile, KelbAgent::ProgrammerEvents::MultiImage, 2);
        try {
            started = agent->StartProgrammerWithKelb(*image, KelbAgent::ProgrammerEvents::MultiImage);
        } catch (const CDownloadException&) {
            started = false; // an abort ends the operation quietly
        }
    });
    // Joined before the checks, so the abort has surely happened by the time they run.
    aborter.join();
    EXPECT_FALSE(started);
    EXPECT_EQ(goAddress(), std::optional<std::uint32_t>(kProgrammerEntry));
    // Waits for the mode rather than reading it once, because the phone component learns of it
    // through a port event.
    EXPECT_TRUE(waitForPhoneMode(modeStreamDownload)) << debugLog();
}

} // namespace
} // namespace vemo::download::test
