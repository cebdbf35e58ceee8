// The NV image writer: what it writes is read back by a reader written from
// the layout alone (groups/tests/read_nv_image.py: Python's struct, the CRC worked out
// bit by bit) and by NvImageReader; a save made by several writers, a save
// over an older stream, what is refused (the stream staying as it was), and
// streams that will not take the image.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "ahdlc/ahdlc.h"
#include "com/memory_stream.h"
#include "com/tests/temporary_folder.h"
#include "models/framework/NvImageReader.h"
#include "models/framework/NvImageWriter.h"
#include "models/groups/tests/faulty_stream.h"
#include "models/groups/tests/nv_image_python.h"

namespace vemo::models::test {
namespace {

using groups::test::FaultyStream;
using groups::test::imageBytes;
using groups::test::imageRecordLine;
using groups::test::pythonImageLines;
using Bytes = std::vector<std::uint8_t>;
using Data = std::array<std::uint8_t, 128>;

// Data byte 0 (the index where the item has one), then bytes from `seed`.
Data dataOf(std::uint8_t first, std::uint8_t seed)
{
    Data data{};
    data[0] = first;
    for (std::size_t k = 1; k < data.size(); ++k) {
        data[k] = static_cast<std::uint8_t>(seed + k * 3);
    }
    return data;
}

struct Item {
    std::uint16_t item;
    Data data;
    Bytes trailing;
};

std::string hexOf(const Bytes& bytes)
{
    std::string hex;
    for (const auto byte : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// A memory stream holding `bytes`, its position at the end.
com::ComPtr<IStream> streamHolding(const Bytes& bytes)
{
    auto stream = com::NewMemoryStream();
    ULONG written = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    }
    return stream;
}

std::uint64_t positionOf(IStream* stream)
{
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &at), S_OK);
    return at.QuadPart;
}

HRESULT write(IStream* stream, const std::vector<Item>& items)
{
    NvImageWriter writer;
    HRESULT hr = writer.Open(stream);
    for (std::size_t i = 0; SUCCEEDED(hr) && i < items.size(); ++i) {
        hr = writer.WriteItem(items[i].item, items[i].data, items[i].trailing);
    }
    return SUCCEEDED(hr) ? writer.Commit() : hr;
}

class NvImageWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("VEMO_TEST_PYTHON") == nullptr) {
            GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
        }
    }
    std::vector<std::string> python(const Bytes& bytes) { return pythonImageLines(bytes, folder_.path() / "image"); }
    static std::vector<std::string> expected(const std::vector<Item>& items)
    {
        std::vector<std::string> lines = {"version 0 2"};
        for (const auto& [item, data, trailing] : items) {
            lines.push_back(imageRecordLine(item, data.data()));
            if (item == 216 || item == 174) {
                lines.push_back("trailing " + hexOf(trailing));
            }
        }
        return lines;
    }

    com::test::TemporaryFolder folder_{"vemo-nvwriter"};
};

TEST_F(NvImageWriterTest, ANewImageCarriesEveryRecordItsTrailingDataAndItsCrc)
{
    const Bytes list = {2, 20, 0, 0, 0, 0xAA, 0xBB, 0xCC};
    const Bytes sms = {31, 0, 0, 0, 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H', 'H',
        'H', 'H', 'H', 5, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0};
    Data esn{};
    esn[0] = 0x2C;
    esn[1] = 0x1B;
    esn[2] = 0x0A;
    esn[3] = 0x8F;
    const std::vector<Item> items = {{71, dataOf(0, 1), {}}, {0, esn, {}}, {38, dataOf(0, 2), {}},
        {38, dataOf(3, 3), {}}, {57, dataOf(209, 4), {}}, {216, dataOf(1, 5), list}, {216, dataOf(0, 6), {1, 0, 0}},
        {174, dataOf(0, 7), sms}, {282, dataOf(0, 8), {}}, {282, dataOf(1, 9), {}}, {282, dataOf(2, 10), {}}};
    auto stream = com::NewMemoryStream();
    ASSERT_EQ(write(stream.Get(), items), S_OK);
    const Bytes bytes = imageBytes(stream.Get());
    EXPECT_EQ(bytes.size(), 2 + items.size() * 133 + list.size() + 3 + sms.size() + 2);
    EXPECT_EQ(python(bytes), expected(items));

    NvImageReader reader;
    ASSERT_EQ(reader.Open(streamHolding(bytes).Detach()), S_OK);
    for (const auto& [item, data, trailing] : items) {
        if (item == 282) {
            continue; // one slot; the carrier information below
        }
        Data read{};
        const std::uint16_t index = isNamIndexedImageItem(item) || item == 57 ? data[0] : 0;
        ASSERT_EQ(reader.ReadItem(item, read.data(), index), S_OK) << item << "[" << index << "]";
        EXPECT_EQ(read, data) << item << "[" << index << "]";
    }
    std::uint16_t size = 0;
    ASSERT_EQ(reader.GetRoamingListSize(1, &size), S_OK);
    Bytes roaming(size);
    ASSERT_EQ(reader.GetRoamingList(1, roaming.data()), S_OK);
    EXPECT_EQ(roaming, list);
    ASSERT_EQ(reader.GetRoamingListSize(0, &size), S_OK);
    EXPECT_EQ(size, 0) << "a bit count of 0 is no list";
    std::uint16_t total = 0;
    std::uint16_t entries = 0;
    ASSERT_EQ(reader.GetSmsInfo(&total, &entries), S_OK);
    EXPECT_EQ(total, 31);
    EXPECT_EQ(entries, 1);
    Bytes carrier(300);
    ASSERT_EQ(reader.GetCarrierInfo(carrier.data()), S_OK);
    for (std::uint8_t i = 0; i < 3; ++i) {
        const Data record = dataOf(i, static_cast<std::uint8_t>(8 + i));
        EXPECT_TRUE(std::equal(record.begin() + 1, record.begin() + 101, carrier.begin() + 100 * i)) << unsigned{i};
    }
    std::uint32_t number = 0;
    ASSERT_EQ(reader.GetEsn(&number), S_OK);
    EXPECT_EQ(number, 0x8F0A1B2Cu);
}

// The groups of one save each write through a writer of their own: the
// image is the one a single writer makes of all their records, a group with
// nothing adds nothing, and a save that starts again at the stream's start
// replaces what the stream held, however long.
TEST_F(NvImageWriterTest, ASaveInSeveralWritersIsOneImageAndANewSaveReplacesTheOld)
{
    const std::vector<Item> first = {{3, dataOf(0, 11), {}}, {43, dataOf(1, 12), {}}};
    const std::vector<Item> second = {{216, dataOf(0, 13), {2, 8, 0, 0, 0, 0x5A}}, {9, dataOf(0, 14), {}}};
    auto parts = com::NewMemoryStream();
    ASSERT_EQ(write(parts.Get(), first), S_OK);
    EXPECT_EQ(positionOf(parts.Get()), 2 + 2 * 133 + 2u);
    ASSERT_EQ(write(parts.Get(), {}), S_OK);
    ASSERT_EQ(write(parts.Get(), second), S_OK);
    auto whole = com::NewMemoryStream();
    auto all = first;
    all.insert(all.end(), second.begin(), second.end());
    ASSERT_EQ(write(whole.Get(), all), S_OK);
    const Bytes bytes = imageBytes(parts.Get());
    EXPECT_EQ(bytes, imageBytes(whole.Get()));
    EXPECT_EQ(python(bytes), expected(all));

    LARGE_INTEGER zero{};
    ASSERT_EQ(parts->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(write(parts.Get(), {{5, dataOf(0, 15), {}}}), S_OK);
    EXPECT_EQ(python(imageBytes(parts.Get())), expected({{5, dataOf(0, 15), {}}}));
    // Nothing at all is an image still: the version bytes and their CRC.
    ASSERT_EQ(parts->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(write(parts.Get(), {}), S_OK);
    const Bytes empty = imageBytes(parts.Get());
    EXPECT_EQ(empty.size(), 4u);
    EXPECT_EQ(python(empty), (std::vector<std::string>{"version 0 2"}));
}

// Bytes with their CRC appended, low byte first (the input of a case, not
// what is checked).
Bytes withCrc(Bytes body)
{
    const std::uint16_t crc = ahdlc::crc16(body);
    body.push_back(static_cast<std::uint8_t>(crc));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

TEST_F(NvImageWriterTest, WhatTheReaderCouldNotTakeBackIsRefusedAndTheStreamStaysAsItWas)
{
    auto made = com::NewMemoryStream();
    ASSERT_EQ(write(made.Get(), {{71, dataOf(0, 16), {}}, {282, dataOf(0, 17), {}}}), S_OK);
    const Bytes base = imageBytes(made.Get());
    // Type 2, 560000 bits: 70000 bytes.
    Bytes longList = {2, 0x80, 0x8B, 0x08, 0x00};
    longList.resize(5 + 70000);
    const struct {
        const char* why;
        Item item;
    } refused[] = {
        {"item 3640", {3640, dataOf(0, 1), {}}},
        {"NAM index 4", {38, dataOf(4, 1), {}}},
        {"entry 210 of item 57", {57, dataOf(210, 1), {}}},
        {"roaming list without its data", {216, dataOf(0, 1), {}}},
        {"roaming list shorter than its bit count", {216, dataOf(0, 1), {1, 16, 0, 0xAA}}},
        {"roaming list longer than its bit count", {216, dataOf(0, 1), {1, 8, 0, 0xAA, 0xBB}}},
        {"roaming list past 16 bits of length", {216, dataOf(0, 1), longList}},
        {"SMS without its length", {174, dataOf(0, 1), {}}},
        {"SMS shorter than its length", {174, dataOf(0, 1), {3, 0, 0, 0, 1, 2}}},
        {"data after a plain item", {71, dataOf(0, 1), {1}}},
        {"a carrier record after those of an earlier writer", {282, dataOf(1, 1), {}}},
    };
    for (const auto& [why, item] : refused) {
        auto stream = streamHolding(base);
        NvImageWriter writer;
        ASSERT_EQ(writer.Open(stream.Get()), S_OK) << why;
        EXPECT_EQ(writer.WriteItem(item.item, item.data, item.trailing), E_INVALIDARG) << why;
        ASSERT_EQ(writer.Commit(), S_OK) << why;
        EXPECT_EQ(imageBytes(stream.Get()), base) << why;
    }
    // Carrier records take their places 0, 1 and 2, and no fourth.
    NvImageWriter carrier;
    ASSERT_EQ(carrier.Open(com::NewMemoryStream().Get()), S_OK);
    EXPECT_EQ(carrier.WriteItem(282, dataOf(1, 1)), E_INVALIDARG);
    for (std::uint8_t i = 0; i < 3; ++i) {
        ASSERT_EQ(carrier.WriteItem(282, dataOf(i, 1)), S_OK);
    }
    EXPECT_EQ(carrier.WriteItem(282, dataOf(3, 1)), E_INVALIDARG);

    // A stream the save cannot go on in: left in the middle, not an image,
    // an image whose CRC or walk fails.
    Bytes badCrc = base;
    badCrc[10] ^= 1;
    // The second record made one of item 38 with index 4.
    Bytes badWalk(base.begin(), base.end() - 2);
    badWalk[2 + 133 + 1] = 38;
    badWalk[2 + 133 + 2] = 0;
    badWalk[2 + 133 + 3] = 4;
    badWalk = withCrc(badWalk);
    const struct {
        const char* why;
        Bytes bytes;
        std::int64_t position; // from the start; -1: the end
    } unopened[] = {
        {"position inside the image", base, 2},
        {"not an image", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, -1},
        {"a wrong CRC", badCrc, -1},
        {"a record the walk refuses", badWalk, -1},
    };
    for (const auto& [why, bytes, position] : unopened) {
        auto stream = streamHolding(bytes);
        if (position >= 0) {
            LARGE_INTEGER to{};
            to.QuadPart = position;
            ASSERT_EQ(stream->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
        }
        NvImageWriter writer;
        EXPECT_TRUE(FAILED(writer.Open(stream.Get()))) << why;
        EXPECT_EQ(writer.WriteItem(71, dataOf(0, 1)), E_FAIL) << why;
        EXPECT_EQ(writer.Commit(), E_FAIL) << why;
        EXPECT_EQ(imageBytes(stream.Get()), bytes) << why;
    }
}

TEST_F(NvImageWriterTest, AStreamThatWillNotTakeTheWholeImageFailsTheCommit)
{
    const std::vector<Item> items = {{3, dataOf(0, 21), {}}, {4, dataOf(0, 22), {}}};
    const struct {
        const char* why;
        ULONG writable;
        ULONG perCall;
        bool failSetSize;
        HRESULT expected;
    } cases[] = {
        {"a write that fails half-way", 200, 4096, false, STG_E_WRITEFAULT},
        {"writes that take nothing", 4096, 0, false, STG_E_MEDIUMFULL},
        {"a stream that cannot be cut to the new image", 4096, 4096, true, STG_E_MEDIUMFULL},
        {"writes that take a few bytes at a time", 4096, 7, false, S_OK},
    };
    for (const auto& row : cases) {
        com::ComPtr<com::ComObject<FaultyStream>> stream;
        ASSERT_EQ(com::makeObject<FaultyStream>(&stream), S_OK);
        // An older, longer content that the new image replaces.
        const Bytes old(1000, 0x33);
        ULONG written = 0;
        ASSERT_EQ(stream->inner->Write(old.data(), static_cast<ULONG>(old.size()), &written), S_OK);
        LARGE_INTEGER zero{};
        ASSERT_EQ(stream->inner->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
        stream->writable = row.writable;
        stream->perCall = row.perCall;
        stream->failSetSize = row.failSetSize;
        EXPECT_EQ(write(stream.Get(), items), row.expected) << row.why;
        if (row.expected == S_OK) {
            EXPECT_EQ(python(imageBytes(stream->inner.Get())), expected(items)) << row.why;
        }
    }
}

} // namespace
} // namespace vemo::models::test
