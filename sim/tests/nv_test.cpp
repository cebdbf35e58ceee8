/*
 * Tests the simulated phone's NV items at two levels. Through the engine, EngineTest's ask sends a
 * read (0x26), write (0x27) or batch (0x4B 0x30) request and returns the reply. Directly on
 * NvStore, the tests parse and format a text file, load and save it, and check the cap on how many
 * items client writes can create. Engine read and write replies are 133 bytes: they echo the
 * request's first bytes and carry a 16-bit status at offset 131, which statusOf extracts.
 */
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "sim/tests/engine_fixture.h"
#include "sim/tests/nv_requests.h"

namespace vemo::sim {
namespace {

using testing::EngineTest;

constexpr std::uint8_t kRead = testing::kNvRead;
constexpr std::uint8_t kWrite = testing::kNvWrite;
using testing::nvRequest;

// Any reply that is not 133 bytes long, such as the short 0x15 error answer, yields 0xFFFF instead
// of being read past its end.
std::uint16_t statusOf(const Bytes& reply)
{
    return reply.size() == 133 ? getU16(reply, 131) : 0xFFFF;
}

TEST_F(EngineTest, NvReadsInEveryFormAnswer133Bytes)
{
    // The 3-byte form is only the command and the item number (item 0 here, low byte first). The
    // reply still has the full 133 bytes, with the data from offset 3.
    const Bytes esn = ask(nvRequest(kRead, 0, 3));
    ASSERT_EQ(esn.size(), 133u);
    EXPECT_EQ(getU32(esn, 3), NvStore::kDefaultEsn);
    EXPECT_EQ(statusOf(esn), kNvDone);
    // The form zero-filled to 133 bytes must answer exactly as the 3-byte form does.
    EXPECT_EQ(ask(nvRequest(kRead, 0, 133)), esn);

    // Indexed item 10: the data field starts with the index.
    Bytes element = ask({kRead, 10, 0, 1});
    ASSERT_EQ(element.size(), 133u);
    // Byte 3 holds the index 1 that was sent, and the element's data begins at byte 4.
    EXPECT_EQ(element[3], 1);
    EXPECT_EQ(element[4], 0x02);
    EXPECT_EQ(statusOf(element), kNvDone);
    const std::uint8_t index[] = {1};
    // The same element is asked for here with its index at data byte 0 of a 133-byte request.
    EXPECT_EQ(ask(nvRequest(kRead, 10, 133, index)), (ReplyBuilder(element).take()));

    struct Case {
        const char* name;
        Bytes request;
        std::uint16_t status;
    };
    // An indexed item needs an index byte and a plain item must not get one; either mistake gives
    // kNvBadParameter. Items with no data, including an absent element, give kNvNotActive.
    const Case cases[] = {
        {"inactive", nvRequest(kRead, 20, 3), kNvNotActive},
        {"never written", nvRequest(kRead, 4000, 3), kNvNotActive},
        {"indexed read without index", nvRequest(kRead, 10, 3), kNvBadParameter},
        {"missing element", {kRead, 10, 0, 7}, kNvNotActive},
        {"index on a plain item", {kRead, 71, 0, 0}, kNvBadParameter},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(statusOf(ask(test.request)), test.status) << test.name;
    }
    // Two bytes cannot hold the item number, so the engine answers with the 3-byte error form:
    // 0x15, the command, then 0.
    EXPECT_EQ(ask({kRead, 0}), (Bytes{0x15, kRead, 0}));
}

TEST_F(EngineTest, NvWritesChangeTheStoreAndRespectReadOnlyItems)
{
    const std::uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    // Three header bytes plus the 4 data bytes, zero-filled to the 131-byte write form.
    const Bytes reply = ask(nvRequest(kWrite, 300, 131, data));
    ASSERT_EQ(reply.size(), 133u);
    // The reply echoes the written data, which getU32 reads low byte first: DE AD BE EF gives
    // 0xEFBEADDE.
    EXPECT_EQ(getU32(reply, 3), 0xEFBEADDEu);
    EXPECT_EQ(statusOf(reply), kNvDone);
    EXPECT_EQ(getU32(ask(nvRequest(kRead, 300, 3)), 3), 0xEFBEADDEu);

    // The 133-byte form; an indexed item takes its index from data byte 0.
    const std::uint8_t element[] = {5, 0x42};
    // Index 5 and element byte 0x42, carried in the 133-byte form.
    EXPECT_EQ(statusOf(ask(nvRequest(kWrite, 10, 133, element))), kNvDone);
    EXPECT_EQ(ask({kRead, 10, 0, 5})[4], 0x42);

    // Item 0 is read-only, so the write is refused and the ESN read back afterwards is still the
    // default.
    EXPECT_EQ(statusOf(ask(nvRequest(kWrite, 0, 131, data))), kNvReadOnly);
    EXPECT_EQ(getU32(ask(nvRequest(kRead, 0, 3)), 3), NvStore::kDefaultEsn);
    // A write request of only 4 bytes is answered with the 0x15 error rather than a status.
    EXPECT_EQ(ask({kWrite, 1, 0, 0})[0], 0x15);
    // withPhone hands back the lambda's result, here whether the writes above marked the store as
    // changed.
    EXPECT_TRUE(engine_.withPhone([](PhoneState& phone) { return phone.nv.changed(); }));
}

// The element write: item, index, 127 element bytes, status byte 0, two
// zero bytes.
Bytes elementWrite(std::uint16_t item, std::uint8_t index, std::uint8_t fill)
{
    // Byte 0 is the index, followed by kNvElementSize fill bytes. With 127 element bytes, the 3
    // header bytes make 131 in all, which nvRequest then zero-fills to 134.
    Bytes element(1 + kNvElementSize, fill);
    element[0] = index;
    return nvRequest(kWrite, item, 134, element);
}

TEST_F(EngineTest, NvElementWritesStoreOneElementEach)
{
    // Emptying the engine's record first lets the check below find these three writes at its
    // front.
    engine_.clearRequests();
    for (std::uint8_t index = 0; index < 3; ++index) {
        const Bytes request = elementWrite(900, index, static_cast<std::uint8_t>(0x30 + index));
        ASSERT_EQ(request.size(), 134u);
        const Bytes reply = ask(request);
        ASSERT_EQ(reply.size(), 133u);
        EXPECT_EQ(statusOf(reply), kNvDone);
        // The reply repeats the request's first 131 bytes, so only its status is new.
        EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + 131, request.begin()));
    }
    // The item became indexed with three elements, each read back whole.
    for (std::uint8_t index = 0; index < 3; ++index) {
        // The bytes 0x84, 0x03 are item 900 written low byte first.
        const Bytes element = ask({kRead, 0x84, 0x03, index});
        EXPECT_EQ(statusOf(element), kNvDone);
        EXPECT_EQ(Bytes(element.begin() + 4, element.begin() + 131), Bytes(kNvElementSize, 0x30 + index));
    }
    // After the element writes, item 900 counts as indexed, so reading it without an index is a
    // bad parameter.
    EXPECT_EQ(statusOf(ask(nvRequest(kRead, 900, 3))), kNvBadParameter);
    const auto record = engine_.requests();
    ASSERT_GE(record.size(), 3u);
    for (std::uint8_t index = 0; index < 3; ++index) {
        // Each recorded request keeps its bytes as sent, including the 134-byte length.
        EXPECT_EQ(record[index].bytes, elementWrite(900, index, static_cast<std::uint8_t>(0x30 + index)));
    }

    // Read-only, unsupported and plain items holding data refuse it and keep their data.
    EXPECT_EQ(statusOf(ask(elementWrite(0, 0, 1))), kNvReadOnly);
    // The refused element write left item 0 as it was.
    EXPECT_EQ(getU32(ask(nvRequest(kRead, 0, 3)), 3), NvStore::kDefaultEsn);
    const std::uint8_t data[] = {0xAB};
    ASSERT_EQ(statusOf(ask(nvRequest(kWrite, 300, 131, data))), kNvDone);
    // Item 300 now holds plain data, so an element write to it is refused and the 0xAB stays.
    EXPECT_EQ(statusOf(ask(elementWrite(300, 0, 1))), kNvBadParameter);
    EXPECT_EQ(ask(nvRequest(kRead, 300, 3))[3], 0xAB);
    // The lambda returns a value because withPhone passes its result back; here that result is
    // ignored.
    engine_.withPhone([](PhoneState& phone) {
        phone.nv.setUnsupported(901);
        return 0;
    });
    EXPECT_EQ(statusOf(ask(elementWrite(901, 0, 1))), kNvBadTarget);
    // A 135-byte write fits none of the write lengths used above (131, 133 and 134) and gets the
    // 0x15 error.
    EXPECT_EQ(ask(nvRequest(kWrite, 300, 135))[0], 0x15);
}

TEST_F(EngineTest, ForcedNvStatusIsTheLastField)
{
    // The forced status answers only one read of item 71; the second read answers normally.
    engine_.forceNvStatus(71, kNvBadTarget, 1);
    EXPECT_EQ(statusOf(ask(nvRequest(kRead, 71, 3))), kNvBadTarget);
    EXPECT_EQ(statusOf(ask(nvRequest(kRead, 71, 3))), kNvDone);
}

// Builds a batch packet: a 4-byte header, then three 16-bit fields (the item count, the payload
// length and a zero). Each item follows as its data length, item number, a zero status byte and
// its data. Each item adds 4 bytes plus its data to the payload, so {500, {1, 2, 3}} adds 7.
Bytes batch(std::initializer_list<std::pair<std::uint16_t, Bytes>> items)
{
    Bytes packet{0x4B, 0x30, 0x00, 0x00};
    std::uint16_t payload = 0;
    Bytes body;
    for (const auto& [item, data] : items) {
        body.push_back(static_cast<std::uint8_t>(data.size()));
        appendU16(body, item);
        body.push_back(0);
        body.insert(body.end(), data.begin(), data.end());
        payload = static_cast<std::uint16_t>(payload + data.size() + 4);
    }
    appendU16(packet, static_cast<std::uint16_t>(items.size()));
    appendU16(packet, payload);
    appendU16(packet, 0);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

TEST_F(EngineTest, NvBatchFillsEachItemsStatusInPlace)
{
    // Items start at offset 10 (4 header bytes plus three 16-bit fields). The first item takes 4 +
    // 3 = 7 bytes, so the second starts at 17; it takes 8, so the third starts at 25. Each status
    // byte sits 3 bytes into its item, and item 10's data begins with index 2.
    const Bytes request = batch({{500, {1, 2, 3}}, {0, {9, 9, 9, 9}}, {10, {2, 0x77}}});
    const Bytes reply = ask(request);
    ASSERT_EQ(reply.size(), request.size());
    // The third header field stays zero in the reply.
    EXPECT_EQ(getU16(reply, 8), 0);
    EXPECT_EQ(reply[10 + 3], kNvDone);
    EXPECT_EQ(reply[17 + 3], kNvReadOnly);
    EXPECT_EQ(reply[25 + 3], kNvDone);
    Bytes expected = request;
    expected[17 + 3] = kNvReadOnly;
    // Only the refused item's status byte differs from the request.
    EXPECT_EQ(reply, expected);
    // Byte 5 of the read reply is the third data byte written, which is 3.
    EXPECT_EQ(ask(nvRequest(kRead, 500, 3))[5], 3);
    EXPECT_EQ(ask({kRead, 10, 0, 2})[4], 0x77);

    // An empty batch answers; a batch whose items run past its end is
    // refused whole.
    EXPECT_EQ(ask(batch({})), batch({}));
    // Dropping the last byte leaves item 601 one data byte short, so its stated length runs past
    // the end of the packet.
    Bytes broken = batch({{600, {1}}, {601, {1, 2, 3}}});
    broken.pop_back();
    EXPECT_EQ(ask(broken)[0], 0x15);
    // Item 600 was complete on its own, yet it was not written either: a broken batch changes
    // nothing.
    EXPECT_EQ(statusOf(ask(nvRequest(kRead, 600, 3))), kNvNotActive);
}

TEST(NvStoreTest, FileRoundTripKeepsEveryKindOfItem)
{
    // The text holds one line per item. "item" lines carry hex data and may name an element in
    // brackets or end in "ro". "indexed" declares an indexed item without elements, "inactive" a
    // known item without data, and "unsupported" an item the phone rejects. "#" starts a comment,
    // and item numbers may be hex, as 0x47 (item 71).
    const char* text = "# a phone\n"
                       "item 0 ro: 01 02 03 04\n"
                       "item 0x47: FF\n"
                       "item 10[0]: 41 42\n"
                       "item 10[3] ro: 43\n"
                       "indexed 12\n"
                       "inactive 20\n"
                       "inactive 21 ro   # known, never written\n"
                       "unsupported 3000\n"
                       "item 5:\n";
    auto store = NvStore::parse(text);
    ASSERT_TRUE(store.ok()) << store.error().message();
    // A freshly parsed store counts as unchanged.
    EXPECT_FALSE(store->changed());
    NvRecord record;
    EXPECT_EQ(store->read(0, record), kNvDone);
    EXPECT_EQ(record[3], 4);
    EXPECT_EQ(store->read(71, record), kNvDone);
    // Element 3's byte 0x43 is found at record[1].
    EXPECT_EQ(store->readElement(10, 3, record), kNvDone);
    EXPECT_EQ(record[1], 0x43);
    // Item 12 is declared indexed but has no element 0.
    EXPECT_EQ(store->readElement(12, 0, record), kNvNotActive);
    // An item line with no data still makes the item readable.
    EXPECT_EQ(store->read(5, record), kNvDone);
    EXPECT_EQ(store->read(3000, record), kNvBadTarget);
    const std::uint8_t data[] = {1};
    EXPECT_EQ(store->write(21, data), kNvReadOnly);
    const std::uint8_t element[] = {1, 0x99};
    // Writing element 1 of item 10 is refused as read-only, although only element 3's line carries
    // ro.
    EXPECT_EQ(store->write(10, element), kNvReadOnly);

    // Formatting, parsing the result and formatting again must give the same text.
    auto again = NvStore::parse(store->format());
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->format(), store->format());
}

TEST(NvStoreTest, BadFilesAreRefusedWithTheirLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"item 1: 0G\n", "line 1: bad hex data"},
        {"\nitem 70000: 00\n", "line 2: bad item number"},
        {"item 1[256]: 00\n", "line 1: bad item number"},
        {"item 1\n", "line 1: an item line needs"},
        {"banana 1\n", "line 1: unknown kind"},
        {"inactive 1: 00\n", "line 1: only \"item\" lines"},
        {"item 1 rw: 00\n", "line 1: expected"},
        {"unsupported 4 ro\n", "line 1: an unsupported item cannot be read-only"},
    };
    for (const auto& test : cases) {
        // The name given to parse leads each error context, followed by the line number.
        const auto store = NvStore::parse(test.text, "nv.txt");
        ASSERT_FALSE(store.ok()) << test.text;
        EXPECT_NE(store.error().context.find(std::string("nv.txt ") + test.error), std::string::npos)
            << store.error().context;
    }
    // A single item line with 129 bytes of data is refused.
    const std::string tooLong = "item 1: " + toHex(Bytes(129, 1)) + "\n";
    EXPECT_FALSE(NvStore::parse(tooLong).ok());
}

TEST(NvStoreTest, SaveReplacesTheFileWhole)
{
    // One folder per process, so test runs in parallel do not share a file.
    const auto folder = std::filesystem::temp_directory_path() / ("vemo-nv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "nv.txt";
    std::ofstream(path) << "item 7: 01\n";
    auto store = NvStore::load(path);
    ASSERT_TRUE(store.ok());
    const std::uint8_t data[] = {0x02, 0x03};
    EXPECT_EQ(store->write(7, data), kNvDone);
    EXPECT_TRUE(store->changed());
    ASSERT_TRUE(store->save(path).ok());
    auto reloaded = NvStore::load(path);
    ASSERT_TRUE(reloaded.ok());
    NvRecord record;
    EXPECT_EQ(reloaded->read(7, record), kNvDone);
    EXPECT_EQ(record[1], 0x03);
    // Only nv.txt remains in the folder, so save leaves no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file left";
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the phone's items are its owner's only";

    // Saving into a folder that does not exist fails, and so does loading a missing file.
    EXPECT_FALSE(store->save(folder / "missing" / "nv.txt").ok());
    EXPECT_FALSE(NvStore::load(folder / "absent.txt").ok());
    std::filesystem::remove_all(folder);
}

TEST(NvStoreTest, ClientWritesCannotGrowTheStoreWithoutEnd)
{
    NvStore store;
    const std::uint8_t data[] = {1};
    std::uint16_t full = kNvDone;
    // Writes items 0 through 65535 one by one, stopping at the first status other than kNvDone.
    for (std::size_t item = 0; item <= 0xFFFF && full == kNvDone; ++item) {
        full = store.write(static_cast<std::uint16_t>(item), data);
    }
    EXPECT_EQ(full, kNvDone) << "65536 plain items fit";
    // Item 1 already holds plain data from the loop above; it is made indexed here before its 256
    // elements are written.
    store.setIndexed(1);
    std::uint16_t status = kNvDone;
    for (int index = 0; index < 256 && status == kNvDone; ++index) {
        const std::uint8_t element[] = {static_cast<std::uint8_t>(index), 1};
        status = store.write(1, element);
    }
    EXPECT_EQ(status, kNvDone);
    // Further items are made indexed and filled with 256 elements each. Some write before item 200
    // must be refused with kNvFull, so client writes hit a limit.
    for (std::uint16_t item = 2; item < 200 && status == kNvDone; ++item) {
        store.setIndexed(item);
        for (int index = 0; index < 256 && status == kNvDone; ++index) {
            const std::uint8_t element[] = {static_cast<std::uint8_t>(index), 1};
            status = store.write(item, element);
        }
    }
    EXPECT_EQ(status, kNvFull);
}

} // namespace
} // namespace vemo::sim
