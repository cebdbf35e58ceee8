/*
 * Tests the phone's PRL store through the engine fixture: lists written in sequenced chunks and
 * read back, broken or out-of-step writes, the busy retry, compact and absent list formats, the
 * dialing plan NV items and the control channel's list commands. Requests are built by
 * writeRequest and is683AList and sent with the fixture's ask. Replies are compared with
 * writeReply, and the stored list is read directly under withPhone. The fixture subclasses change
 * only the PhoneConfig handed to EngineTest, so each test gets a fresh engine with its own list
 * format or NAM count.
 */
#include <string>

#include "sim/control_interpreter.h"
#include "sim/tests/engine_fixture.h"
#include "sim/tests/nv_requests.h"

namespace vemo::sim {
namespace {

using testing::EngineTest;

// Command bytes of the write and read requests; writeReply and the read replies put the same byte
// first again.
constexpr std::uint8_t kPrlWrite = 0x48;
constexpr std::uint8_t kPrlRead = 0x49;

// A write chunk as a host sends it: 126 bytes whatever the chunk's size.
Bytes writeRequest(std::uint8_t sequence, bool more, std::uint8_t nam, ByteView chunk, std::uint16_t bits = 0xFFFF)
{
    // Header order: command, sequence, more flag (1 while further chunks follow), NAM, then a
    // 16-bit bit count, six bytes in all before the chunk.
    ReplyBuilder request;
    request.appendU8(kPrlWrite).appendU8(sequence).appendU8(more ? 1 : 0).appendU8(nam);
    // bits left at its 0xFFFF default becomes the true count, chunk size times 8, so a 120-byte
    // chunk says 960; tests pass other counts to make the count disagree with the bytes.
    request.appendU16(bits == 0xFFFF ? static_cast<std::uint16_t>(chunk.size() * 8) : bits);
    // Six header bytes plus at most 120 of chunk fit in 126, so a shorter chunk still goes out at
    // the full request length.
    request.appendBytes(chunk).resize(126);
    return request.take();
}

// Four bytes: command, list status, then the NV status low byte first. Below, 0 marks a chunk
// taken with more to come, 1 a finished list or one refused with an NV status, 2 busy and 3 a
// rejected write.
Bytes writeReply(std::uint8_t listStatus, std::uint16_t nvStatus)
{
    return {kPrlWrite, listStatus, static_cast<std::uint8_t>(nvStatus), static_cast<std::uint8_t>(nvStatus >> 8)};
}

// An IS-683-A list of `size` bytes: its size first, its CRC last.
Bytes is683AList(std::size_t size)
{
    // The pattern makes a chunk in the wrong place show up in a comparison. The first two bytes
    // are then overwritten with the size, high byte first, and the last two with the CRC of
    // everything before them. For 250 bytes the header is 0x00 0xFA. size must be at least 4 for
    // the header and the CRC not to overlap.
    Bytes list(size);
    for (std::size_t index = 0; index < size; ++index) {
        list[index] = static_cast<std::uint8_t>(index * 7 + 3);
    }
    list[0] = static_cast<std::uint8_t>(size >> 8);
    list[1] = static_cast<std::uint8_t>(size);
    const std::uint16_t crc = prlCrc(ByteView(list).first(size - 2));
    list[size - 2] = static_cast<std::uint8_t>(crc >> 8);
    list[size - 1] = static_cast<std::uint8_t>(crc);
    return list;
}

class PrlPhoneTest : public EngineTest {
protected:
    // The default config is the fixture's ordinary phone; subclasses pass their own.
    explicit PrlPhoneTest(PhoneConfig config = {})
        : EngineTest(std::move(config))
    {
    }

    // Writes `list` to `nam` in chunks of 120 and returns each reply.
    std::vector<Bytes> writeList(const Bytes& list, std::uint8_t nam)
    {
        std::vector<Bytes> replies;
        // The sequence counts from 0, and more is set while bytes remain after the chunk. For 250
        // bytes the chunks start at 0, 120 and 240, with lengths 120, 120 and 10, and more set on
        // the first two. An empty list sends nothing and returns no replies.
        for (std::size_t offset = 0, sequence = 0; offset < list.size(); offset += 120, ++sequence) {
            const std::size_t length = std::min<std::size_t>(120, list.size() - offset);
            replies.push_back(ask(writeRequest(static_cast<std::uint8_t>(sequence), offset + length < list.size(), nam,
                ByteView(list).subspan(offset, length))));
        }
        return replies;
    }

    // nullptr stands for no list in that NAM, as the tests below compare it.
    const Bytes* stored(std::uint8_t nam)
    {
        return engine_.withPhone([&](PhoneState& phone) { return phone.prl.list(nam); });
    }
};

// prlCrc is checked against its fixed value for the digits 1 to 9. prlListIsWhole wants an
// IS-683-A list to carry its own size and a matching CRC, while a compact list is refused only
// when empty.
TEST(PrlStoreTest, CrcCheckValueAndWholeLists)
{
    const std::string digits = "123456789";
    EXPECT_EQ(prlCrc(Bytes(digits.begin(), digits.end())), 0xD64E);
    const Bytes list = is683AList(40);
    EXPECT_TRUE(prlListIsWhole(list, PrlKind::Is683A));
    Bytes wrongSize = list;
    // The size field's low byte goes from 40 to 41, one more than the list holds.
    wrongSize[1] = 41;
    EXPECT_FALSE(prlListIsWhole(wrongSize, PrlKind::Is683A));
    Bytes wrongCrc = list;
    wrongCrc.back() ^= 1;
    EXPECT_FALSE(prlListIsWhole(wrongCrc, PrlKind::Is683A));
    // The same damaged bytes pass as a compact list, which has no CRC to check.
    EXPECT_TRUE(prlListIsWhole(wrongCrc, PrlKind::Compact));
    EXPECT_FALSE(prlListIsWhole({}, PrlKind::Compact));
}

TEST_F(PrlPhoneTest, AListWrittenInChunksIsReadBackInChunks)
{
    const Bytes list = is683AList(250);
    // Two chunks are answered with 0 and the last with 1. The list then sits in NAM 1 only, and
    // NAM 0 stays empty.
    EXPECT_EQ(writeList(list, 1), (std::vector<Bytes>{writeReply(0, 0), writeReply(0, 0), writeReply(1, 0)}));
    ASSERT_NE(stored(1), nullptr);
    EXPECT_EQ(*stored(1), list);
    EXPECT_EQ(stored(0), nullptr);

    // Each read chunk's expected more flag and data length for the 250-byte list, matching the
    // write split.
    const struct {
        std::uint8_t more;
        std::size_t length;
    } chunks[] = {{1, 120}, {1, 120}, {0, 10}};
    for (std::uint8_t sequence = 0; sequence < 3; ++sequence) {
        // The read request is command, sequence, NAM. The 128-byte reply holds command, list
        // status, 16-bit NV status, sequence, more flag and 16-bit bit count, with data from
        // offset 8 and zeros after it. The last chunk has 10 data bytes, 80 bits and 110 zeros.
        const Bytes reply = ask({kPrlRead, sequence, 1});
        ASSERT_EQ(reply.size(), 128U);
        EXPECT_EQ(reply[1], 0) << "list status";
        EXPECT_EQ(getU16(reply, 2), kNvDone);
        EXPECT_EQ(reply[4], sequence);
        EXPECT_EQ(reply[5], chunks[sequence].more);
        EXPECT_EQ(getU16(reply, 6), chunks[sequence].length * 8);
        const auto expected = ByteView(list).subspan(sequence * 120, chunks[sequence].length);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reply.begin() + 8)) << "chunk " << int(sequence);
        EXPECT_TRUE(std::all_of(reply.begin() + 8 + static_cast<std::ptrdiff_t>(chunks[sequence].length), reply.end(),
            [](std::uint8_t byte) { return byte == 0; }));
    }
}

// NAM 0 first holds the 30-byte list old. Every case, whatever step it fails at, must leave that
// list in place. Cases share one phone, so each also starts right after the previous case's
// failure.
TEST_F(PrlPhoneTest, WritesThatGoWrongLeaveTheStoredListAlone)
{
    const Bytes old = is683AList(30);
    writeList(old, 0);
    const Bytes list = is683AList(130);
    Bytes badCrc = list;
    badCrc.back() ^= 1;
    // The first 120 of 130 bytes; the remaining 10 are the second chunk in each two-chunk case.
    const ByteView first = ByteView(list).first(120);

    struct Case {
        const char* name;
        std::vector<Bytes> requests;
        Bytes lastReply;
    };
    // 968 bits is 121 bytes, more than a chunk holds, and 955 is no whole number of bytes. The
    // seven-byte request stops short of a full write and comes back as 0x15 followed by the
    // request.
    const Case cases[] = {
        {"a list with a wrong CRC",
            {writeRequest(0, true, 0, first), writeRequest(1, false, 0, ByteView(badCrc).subspan(120))},
            writeReply(3, 0)},
        {"a chunk out of step",
            {writeRequest(0, true, 0, first), writeRequest(2, false, 0, ByteView(list).subspan(120))},
            writeReply(3, 0)},
        {"a first chunk that is not chunk 0", {writeRequest(1, false, 0, ByteView(list).subspan(120))},
            writeReply(3, 0)},
        {"a chunk for another NAM",
            {writeRequest(0, true, 0, first), writeRequest(1, false, 1, ByteView(list).subspan(120))},
            writeReply(3, 0)},
        {"a bit count past 120 bytes", {writeRequest(0, false, 0, first, 968)}, writeReply(3, 0)},
        {"a bit count of part of a byte", {writeRequest(0, false, 0, first, 955)}, writeReply(3, 0)},
        {"a NAM the phone does not have", {writeRequest(0, false, 2, ByteView(old))}, writeReply(1, kNvBadParameter)},
        {"a short request", {Bytes{kPrlWrite, 0, 0, 0, 8, 0, 1}}, Bytes{0x15, kPrlWrite, 0, 0, 0, 8, 0, 1}},
    };
    // Only the reply to a case's last request is compared; earlier chunks in a case are meant to
    // be taken.
    for (const Case& c : cases) {
        Bytes reply;
        for (const Bytes& request : c.requests) {
            reply = ask(request);
        }
        EXPECT_EQ(reply, c.lastReply) << c.name;
        ASSERT_NE(stored(0), nullptr) << c.name;
        EXPECT_EQ(*stored(0), old) << c.name;
    }
}

TEST_F(PrlPhoneTest, ABusyPhoneAsksForTheChunkAgain)
{
    // busyChunks = 2 makes the phone answer busy to the next two chunks without storing them; the
    // third identical request is taken.
    engine_.withPhone([](PhoneState& phone) { phone.prl.busyChunks = 2; });
    const Bytes list = is683AList(50);
    const Bytes request = writeRequest(0, false, 0, list);
    EXPECT_EQ(ask(request), writeReply(2, 0));
    EXPECT_EQ(ask(request), writeReply(2, 0));
    EXPECT_EQ(stored(0), nullptr);
    EXPECT_EQ(ask(request), writeReply(1, 0));
    ASSERT_NE(stored(0), nullptr);
    EXPECT_EQ(*stored(0), list);
}

TEST_F(PrlPhoneTest, ReadsOfListsThatAreNotThere)
{
    // 100 bytes fit in chunk 0 alone, so a read of chunk 1 in NAM 1 asks past the list; NAM 0 has
    // no list.
    engine_.withPhone([](PhoneState& phone) { phone.prl.setList(1, Bytes(100, 0x11)); });
    struct Case {
        const char* name;
        Bytes request;
        std::uint8_t listStatus;
        std::uint16_t nvStatus;
    };
    const Case cases[] = {
        {"no list in the NAM", {kPrlRead, 0, 0}, 1, kNvNotActive},
        {"a NAM the phone does not have", {kPrlRead, 0, 5}, 1, kNvBadParameter},
        {"a chunk past the list", {kPrlRead, 1, 1}, 3, kNvDone},
        {"the list", {kPrlRead, 0, 1}, 0, kNvDone},
    };
    for (const Case& c : cases) {
        const Bytes reply = ask(c.request);
        ASSERT_EQ(reply.size(), 128U) << c.name;
        EXPECT_EQ(reply[1], c.listStatus) << c.name;
        EXPECT_EQ(getU16(reply, 2), c.nvStatus) << c.name;
    }
    // A read without its NAM byte is too short and comes back as 0x15 followed by the request.
    EXPECT_EQ(ask({kPrlRead, 0}), (Bytes{0x15, kPrlRead, 0}));
}

class CompactPrlPhoneTest : public PrlPhoneTest {
protected:
    // A single-NAM phone with compact lists, so NAM 1 is one the phone lacks.
    static PhoneConfig config()
    {
        PhoneConfig config;
        config.prlFormat = PrlKind::Compact;
        config.namCount = 1;
        return config;
    }
    CompactPrlPhoneTest()
        : PrlPhoneTest(config())
    {
    }
};

// A compact list has no size or CRC for the phone to check.
TEST_F(CompactPrlPhoneTest, TakesAnyListThatIsThere)
{
    const Bytes list = {0x20, 0x80, 0x8D, 0x50, 0x91};
    // Five bytes with no size or CRC make a whole list in one chunk, status 1. An empty chunk is
    // rejected with 3, and NAM 1 gets the bad-parameter status.
    EXPECT_EQ(writeList(list, 0), (std::vector<Bytes>{writeReply(1, 0)}));
    ASSERT_NE(stored(0), nullptr);
    EXPECT_EQ(*stored(0), list);
    EXPECT_EQ(ask(writeRequest(0, false, 0, {})), writeReply(3, 0));
    EXPECT_EQ(ask(writeRequest(0, false, 1, list)), writeReply(1, kNvBadParameter));
}

// Built on EngineTest directly, since it needs none of the list helpers.
class NoPrlPhoneTest : public EngineTest {
protected:
    static PhoneConfig config()
    {
        PhoneConfig config;
        config.prlFormat = PrlKind::None;
        config.spcRefusedInMode = true;
        return config;
    }
    NoPrlPhoneTest()
        : EngineTest(config())
    {
    }
};

TEST_F(NoPrlPhoneTest, PrlRequestsAreUnknownAndSpcEntryIsRefused)
{
    const Bytes read = {kPrlRead, 0, 0};
    // Both list commands come back as 0x13, the unknown-command answer, followed by the whole
    // request, the 126-byte write included. SPC entry of six '0' digits is refused with 0x42
    // followed by the request.
    EXPECT_EQ(ask(read), (Bytes{0x13, kPrlRead, 0, 0}));
    const Bytes write = writeRequest(0, false, 0, Bytes(4, 1));
    Bytes refused = {0x13};
    refused.insert(refused.end(), write.begin(), write.end());
    EXPECT_EQ(ask(write), refused);
    EXPECT_EQ(ask({0x41, '0', '0', '0', '0', '0', '0'}), (Bytes{0x42, 0x41, '0', '0', '0', '0', '0', '0'}));
}

// Items 234 (plan header), 235 (entry count) and 236 (entries, indexed).
TEST_F(EngineTest, TheDialingPlanItemsAreThere)
{
    // Each NV read reply is 133 bytes, with the item's data from offset 3 and the NV status at
    // 131. The header's data byte 2 holds 3, as the count item does. Entries 0 to 2 carry their
    // index in their first and sixteenth bytes, and index 3 is not active.
    const Bytes header = ask(testing::nvRequest(testing::kNvRead, 234, 133));
    ASSERT_EQ(header.size(), 133U);
    EXPECT_EQ(getU16(header, 131), kNvDone);
    EXPECT_EQ(header[3 + 2], 3);
    const Bytes count = ask(testing::nvRequest(testing::kNvRead, 235, 133));
    EXPECT_EQ(count[3], 3);
    for (std::uint8_t index = 0; index < 4; ++index) {
        const std::uint8_t indexByte[] = {index};
        const Bytes entry = ask(testing::nvRequest(testing::kNvRead, 236, 133, indexByte));
        ASSERT_EQ(entry.size(), 133U);
        EXPECT_EQ(getU16(entry, 131), index < 3 ? kNvDone : kNvNotActive) << int(index);
        if (index < 3) {
            EXPECT_EQ(entry[3], index);
            EXPECT_EQ(entry[3 + 15], index) << "the entry's last byte";
        }
    }
}

TEST_F(PrlPhoneTest, TheControlChannelReachesTheListsAndTheSpcEntry)
{
    // prl-put takes hex bytes, which then read over the wire with a bit count of 24. prl-busy 1
    // makes the next write busy. spc-refused toggles the SPC answer between 0x42 and the accepted
    // 0x41 0x01.
    ControlInterpreter control(engine_);
    EXPECT_EQ(control.execute("prl 0"), "ERR no list in NAM 0\n");
    EXPECT_EQ(control.execute("prl-put 0 0A0B0C"), "OK\n");
    EXPECT_EQ(control.execute("prl 0"), "OK 0A 0B 0C\n");
    const Bytes read = ask({kPrlRead, 0, 0});
    EXPECT_EQ(getU16(read, 6), 24);
    EXPECT_EQ(control.execute("prl-erase 0"), "OK\n");
    EXPECT_EQ(stored(0), nullptr);
    EXPECT_EQ(control.execute("prl-busy 1"), "OK\n");
    EXPECT_EQ(ask(writeRequest(0, false, 0, is683AList(20))), writeReply(2, 0));
    EXPECT_EQ(control.execute("spc-refused 1"), "OK\n");
    EXPECT_EQ(ask({0x41, '0', '0', '0', '0', '0', '0'})[0], 0x42);
    EXPECT_EQ(control.execute("spc-refused 0"), "OK\n");
    EXPECT_EQ(ask({0x41, '0', '0', '0', '0', '0', '0'}), (Bytes{0x41, 0x01}));
    // Missing arguments, bad hex, NAM 256, a negative count and flag 2 each get a reply starting
    // ERR.
    for (const char* bad : {"prl", "prl-put 0", "prl-put 0 zz", "prl 256", "prl-busy -1", "spc-refused 2"}) {
        EXPECT_EQ(control.execute(bad).substr(0, 4), "ERR ") << bad;
    }
}

} // namespace
} // namespace vemo::sim
