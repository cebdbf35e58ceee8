// The streaming protocol against a fake flash programmer: the hello and
// what it sets, the replies that end requests (errors, resets, statuses),
// and both write engines with held, reordered and lost acknowledgements,
// refused sends and a silent phone.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <chrono>

#include "agents/download/agent/tests/streaming_fake_phone.h"
#include "agents/download/image/CImageHeaderFormat.h"
#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "platform/time_scale.h"

namespace vemo::download::test {
namespace {

// Each test runs with the platform's time scaled to 0.01, so the protocol's time-outs and resend
// waits pass quickly. TearDown puts the scale back to 1.0, so nothing that runs later in the same
// binary keeps the shortened waits.
class StreamingProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setTimeScale(0.01); }
    void TearDown() override { platform::setTimeScale(1.0); }
};

// The bytes depend only on `seed`, so a failing case reproduces exactly. Each mt19937 draw is 32
// bits and the cast keeps its low byte. For example, every window-writer case below uses seed 7,
// so cases of the same size write the same image.
Bytes randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<BYTE>(generator());
    }
    return bytes;
}

// An image with a DREL header (information block at 44) holding `bytes` in
// region 0 from address 0, and `second` in region 1 from `secondStart`.
std::unique_ptr<CMemoryPhoneImage> makeImage(const Bytes& bytes, const Bytes& second = {}, DWORD secondStart = 0)
{
    auto image = std::make_unique<CMemoryPhoneImage>(4096);
    // Region 0 takes `bytes` from address 0, so a test can compare `bytes` with the fake flash
    // starting at its first byte.
    image->Write(0, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
    if (!second.empty()) {
        // Region 1's start is set before its bytes are written into it at that same address.
        image->SetStart(secondStart, 1);
        image->Write(secondStart, second.data(), static_cast<DWORD>(second.size()), 1);
    }
    // Selecting the ARM header kind gives the header layout the writers rely on. The tests below
    // expect its information block at address 44, sent last.
    image->GetHeaderSelector().SelectByKind(CImageHeaderFormat::kArm);
    return image;
}

TEST_F(StreamingProtocolTest, HelloRepliesSetTheWindowBlockAndFeaturesOrAreRefused)
{
    // `with` starts from default HelloFields, lets the lambda change one field, and encodes the
    // result with helloReply. Each case therefore differs from the good reply in just the field it
    // names.
    auto with = [](auto change) {
        HelloFields fields;
        change(fields);
        return helloReply(fields);
    };
    Bytes truncated = with([](HelloFields&) {});
    truncated.resize(truncated.size() - 13); // the sector table runs past the end
    Bytes longName = with([](HelloFields&) {});
    // Only the 44-byte head that comes before the name is kept. The hello fuzz target counts its
    // lengths from that same head. A 200 in the head's last byte then belongs to the "name past
    // the end" case.
    longName.resize(44);
    longName[43] = 200;
    Bytes badMagic = with([](HelloFields&) {});
    // Flipping bit 0x20 of byte 5 changes one byte of the leading text, so it no longer matches.
    badMagic[5] ^= 0x20;
    const Bytes good = with([](HelloFields&) {});
    const Bytes otherWindow = with([](HelloFields& f) { f.window = 7; });

    // `replies` are handed to successive hello requests in order, and `hellos` is how many hello
    // requests (code 0x01) went out. The other fields are what the protocol reports afterwards. A
    // reply that fails to parse leaves window 4 and block 0. A refused version or compatible value
    // still shows the window and block it carried. Window 0 reads back as 4, window 80 as 50, and
    // block 4096 as 2043.
    const struct Case {
        const char* name;
        std::vector<Bytes> replies;
        bool accepted;
        std::size_t hellos;
        WORD window;
        DWORD block;
        bool noZeroOut;
    } cases[] = {
        {"plain", {good}, true, 1, 50, 1024, false},
        {"window 0", {with([](HelloFields& f) { f.window = 0; })}, true, 1, 4, 1024, false},
        {"window 80", {with([](HelloFields& f) { f.window = 80; })}, true, 1, 50, 1024, false},
        {"no feature byte", {with([](HelloFields& f) { f.featureByte = -1; })}, true, 1, 50, 1024, false},
        {"no zero-out feature", {with([](HelloFields& f) { f.featureByte = 0x02; })}, true, 1, 50, 1024, true},
        {"block past a stream write", {with([](HelloFields& f) { f.blockSize = 4096; })}, true, 1, 50, 2043, false},
        {"a later hello is ignored", {good, otherWindow}, true, 1, 50, 1024, false},
        {"version 4", {with([](HelloFields& f) { f.version = 4; })}, false, 1, 50, 1024, false},
        {"compatible 1", {with([](HelloFields& f) { f.compatible = 1; })}, false, 1, 50, 1024, false},
        {"block size 0", {with([](HelloFields& f) { f.blockSize = 0; })}, false, 1, 50, 0, false},
        {"sector table cut short", {truncated}, false, 1, 4, 0, false},
        {"name past the end", {longName}, false, 1, 4, 0, false},
        // A wrong text uses up the hello: the good replies to the further
        // tries are ignored too.
        {"bad magic", {badMagic, good}, false, 3, 4, 0, false},
    };
    // Each case gets a fresh protocol and fake phone, so no window, block or hello state carries
    // over from the previous case.
    for (const auto& c : cases) {
        CStreamingProtocol protocol;
        FakeStreamingPhone phone(protocol);
        phone.helloReplies = c.replies;
        EXPECT_EQ(protocol.Handshake(0, 2, 3), c.accepted) << c.name;
        // "bad magic" is the only case with three hello requests: the refused text sends the
        // handshake back for its further tries.
        EXPECT_EQ(phone.count(0x01), c.hellos) << c.name;
        EXPECT_EQ(protocol.windowSize(), c.window) << c.name;
        EXPECT_EQ(protocol.blockSize(), c.block) << c.name;
        EXPECT_EQ(protocol.noZeroOutFeature(), c.noZeroOut) << c.name;
        // An accepted hello closes the writer.
        EXPECT_EQ(phone.count(0x15), c.accepted ? 1u : 0u) << c.name;
    }
}

TEST_F(StreamingProtocolTest, TheHelloDescribesTheFlash)
{
    CStreamingProtocol protocol;
    FakeStreamingPhone phone(protocol);
    HelloFields fields;
    fields.flashBase = 0x100000;
    fields.name = "PART-X";
    fields.sectors = {0x4000, 0x4000, 0x10000};
    phone.helloReplies = {helloReply(fields)};
    ASSERT_TRUE(protocol.Handshake(0, 2, 3));
    EXPECT_EQ(protocol.protocolVersion(), 3);
    EXPECT_EQ(protocol.compatibleVersion(), 2);
    EXPECT_EQ(protocol.flashBase(), 0x100000u);
    const CFlashDevice& device = protocol.flashDevice();
    EXPECT_EQ(device.GetName(), "PART-X");
    // The device is expected to carry the code for a device built from the hello's parameters.
    EXPECT_EQ(device.GetDeviceCode(), CFlashDevice::kCodeFromParameters);
    EXPECT_EQ(device.GetSectorCount(), 3);
    // The three sectors add up: 0x4000 + 0x4000 + 0x10000 = 0x18000.
    EXPECT_EQ(device.GetTotalSize(), 0x18000u);
    // FindSector takes an absolute address. 0x108000 is 0x8000 above the base, which is past the
    // two 0x4000 sectors, so it lands in sector index 2.
    EXPECT_EQ(device.FindSector(0x108000), 2);
}

TEST_F(StreamingProtocolTest, RepliesEndTheirRequestsWithTheirResults)
{
    // `errors` maps a request code to the error number the fake sends back for it. `resetReply` is
    // the code the fake answers a reset with. The last three fields are the results the protocol
    // must return. With error 19, Open fails and SetSecurityMode gives 1. With error 20 it gives
    // 2, and any other error gives 3. Any error makes SendPartitionTable give 256, whatever
    // partition status the fake holds.
    const struct Case {
        const char* name;
        std::map<BYTE, DWORD> errors;
        BYTE resetReply;
        BYTE partitionStatus;
        int security;
        bool open;
        bool reset;
        int partition;
    } cases[] = {
        {"all answered", {}, 0x0C, 0, 0, true, true, 0},
        {"reset answered with its request code", {}, 0x0B, 3, 0, true, true, 3},
        {"error 19", {{0x17, 19}, {0x13, 19}}, 0x0C, 0, 1, false, true, 0},
        {"error 20", {{0x17, 20}, {0x19, 20}}, 0x0C, 0, 2, true, true, 256},
        {"other error", {{0x17, 7}}, 0x0C, 9, 3, true, true, 256},
        {"reset unanswered", {}, 0x0D, 0, 0, true, false, 0},
    };
    // One 100-byte table image is built once and reused by every case.
    auto table = makeImage(Bytes(100, 0x11));
    for (const auto& c : cases) {
        CStreamingProtocol protocol;
        FakeStreamingPhone phone(protocol);
        phone.errors = c.errors;
        phone.resetReply = c.resetReply;
        phone.partitionStatus = c.partitionStatus;
        EXPECT_EQ(protocol.SetSecurityMode(1), c.security) << c.name;
        EXPECT_EQ(protocol.Open(1), c.open) << c.name;
        EXPECT_EQ(protocol.Reset(), c.reset) << c.name;
        EXPECT_EQ(protocol.SendPartitionTable(true, *table), c.partition) << c.name;
        // lastErrorCode is checked only in the cases where the fake failed request 0x17. It must
        // then hold that request's error number.
        if (c.errors.count(0x17) != 0) {
            EXPECT_EQ(protocol.lastErrorCode(), c.errors.at(0x17)) << c.name;
        }
    }

    // An error reply too short for its code still ends the wait.
    CStreamingProtocol protocol;
    FakeStreamingPhone phone(protocol);
    phone.errors = {{0x17, 19}};
    // The error number needs four bytes after the 0x0D code, as in the log test's packet where 19
    // is followed by three zeros. Here only two follow, so the expected code stays 0.
    protocol.PhoneResponse(3, Bytes{0x0D, 0x13, 0x00}.data(), eventStreamDownload, 0, -1, 0);
    EXPECT_EQ(protocol.lastErrorCode(), 0u);
}

TEST_F(StreamingProtocolTest, TablesAndHeadersAreCheckedBeforeSending)
{
    CStreamingProtocol protocol;
    FakeStreamingPhone phone(protocol);
    auto big = makeImage(Bytes(513, 0x22));
    auto header = makeImage(Bytes(120, 0x33));
    EXPECT_EQ(protocol.SendPartitionTable(false, *big), 256);
    int status = 0;
    // Mode 5 without a header image is refused and sets the status to 256.
    EXPECT_FALSE(protocol.OpenMultiImage(5, nullptr, status));
    EXPECT_EQ(status, 256);
    EXPECT_FALSE(protocol.OpenMultiImage(7, big.get(), status));
    EXPECT_FALSE(protocol.OpenMultiImage(4, big.get(), status));
    EXPECT_EQ(status, 256);
    EXPECT_TRUE(phone.requests().empty());

    EXPECT_TRUE(protocol.OpenMultiImage(7, nullptr, status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(protocol.OpenMultiImage(4, header.get(), status));
    EXPECT_EQ(phone.openModes, (std::vector<std::pair<BYTE, USHORT>>{{7, 0}, {4, 120}}));
}

TEST_F(StreamingProtocolTest, HashAndInformationBlockAreReadFromTheirReplies)
{
    CStreamingProtocol protocol;
    FakeStreamingPhone phone(protocol);
    BYTE imageNumber = 0;
    WORD page = 0;
    std::array<BYTE, 20> hash{};
    DWORD attributes = 0;
    ASSERT_TRUE(protocol.GetHashCode(5, imageNumber, page, hash, attributes));
    EXPECT_EQ(imageNumber, 1);
    EXPECT_EQ(page, 0x0800);
    EXPECT_EQ(hash[0], 0);
    EXPECT_EQ(hash[19], 19);
    EXPECT_EQ(attributes, 0xA1B2C3D4u);
    // A hash reply of another length is dropped: the request runs out of tries.
    protocol.PhoneResponse(28, Bytes(28, 0x24).data(), eventStreamDownload, 0, -1, 0);
    // From here on the fake answers request 0x23 with error 1, so the hash read must report
    // failure.
    phone.errors = {{0x23, 1}};
    EXPECT_FALSE(protocol.GetHashCode(5, imageNumber, page, hash, attributes));

    // The informational boot block: flash bytes 32 to 83.
    const Bytes block = {0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0, 0, 3, 0, 3, 0};
    std::copy(block.begin(), block.end(), phone.flash.begin() + 32);
    // The counter's four bytes at flash offset 80 (32 + 48) are cleared. A 0x2A in the lowest byte
    // then reads back as 0x2A.
    std::fill_n(phone.flash.begin() + 32 + 48, 4, 0);
    phone.flash[32 + 48] = 0x2A;
    WORD model = 0;
    ASSERT_TRUE(protocol.GetFamilyModel(model));
    EXPECT_EQ(model, 0x1234);
    DWORD counter = 0;
    ASSERT_TRUE(protocol.GetDownloadCounter(counter));
    EXPECT_EQ(counter, 0x2Au);
    // Both the model and the counter come from that single read of the block, so the fake sees
    // request 0x03 only once.
    EXPECT_EQ(phone.count(0x03), 1u); // read once, then kept
}

TEST_F(StreamingProtocolTest, LogAndErrorRepliesReachTheDebugLogCut)
{
    // mkdtemp replaces the XXXXXX in place, which gives each run a folder of its own.
    char folder[] = "/tmp/vemo-streaming-log-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path path = std::filesystem::path(folder) / "Dload_test.dbg";
    {
        CDebugLog log;
        ASSERT_TRUE(log.Open(path));
        CStreamingProtocol protocol;
        protocol.Bind(nullptr, &log, 21);
        Bytes text(101, 'a');
        text[0] = 0x0E;
        // The text after code 0x0E is 100 'a's, with a 'Z' at index 80. The expected file holds 79
        // 'a's and no 'Z', so the text is cut after 79 characters.
        text[80] = 'Z'; // the 80th character after the code is cut off
        protocol.PhoneResponse(static_cast<LONG>(text.size()), text.data(), eventStreamDownload, 0, -1, 0);
        // The error number is 19 as four little-endian bytes, and the text after it is "bad\nx".
        // The expected line shows "bad.x", so the newline inside the text is replaced.
        Bytes error{0x0D, 19, 0, 0, 0, 'b', 'a', 'd', '\n', 'x'};
        protocol.PhoneResponse(static_cast<LONG>(error.size()), error.data(), eventStreamDownload, 0, -1, 0);
    }
    // The file is read only after the block above has destroyed the protocol and the log.
    std::ifstream file(path);
    std::stringstream all;
    all << file.rdbuf();
    EXPECT_EQ(all.str(), std::string(79, 'a') + "\nARMPRG error: 19, text: bad.x\n");
    std::filesystem::remove_all(folder);
}

// `window` and `feature` go into the hello. `feature` is 0 for the default, or 0x02 for the
// no-zero-out bit as in the hello test. `releaseAt`, `reorder` and `drops` go to the fake's
// settings of the same names, and `size` is the image length.
struct WindowCase {
    const char* name;
    WORD window;
    std::size_t releaseAt;
    bool reorder;
    std::set<DWORD> drops;
    int feature;
    std::size_t size;
};

TEST_F(StreamingProtocolTest, TheWindowWriterDeliversEveryByteWithTheInformationBlockLast)
{
    // The dropped addresses 76 and 76 + 3 × 1024 are starts of 1024-byte pieces, which begin at
    // 76, just past the information block at 44. The drops also include 44 itself.
    const WindowCase cases[] = {
        {"one at a time", 50, 1, false, {}, 0, 10 * 1024},
        {"window of 4 held full", 4, 4, false, {}, 0, 10 * 1024},
        {"reordered", 8, 8, true, {}, 0, 30 * 1024 + 100},
        {"reordered and lost", 50, 50, true, {76, 76 + 3 * 1024, 44}, 0, 100 * 1024 + 7},
        {"smaller than one block", 50, 1, false, {}, 0, 700},
        {"without zero-out", 6, 6, true, {2048}, 0x02, 20 * 1024},
    };
    for (const auto& c : cases) {
        CStreamingProtocol protocol;
        FakeStreamingPhone phone(protocol);
        HelloFields fields;
        fields.window = c.window;
        fields.featureByte = c.feature;
        phone.helloReplies = {helloReply(fields)};
        ASSERT_TRUE(protocol.Handshake(0, 2, 3)) << c.name;
        phone.releaseAt = c.releaseAt;
        phone.reorder = c.reorder;
        phone.dropOnce = c.drops;
        const Bytes bytes = randomBytes(c.size, 7);
        auto image = makeImage(bytes);
        ASSERT_TRUE(protocol.DownloadImage(0, 0, *image)) << c.name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), phone.flash.begin())) << c.name;
        EXPECT_LE(phone.maxOutstanding, c.window) << c.name;
        // When the fake holds replies until a full window, the writer must be seen to reach
        // exactly `window` outstanding writes.
        if (c.releaseAt == c.window) {
            EXPECT_EQ(phone.maxOutstanding, c.window) << c.name; // the window filled, then closed
        }
        ASSERT_FALSE(phone.writes.empty());
        EXPECT_LE(phone.maxWrite, 1024) << c.name;
        if (c.feature == 0) {
            // Zeroed first, then the block before the information block, and
            // the information block not before every other address went once.
            EXPECT_EQ(phone.count(0x05), 1u) << c.name;
            // With zero-out, an image over one block starts with the 44 bytes in front of the
            // information block, written at address 0.
            if (c.size > 1024) {
                EXPECT_EQ(phone.writes.front().address, 0u) << c.name;
                EXPECT_EQ(phone.writes.front().length, 44u) << c.name;
            }
            const auto info = std::find_if(phone.writes.begin(), phone.writes.end(),
                [](const auto& w) { return w.address == 44; });
            ASSERT_NE(info, phone.writes.end()) << c.name;
            std::set<DWORD> before;
            for (auto w = phone.writes.begin(); w != info; ++w) {
                before.insert(w->address);
            }
            // The expected count is address 0 plus each 1024-byte piece from 76. For 10 × 1024
            // bytes: (10240 − 76 + 1023) / 1024 = 10, plus 1 gives 11. An image of 1024 bytes or
            // less expects just 1.
            EXPECT_EQ(before.size(), c.size > 1024 ? 1 + (c.size - 76 + 1023) / 1024 : 1) << c.name;
        } else {
            // Without zero-out, no 0x05 write goes out, and the image starts with a full 1024-byte
            // piece at address 0.
            EXPECT_EQ(phone.count(0x05), 0u) << c.name;
            EXPECT_EQ(phone.writes.front().address, 0u) << c.name;
            EXPECT_EQ(phone.writes.front().length, 1024u) << c.name;
        }
        // Progress counting must be switched off again once the download ends.
        EXPECT_EQ(protocol.progress().enabled, false) << c.name;
    }
}

TEST_F(StreamingProtocolTest, TheSegmentWriterKeepsRegionsApartAndRecoversLostAcknowledgements)
{
    for (const bool reorder : {false, true}) {
        CStreamingProtocol protocol;
        FakeStreamingPhone phone(protocol);
        HelloFields fields;
        fields.window = 5;
        phone.helloReplies = {helloReply(fields)};
        ASSERT_TRUE(protocol.Handshake(0, 2, 3));
        phone.releaseAt = 5;
        phone.reorder = reorder;
        // One acknowledgement is lost in each region: the second piece of the first region, and
        // the piece 2048 bytes into the second.
        phone.dropOnce = {76 + 1024, 0x80000 + 2048};
        const Bytes first = randomBytes(9 * 1024 + 10, 1);
        const Bytes second = randomBytes(6 * 1024 + 500, 2);
        auto image = makeImage(first, second, 0x80000);
        ASSERT_TRUE(protocol.DownloadImage(0, 0, *image)) << reorder;
        EXPECT_TRUE(std::equal(first.begin(), first.end(), phone.flash.begin())) << reorder;
        EXPECT_TRUE(std::equal(second.begin(), second.end(), phone.flash.begin() + 0x80000)) << reorder;
        EXPECT_LE(phone.maxOutstanding, 5u);
        for (const auto& w : phone.writes) {
            // no piece runs from one region into the other
            const bool inFirst = w.address + w.length <= first.size();
            const bool inSecond = w.address >= 0x80000 && w.address + w.length <= 0x80000 + second.size();
            EXPECT_TRUE(inFirst || inSecond) << std::hex << w.address;
        }
        // The information block goes last among the new addresses.
        std::set<DWORD> seen;
        DWORD lastNew = 0;
        for (const auto& w : phone.writes) {
            // `insert(...).second` is true only the first time an address is seen. `lastNew`
            // therefore ends on the address that was sent for the first time latest, resends
            // aside.
            if (seen.insert(w.address).second) {
                lastNew = w.address;
            }
        }
        EXPECT_EQ(lastNew, 44u);
    }

    // The segment writer is also driven on its own, using the fake's default hello and holding
    // three acknowledgements before replying.
    CStreamingSegmentsWriter writer;
    FakeStreamingPhone phone(writer);
    ASSERT_TRUE(writer.Handshake(0, 2, 3));
    phone.releaseAt = 3;
    phone.reorder = true;
    const Bytes first = randomBytes(3000, 3);
    const Bytes second = randomBytes(2000, 4);
    auto image = makeImage(first, second, 0x10000);
    ASSERT_TRUE(writer.WriteSegments(*image));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), phone.flash.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), phone.flash.begin() + 0x10000));
}

// A programmer whose stream-write acknowledgements come on a delivery thread
// of their own, as the port delivers them, each repeated once (as after a
// resend).
class DeliveringPhone : public FakeStreamingPhone {
public:
    // `silent` stops the base from acknowledging, so every acknowledgement comes from the delivery
    // thread. That thread starts in the constructor body, after all members exist.
    explicit DeliveringPhone(CStreamingProtocol& protocol)
        : FakeStreamingPhone(protocol)
    {
        silent = true; // the base acknowledges nothing itself
        delivery_ = std::thread([this] { deliver(); });
    }
    // `stopping_` is set under the lock, so the waiting thread cannot miss it. deliver() returns
    // only once the queue is empty, so every queued acknowledgement is answered before the join
    // returns and before the base class is destroyed.
    ~DeliveringPhone()
    {
        {
            std::lock_guard guard(queueLock_);
            stopping_ = true;
        }
        queued_.notify_all();
        delivery_.join();
    }
    // Writes after this many are never acknowledged (nor handed to the
    // delivery thread, which would order what it did before with the writer).
    std::atomic<std::size_t> acknowledged{SIZE_MAX};

    // The write is recorded by the base before anything is queued. While `acknowledged` is
    // SIZE_MAX it never reaches 0 in practice. Once it does reach 0, later writes return without
    // being queued.
    HRESULT StreamWrite(ULONG address, USHORT length, BYTE* data) override
    {
        const HRESULT result = FakeStreamingPhone::StreamWrite(address, length, data);
        if (acknowledged.load() == 0) {
            return result;
        }
        --acknowledged;
        {
            std::lock_guard guard(queueLock_);
            queue_.push_back(address);
        }
        queued_.notify_one();
        return result;
    }

private:
    void deliver()
    {
        std::unique_lock lock(queueLock_);
        for (;;) {
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            const DWORD address = queue_.front();
            queue_.pop_front();
            // The lock is released while answering. StreamWrite can then queue the next address on
            // the operation thread while a reply is being handled.
            lock.unlock();
            // Each acknowledgement is code 0x08 followed by the write's address, and it is
            // answered twice.
            Bytes reply{0x08};
            putU32(reply, address);
            answer(reply);
            answer(reply);
            lock.lock();
        }
    }

    // `queue_` holds the addresses still to be acknowledged, in send order. It and `stopping_` are
    // guarded by `queueLock_`, and `queued_` signals both.
    std::mutex queueLock_;
    std::condition_variable queued_;
    std::deque<DWORD> queue_;
    bool stopping_ = false;
    std::thread delivery_;
};

// The acknowledgements count into the progress counter on the delivery
// thread while the operation thread starts and ends each transfer's count:
// both keep to the reply lock (ThreadSanitizer reports the unguarded writes).
TEST_F(StreamingProtocolTest, AcknowledgementsOnTheDeliveryThreadShareTheProgressCounterSafely)
{
    CStreamingProtocol protocol;
    DeliveringPhone phone(protocol);
    ASSERT_TRUE(protocol.Handshake(0, 2, 3));
    for (unsigned round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Each round's size is 4 KiB plus the round number, with its own seed, so the last piece
        // is usually partial and the bytes differ from round to round.
        const Bytes bytes = randomBytes(4 * 1024 + round, round);
        auto image = makeImage(bytes);
        // The segment writer and the window writer in turn.
        ASSERT_TRUE(round % 2 == 0 ? protocol.WriteImage(*image) : protocol.DownloadImage(0, 0, *image));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), phone.flash.begin()));
        const CProgressCounter progress = protocol.progress();
        EXPECT_FALSE(progress.enabled);
        // `done` may exceed `expected`, because each acknowledgement is delivered twice.
        EXPECT_GE(progress.done, progress.expected);
    }
    // A phone that stops answering half-way: the writer gives up while the
    // last acknowledgements are still being counted.
    phone.acknowledged = 3;
    auto image = makeImage(randomBytes(8 * 1024, 99));
    EXPECT_FALSE(protocol.WriteImage(*image));
    const CProgressCounter progress = protocol.progress();
    EXPECT_FALSE(progress.enabled);
    // The count must still be below the expected total after the failure, with counting switched
    // off.
    EXPECT_LT(progress.done, progress.expected);
}

TEST_F(StreamingProtocolTest, RefusedSendsASilentPhoneAndAnOversizedInformationBlockEndTheWrite)
{
    const Bytes bytes = randomBytes(8 * 1024, 5);
    {
        CStreamingProtocol protocol;
        FakeStreamingPhone phone(protocol);
        ASSERT_TRUE(protocol.Handshake(0, 2, 3));
        // Every stream write is refused. The writer must stop after exactly kMaxFailedSends
        // attempts.
        phone.failStreamWrites = true;
        auto image = makeImage(bytes);
        EXPECT_FALSE(protocol.DownloadImage(0, 0, *image));
        EXPECT_EQ(phone.count(0x07), static_cast<std::size_t>(CStreamingProtocol::kMaxFailedSends));
    }
    for (const bool segments : {false, true}) {
        CStreamingProtocol protocol;
        FakeStreamingPhone phone(protocol);
        ASSERT_TRUE(protocol.Handshake(0, 2, 3));
        phone.silent = true;
        // The `segments` pass adds a second, 100-byte region at 0x40000 to the same 8 KiB image.
        auto image = segments ? makeImage(bytes, Bytes(100, 1), 0x40000) : makeImage(bytes);
        EXPECT_FALSE(protocol.DownloadImage(0, 0, *image)) << segments;
        // the first window, then one resend per time-out
        EXPECT_LE(phone.count(0x07), 50u + kMaxSilentResends + 1) << segments;
    }
    {
        CStreamingProtocol protocol;
        FakeStreamingPhone phone(protocol);
        HelloFields fields;
        fields.blockSize = 40; // smaller than the information block's offset
        phone.helloReplies = {helloReply(fields)};
        ASSERT_TRUE(protocol.Handshake(0, 2, 3));
        auto image = makeImage(bytes);
        // WriteWindowed is called directly. With a 40-byte block it must fail before any stream
        // write goes out.
        EXPECT_FALSE(protocol.WriteWindowed(0, static_cast<DWORD>(bytes.size()), *image, false));
        EXPECT_EQ(phone.count(0x07), 0u);
    }
}

// A programmer that never answers: it counts what it is sent, so that a test
// knows when the protocol waits.
class UnansweringPhone : public FakeStreamingPhone {
public:
    explicit UnansweringPhone(CStreamingProtocol& protocol)
        : FakeStreamingPhone(protocol)
    {
        silent = true;
    }
    // Each stream write is counted after the base has recorded it, and it is never acknowledged.
    HRESULT StreamWrite(ULONG address, USHORT length, BYTE* data) override
    {
        const HRESULT result = FakeStreamingPhone::StreamWrite(address, length, data);
        noteSent();
        return result;
    }
    // Ping's request is counted, and it is never answered.
    HRESULT Nop() override
    {
        noteSent();
        return S_OK;
    }
    // Waits (bounded) until `count` requests went out.
    bool waitForSent(std::size_t count)
    {
        std::unique_lock lock(sentLock_);
        return sentChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return sent_ >= count; });
    }
    std::size_t sent()
    {
        std::lock_guard guard(sentLock_);
        return sent_;
    }

private:
    // The count is raised under the lock and waiters are notified after it is released.
    void noteSent()
    {
        {
            std::lock_guard guard(sentLock_);
            ++sent_;
        }
        sentChanged_.notify_all();
    }
    std::mutex sentLock_;
    std::condition_variable sentChanged_;
    std::size_t sent_ = 0;
};

// The port gives a request up (the phone went or its port closed) while the
// protocol waits for a window slot, an acknowledgement or a plain request's
// answer: the wait ends at once, not after its time-out (7 s for the
// writers, 3 s per try for a request), and nothing more is sent.
TEST_F(StreamingProtocolTest, ARequestGivenUpByThePortEndsEveryWaitAtOnce)
{
    // The road picks which call runs on the async thread: the segment writer, the window writer,
    // or a plain Ping.
    enum class Road { segments, windowed, nop };
    const struct Case {
        const char* name;
        Road road;
        WORD window;
        std::size_t size;
    } cases[] = {
        {"segment writer waiting for a window slot", Road::segments, 4, 8 * 1024},
        {"segment writer waiting for acknowledgements", Road::segments, 50, 8 * 1024},
        {"window writer waiting for the window", Road::windowed, 4, 8 * 1024},
        {"plain request waiting for its answer", Road::nop, 50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CStreamingProtocol protocol;
        UnansweringPhone phone(protocol);
        HelloFields fields;
        fields.window = c.window;
        fields.featureByte = 0x02; // no zero-out: the window writer's first wait is for the window
        phone.helloReplies = {helloReply(fields)};
        ASSERT_TRUE(protocol.Handshake(0, 2, 3));
        // This comes after the handshake, so the hello used the shortened scale. A protocol that
        // missed the give-up would now wait its full 3 s or 7 s, well past the 1500 ms check.
        platform::setTimeScale(1.0); // the protocol's own waits, unshortened
        auto image = makeImage(randomBytes(c.size, 11));
        auto ended = std::async(std::launch::async, [&] {
            switch (c.road) {
            case Road::segments: return protocol.WriteImage(*image);
            case Road::windowed: return protocol.DownloadImage(0, 0, *image);
            case Road::nop: return protocol.Ping();
            }
            return true;
        });
        // Ping sends one request. The writers send min(window, 8) pieces first: an 8 KiB image
        // without zero-out makes eight 1024-byte writes, so window 4 stops at 4 and window 50 at
        // 8.
        const std::size_t waitingAfter = c.road == Road::nop ? 1 : std::min<std::size_t>(c.window, 8);
        ASSERT_TRUE(phone.waitForSent(waitingAfter));
        // The give-up is delivered from the test thread while the call waits on the async thread.
        protocol.PhoneResponse(0, nullptr, eventStreamDownload, 7, -1, 0);
        const bool endedAtOnce = ended.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready;
        // Shrinking the scale lets a protocol that missed the give-up return soon, so get() below
        // does not block for seconds.
        platform::setTimeScale(0.001); // a protocol that missed it ends soon after
        EXPECT_TRUE(endedAtOnce);
        EXPECT_FALSE(ended.get());
        EXPECT_EQ(phone.sent(), waitingAfter); // nothing sent after the give-up
        // The fixture's 0.01 scale is restored for the next case.
        platform::setTimeScale(0.01);
    }
}

} // namespace
} // namespace vemo::download::test
