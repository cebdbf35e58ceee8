// NV items through the flat C interface against the simulated phone: the
// requests as the phone received them, round trips of plain and indexed
// items, refused items, lengths beyond an item, and the batch write queue
// with its packets, its read-only list and its reply walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "client/sarn/tests/phone_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the library's flat C NV calls against the simulated phone that PhoneFixture starts, then
// checks three things: the bytes the phone received (takeRequests, lastRequest), the phone's own
// store (withPhone), and the log (logLines or the log file). script() swaps in hand-made replies,
// so the client's parsing of short or broken answers can be tested. DiagNvTest adds three helpers
// that every batch test uses in the same order: enter batch mode, queue() the writes, flush(),
// then batches() to see the packets. Item 71 goes out as 47 00 and item 10 as 0A 00, low byte
// first, which is why those bytes recur in the expected requests.
constexpr std::uint16_t kPlainItem = 71; // a plain item of the phone's default store
constexpr std::uint16_t kIndexedItem = 10; // an indexed one
constexpr std::uint16_t kInactiveItem = 20; // known, never written
constexpr std::uint16_t kEsnItem = 0; // read-only

// Fills with first, first+1, and so on, in uint8_t, so values wrap after 255: pattern(3, 0xFE)
// gives FE FF 00.
Bytes pattern(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Pads with zeros up to size, matching the fixed-length write requests. zeroFilled({0x27, 0x47,
// 0x00, 1, 2, 3}, 131) gives the 3-byte header, the three data bytes and 125 zeros.
Bytes zeroFilled(Bytes head, std::size_t size)
{
    head.resize(size, 0);
    return head;
}

class DiagNvTest : public PhoneFixture {
protected:
    // The batch packets the phone received since the last look.
    std::vector<Bytes> batches()
    {
        // Requests that do not start with 4B 30 are taken and not kept, so a later call sees only
        // what came after this one.
        std::vector<Bytes> found;
        for (Bytes& request : takeRequests()) {
            if (request.size() >= 2 && request[0] == 0x4B && request[1] == 0x30) {
                found.push_back(std::move(request));
            }
        }
        return found;
    }
    void queue(std::uint16_t item, const Bytes& data)
    {
        // Seeded with a value the library never reports, so a status left unwritten fails the
        // check below. A failed ASSERT_TRUE here ends only this helper, not the calling test.
        std::uint16_t status = 0xEEEE;
        ASSERT_TRUE(SARN_DIAG_NV_WRITE_F(handle, item, const_cast<std::uint8_t*>(data.data()),
            static_cast<int>(data.size()), &status));
        EXPECT_EQ(status, 0);
    }
    bool flush()
    {
        // The three outputs land in the members below, which are not reset between flushes. A test
        // that wants to see a fresh value must clear it first.
        return SARN_DIAG_NV_WRITE_FlushBatchQueue(handle, &lastErrorId, &batchStatus, &lastItemStatus) == 1;
    }

    std::uint16_t lastErrorId = 0;
    std::uint16_t batchStatus = 0xEEEE;
    std::uint8_t lastItemStatus = 0xEE;
};

TEST_F(DiagNvTest, RequestsGoOutWithTheirLayouts)
{
    start();
    const Bytes data = pattern(200, 1);
    std::uint8_t buffer[128];
    std::uint16_t status = 0;
    // Each case's lambda captures buffer, status and data by reference, so every call writes into
    // the same buffer and status that the loop checks.
    const struct {
        const char* name;
        std::function<SarnBool()> call;
        Bytes expected;
    } cases[] = {
        {"read", [&] { return SARN_DIAG_NV_READ_F(handle, kPlainItem, buffer, 128, &status); }, {0x26, 0x47, 0x00}},
        {"indexed read", [&] { return SARN_DIAG_NV_READ_ARRAY_F(handle, kIndexedItem, 1, buffer, 127, &status); },
            {0x26, 0x0A, 0x00, 0x01}},
        {"write, zeros after the data",
            [&] {
                // Only 3 bytes are given, yet the request is always 131 bytes long: opcode 27, the
                // two-byte item, then 128 data bytes padded with zeros.
                return SARN_DIAG_NV_WRITE_F(handle, kPlainItem, const_cast<std::uint8_t*>(data.data()), 3, &status);
            },
            zeroFilled({0x27, 0x47, 0x00, 1, 2, 3}, 131)},
        {"write longer than an item is cut to 128",
            [&] {
                // 200 bytes are offered, but only 128 fit in a plain item. The request is still
                // 131 bytes, with no padding.
                return SARN_DIAG_NV_WRITE_F(handle, kPlainItem, const_cast<std::uint8_t*>(data.data()), 200, &status);
            },
            [&] {
                Bytes expected{0x27, 0x47, 0x00};
                expected.insert(expected.end(), data.begin(), data.begin() + 128);
                return expected;
            }()},
        {"indexed write: the index, then the data",
            [&] {
                // An indexed write spends one of the 128 data bytes on the index, so an element
                // holds 127 bytes.
                return SARN_DIAG_NV_WRITE_ARRAY_F(handle, kIndexedItem, 2, const_cast<std::uint8_t*>(data.data()), 2,
                    &status);
            },
            zeroFilled({0x27, 0x0A, 0x00, 2, 1, 2}, 131)},
        {"indexed write longer than an element is cut to 127",
            [&] {
                return SARN_DIAG_NV_WRITE_ARRAY_F(handle, kIndexedItem, 2, const_cast<std::uint8_t*>(data.data()), 200,
                    &status);
            },
            [&] {
                Bytes expected{0x27, 0x0A, 0x00, 2};
                expected.insert(expected.end(), data.begin(), data.begin() + 127);
                return expected;
            }()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Drains earlier traffic so that lastRequest() is the request from this case's call.
        takeRequests();
        status = 0xEEEE;
        EXPECT_EQ(test.call(), 1);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lastRequest(), test.expected);
    }
}

TEST_F(DiagNvTest, PlainAndIndexedItemsReadBackWhatWasWritten)
{
    start();
    std::uint16_t status = 0xEEEE;
    // Fills the whole 128 bytes, so any byte lost at either end of the round trip shows up.
    const Bytes plain = pattern(128, 0x40);
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_F(handle, kPlainItem, const_cast<std::uint8_t*>(plain.data()), 128, &status));
    EXPECT_EQ(status, 0);
    // Pre-filled with EE so that bytes the read never copies cannot look like a match.
    Bytes read(128, 0xEE);
    ASSERT_TRUE(SARN_DIAG_NV_READ_F(handle, kPlainItem, read.data(), 128, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read, plain);

    const Bytes element = pattern(127, 0x90);
    ASSERT_TRUE(
        SARN_DIAG_NV_WRITE_ARRAY_F(handle, kIndexedItem, 3, const_cast<std::uint8_t*>(element.data()), 127, &status));
    EXPECT_EQ(status, 0);
    Bytes readElement(127, 0xEE);
    ASSERT_TRUE(SARN_DIAG_NV_READ_ARRAY_F(handle, kIndexedItem, 3, readElement.data(), 127, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readElement, element);
    // Looks in the phone's store directly rather than through the library. The element is the
    // record minus its first byte: 127 bytes.
    EXPECT_EQ(withPhone([](vemo::sim::PhoneState& state) {
        vemo::sim::NvRecord record{};
        state.nv.readElement(kIndexedItem, 3, record);
        return Bytes(record.begin() + 1, record.end());
    }),
        element);
}

TEST_F(DiagNvTest, RefusedItemsShowInTheStatusAndLeaveTheBufferUntouched)
{
    start();
    std::uint16_t status = 0;
    Bytes buffer(16, 0xEE);
    // The call itself succeeds while the phone refuses the item. The refusal arrives only as
    // status 5.
    ASSERT_TRUE(SARN_DIAG_NV_READ_F(handle, kInactiveItem, buffer.data(), 16, &status));
    EXPECT_EQ(status, 5);
    EXPECT_EQ(buffer, Bytes(16, 0xEE));

    // From here on the simulated engine answers item 71 with status 5, so even a plain item read
    // as element 0 is refused.
    phone->engine().forceNvStatus(kPlainItem, 5, 1);
    ASSERT_TRUE(SARN_DIAG_NV_READ_ARRAY_F(handle, kPlainItem, 0, buffer.data(), 16, &status));
    EXPECT_EQ(status, 5);
    EXPECT_EQ(buffer, Bytes(16, 0xEE));

    // The phone refuses a write to item 0 with status 7. The call still returns true.
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_F(handle, kEsnItem, buffer.data(), 4, &status));
    EXPECT_EQ(status, 7);

    // The ESN read wants status 0.
    phone->engine().forceNvStatus(kEsnItem, 5, 1);
    std::uint32_t esn = 0x12345678;
    // Lines logged so far are taken and dropped, so the check below looks only at what the ESN
    // read logged.
    logLines();
    EXPECT_FALSE(SARN_DIAG_READ_ESN_F(handle, &esn));
    // On failure the output is left as it was, so the seeded value survives.
    EXPECT_EQ(esn, 0x12345678u);
    EXPECT_TRUE(logLines().has(LOG_RET, "DIAG_READ_ESN_F() -- failed NV Read, status 5"));
}

TEST_F(DiagNvTest, ReadsNeverCopyMoreThanTheItemOrTheReplyHolds)
{
    start();
    std::uint16_t status = 0xEEEE;
    Bytes buffer(300, 0xEE);
    // The buffer is larger than an item; the copy stops at 128 bytes, leaving the other 172 bytes
    // as EE.
    ASSERT_TRUE(SARN_DIAG_NV_READ_F(handle, kPlainItem, buffer.data(), 300, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Bytes(buffer.begin() + 128, buffer.end()), Bytes(172, 0xEE));

    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // An indexed element stops at 127 bytes, leaving 173 bytes of the 300 untouched.
    ASSERT_TRUE(SARN_DIAG_NV_READ_ARRAY_F(handle, kIndexedItem, 0, buffer.data(), 300, &status));
    EXPECT_EQ(Bytes(buffer.begin() + 127, buffer.end()), Bytes(173, 0xEE));

    // A phone whose reply carries ten data bytes gives ten.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // The reply is header 26 47 00, ten 11 bytes and two zero bytes: 15 in all. Only the ten
    // middle bytes are copied, and the status reads 0.
    Bytes shortReply{0x26, 0x47, 0x00};
    shortReply.insert(shortReply.end(), 10, 0x11);
    shortReply.insert(shortReply.end(), {0, 0});
    // Requests starting with 26 now get this reply instead of the store's.
    script({0x26}, {shortReply});
    ASSERT_TRUE(SARN_DIAG_NV_READ_F(handle, kPlainItem, buffer.data(), 128, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Bytes(10, 0x11));
    EXPECT_EQ(buffer[10], 0xEE);

    // A reply shorter than the request is no answer.
    script({0x26}, {{0x26, 0x47}});
    EXPECT_FALSE(SARN_DIAG_NV_READ_F(handle, kPlainItem, buffer.data(), 128, &status));
}

TEST_F(DiagNvTest, ElevenFullItemsGoOutAsPacketsOfTenAndOne)
{
    start();
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    for (std::uint16_t item = 1000; item <= 1010; ++item) {
        // Each item's data starts at its low byte. Item 1000 starts at E8 and wraps past FF after
        // 24 bytes.
        queue(item, pattern(128, static_cast<std::uint8_t>(item)));
    }
    EXPECT_TRUE(takeRequests().empty()); // queued, nothing sent yet
    EXPECT_EQ(diag->GetNvWriteQueueSize(), 11u);
    logLines();
    ASSERT_TRUE(flush());

    const std::vector<Bytes> sent = batches();
    ASSERT_EQ(sent.size(), 2u);
    // Packet header: 4B 30 00 00, then the item count (10), the payload length 0x0528 = 1320, and
    // two zero bytes. Each entry is a length byte, the two-byte item, a zero byte, then the data:
    // 4 + 128 = 132, and 132 × 10 = 1320.
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 10), (Bytes{0x4B, 0x30, 0, 0, 10, 0, 0x28, 0x05, 0, 0}));
    EXPECT_EQ(sent[0].size(), 10u + 1320u);
    // The second packet holds the eleventh item. Length 132 (84 00), and its entry begins with 80
    // (128 bytes), then F2 03, item 1010.
    EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 14),
        (Bytes{0x4B, 0x30, 0, 0, 1, 0, 132, 0, 0, 0, 128, 0xF2, 0x03, 0}));
    EXPECT_EQ(sent[1].size(), 10u + 132u);
    EXPECT_EQ(lastErrorId, 1010); // the last item looked at
    EXPECT_EQ(lastItemStatus, 0);
    EXPECT_EQ(batchStatus, 0);
    EXPECT_TRUE(logLines().has(LOG_RET, "SARN_DIAG_NV_WRITE_FlushBatchQueue( ) -- Number Items Written = 11"));
    // A flush ends batch mode, so the read below goes out at once.
    EXPECT_FALSE(diag->IsNvBatchMode());

    std::uint16_t status = 0;
    Bytes read(128);
    ASSERT_TRUE(SARN_DIAG_NV_READ_F(handle, 1005, read.data(), 128, &status));
    EXPECT_EQ(read, pattern(128, static_cast<std::uint8_t>(1005)));
}

TEST_F(DiagNvTest, ReadOnlyRefusalFailsTheFlushUnlessTheItemIsListed)
{
    start();
    const Bytes data = pattern(4, 1);
    // Listed: the refusal is no failure and its status reads 0.
    const std::uint16_t readOnly[] = {kEsnItem};
    // Batch mode is not entered until the next line. The read-only list is kept by itself and can
    // be set beforehand.
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_BatchQueue_SetRO_List(handle, const_cast<std::uint16_t*>(readOnly), 1));
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    queue(kEsnItem, data);
    queue(kPlainItem, data);
    logLines();
    // The phone refuses item 0 with status 7. Because the item is listed, the flush still
    // succeeds, and the last item looked at is 71.
    EXPECT_TRUE(flush());
    EXPECT_EQ(lastErrorId, kPlainItem);
    EXPECT_EQ(lastItemStatus, 0);
    EXPECT_TRUE(logLines().has(LOG_RET, "     Found item in the read-only list so no failure: iNvId = 0 "));

    // The list survives the flush and changes of batch mode.
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 0));
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    queue(kPlainItem, data);
    queue(kEsnItem, data);
    EXPECT_TRUE(flush());
    EXPECT_EQ(lastErrorId, kEsnItem);
    // Item 0 is now the last entry and was refused, yet its status is reported as 0 because it is
    // listed.
    EXPECT_EQ(lastItemStatus, 0);

    // Not listed: the flush stops at that packet, later packets never go.
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_BatchQueue_SetRO_List(handle, nullptr, 0));
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    queue(kEsnItem, pattern(128, 0));
    // Twelve more items plus item 0 make 13. These need a second packet, which the failure in the
    // first packet stops.
    for (std::uint16_t item = 2000; item < 2012; ++item) {
        queue(item, pattern(128, 0));
    }
    // Drains packets from the earlier flushes, so the count below sees only this flush.
    batches();
    EXPECT_FALSE(flush());
    EXPECT_EQ(lastErrorId, kEsnItem);
    EXPECT_EQ(lastItemStatus, 7);
    EXPECT_EQ(batches().size(), 1u);
    EXPECT_EQ(diag->GetNvWriteQueueSize(), 0u); // the unsent items are dropped
    EXPECT_FALSE(diag->IsNvBatchMode());
}

TEST_F(DiagNvTest, EndingBatchModeDropsTheQueueAndAnEmptyFlushSendsAnEmptyPacket)
{
    start();
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    queue(kPlainItem, pattern(8, 9));
    queue(kPlainItem, pattern(1, 9));
    // Leaving batch mode drops the two queued writes without sending them.
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 0));
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_EQ(diag->GetNvWriteQueueSize(), 0u);

    // Only exactly 1 starts batch mode.
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 2));
    EXPECT_FALSE(diag->IsNvBatchMode());

    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    // An entry adds 4 header bytes plus its data: 1 + 4 = 5, which becomes the payload length in
    // the packet below.
    queue(kPlainItem, pattern(1, 9)); // a 1-byte item adds 5 to the payload
    ASSERT_TRUE(flush());
    std::vector<Bytes> sent = batches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x4B, 0x30, 0, 0, 1, 0, 5, 0, 0, 0, 1, 0x47, 0x00, 0x00, 9}));

    // Cleared so that 0xFFFF can only come from this flush.
    lastErrorId = 0;
    // Batch mode ended with the last flush, yet a flush still sends a 10-byte packet with count 0
    // and length 0, and reports 0xFFFF when no item was looked at.
    ASSERT_TRUE(flush());
    sent = batches();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x4B, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(lastErrorId, 0xFFFF);

    // Opening the port ends batch mode and empties the queue.
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    queue(kPlainItem, pattern(2, 0));
    // Reopening the port also resets batch state, with no call to SetBatchMode.
    ASSERT_TRUE(diag->ClosePort());
    ASSERT_TRUE(diag->OpenPort());
    EXPECT_FALSE(diag->IsNvBatchMode());
    EXPECT_EQ(diag->GetNvWriteQueueSize(), 0u);
}

TEST_F(DiagNvTest, BatchRepliesAreWalkedOnlyWithinTheirLength)
{
    start();
    const Bytes header{0x4B, 0x30, 0x00, 0x00};
    const struct {
        const char* name;
        Bytes reply;
        bool ok;
        std::uint16_t lastItem; // the last item the walk looked at
    } cases[] = {
        {"three items announced, one there", {0x4B, 0x30, 0, 0, 3, 0, 5, 0, 0x34, 0x12, 1, 0x47, 0, 0, 9}, false,
            kPlainItem},
        {"an item header cut short", {0x4B, 0x30, 0, 0, 1, 0, 5, 0, 0, 0, 1, 0x47, 0}, false, 0xFFFF},
        {"no room for the header", {0x4B, 0x30, 0, 0, 1, 0, 5, 0, 0}, false, 0xFFFF},
        {"the last item's data may be missing", {0x4B, 0x30, 0, 0, 1, 0, 5, 0, 0x34, 0x12, 1, 0x47, 0, 0}, true,
            kPlainItem},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Set again on each pass because every flush ends batch mode.
        ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
        queue(kPlainItem, {9});
        // Batch packets, which start with these four bytes, get this case's reply.
        script(header, {test.reply});
        EXPECT_EQ(flush(), test.ok);
        EXPECT_EQ(lastErrorId, test.lastItem);
    }
    // Comes from the last case's reply, bytes 34 12 read low byte first.
    EXPECT_EQ(batchStatus, 0x1234);
}

std::string readLogFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The data of a secret item (85, the security code; 82, the lock code)
// reaches the log file neither as text nor as hex: not in the request dumps,
// the receive thread's raw and unframed dumps, the listener's, a raw send's
// nor a batch packet's. Other items' data stays readable. The code carries
// bytes the framing stuffs (7D, 7E), so the raw dump is tested too.
TEST_F(DiagNvTest, SecretItemsNeverReachTheLogFileInClear)
{
    constexpr std::uint16_t kSecurityCode = 85;
    constexpr std::uint16_t kLockCode = 82;
    start();
    withPhone([](vemo::sim::PhoneState& state) {
        // Both secret items get a one-byte entry of zero in the phone's store before the test
        // writes them.
        const std::uint8_t empty[] = {0};
        state.nv.setItem(kSecurityCode, empty);
        state.nv.setItem(kLockCode, empty);
    });
    const std::filesystem::path file = root_ / "BREK_Log.txt";
    ASSERT_TRUE(SARN_StartLogging(handle, file.c_str()));
    // All sixteen flag bits set, so every kind of dump is written.
    ASSERT_TRUE(SARN_SetLogFlags(handle, 0xFFFF));

    // The six digits are followed by 7D and 7E, which the framing stuffs, so the raw dump carries
    // them in changed form.
    Bytes code = {'2', '7', '1', '8', '2', '8', 0x7D, 0x7E};
    std::uint16_t status = 0xEEEE;
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_F(handle, kSecurityCode, code.data(), static_cast<int>(code.size()), &status));
    EXPECT_EQ(status, 0);
    std::uint8_t read[128] = {};
    ASSERT_TRUE(SARN_DIAG_NV_READ_F(handle, kSecurityCode, read, 128, &status));
    EXPECT_EQ(Bytes(read, read + code.size()), code);

    // A raw request for the item, as a program may build it itself.
    Bytes raw = zeroFilled({0x27, 0x55, 0x00, '1', '6', '1', '8', '0', '3'}, 131);
    unsigned char reply[4096];
    // Reset to the buffer size before each send, as the call also reports the reply's length
    // through it.
    std::uint16_t replySize = sizeof reply;
    ASSERT_TRUE(SARN_SendSync(handle, static_cast<std::uint16_t>(raw.size()), raw.data(), &replySize, reply, 1000));
    Bytes rawRead = {0x26, 0x55, 0x00};
    replySize = sizeof reply;
    ASSERT_TRUE(SARN_SendSync(handle, 3, rawRead.data(), &replySize, reply, 1000));
    // The read back shows the raw write reached the phone.
    EXPECT_EQ(Bytes(reply + 3, reply + 9), (Bytes{'1', '6', '1', '8', '0', '3'}));

    // A batch of a plain item between two secret ones.
    ASSERT_TRUE(SARN_DIAG_NV_WRITE_SetBatchMode(handle, 1));
    queue(kLockCode, {'9', '7', '5', '3', '1'});
    queue(kPlainItem, {0xA5, 0xA6, 0xA7});
    queue(kSecurityCode, {'5', '7', '7', '2', '1', '5'});
    ASSERT_TRUE(flush());
    ASSERT_TRUE(SARN_StopLogging(handle));

    const std::string log = readLogFile(file);
    // The dumps are there, with the secret bytes masked.
    EXPECT_NE(log.find("SEND (131 bytes):27 55 00 ** ** ** ** ** ** ** ** ** "), std::string::npos) << log;
    EXPECT_NE(log.find("SYNC REC--listener--(135 bytes): 26 55 00 ** ** "), std::string::npos) << log;
    EXPECT_NE(log.find("THREAD READ"), std::string::npos) << log;
    EXPECT_NE(log.find("A5 A6 A7"), std::string::npos) << log;
    // Each secret is checked both as text and as the hex of its characters.
    for (const char* secret : {"271828", "32 37 31 38 32 38", "161803", "31 36 31 38 30 33", "97531", "39 37 35 33 31",
             "577215", "35 37 37 32 31 35"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    // It holds the phone's data: for its owner only.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
