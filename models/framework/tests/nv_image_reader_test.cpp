// The NV image reader over images that an outside script builds (Python's
// struct and crcmod's "x-25"): the checks of Open, the record walk and its
// bounds, and every accessor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "com/global_memory.h"
#include "com/memory_stream.h"
#include "com/tests/temporary_folder.h"
#include "models/framework/NvImageReader.h"

namespace vemo::models::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixture shared by the tests: the images are built once for the whole suite by an outside script
// into a temporary folder, and every test reads its named images from there.
class NvImageReaderTest : public ::testing::Test {
protected:
    // The script runs only when VEMO_TEST_PYTHON names an interpreter. Otherwise folder_ stays
    // null and SetUp skips every test. ready_ records whether the script exited with status 0, so
    // a script failure fails each test instead of skipping it.
    static void SetUpTestSuite()
    {
        const char* python = std::getenv("VEMO_TEST_PYTHON");
        if (python == nullptr) {
            return;
        }
        folder_ = new com::test::TemporaryFolder("vemo-nvimage");
        // Interpreter, script path and output folder are joined with single spaces and no quoting,
        // so a path containing a space would be split into several arguments.
        const std::string command = std::string(python) + " " + SCRIPT_PATH + " " + folder_->path().string();
        ready_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        // When no interpreter was set, folder_ is still null here and deleting it does nothing.
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override
    {
        // The missing variable skips the test, while a failed script run fails it. The two cases
        // are kept apart by folder_ and ready_.
        if (folder_ == nullptr) {
            GTEST_SKIP() << "VEMO_TEST_PYTHON is not set (run under CTest)";
        }
        ASSERT_TRUE(ready_) << "the image script failed";
    }

    static Bytes file(const std::string& name)
    {
        // Reads the whole file as bytes. A missing file gives an empty vector, because the failed
        // stream yields an empty iterator range.
        std::ifstream in(folder_->path() / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // A memory stream holding the image, with one reference for Open.
    static IStream* streamOf(const std::string& name)
    {
        // The image file name is the case name plus ".nvi". After Write the stream's position is
        // at its end, and it is handed to Open as it is.
        const Bytes bytes = file(name + ".nvi");
        IStream* stream = nullptr;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        ULONG written = 0;
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        return stream;
    }
    HRESULT open(const std::string& name) { return reader.Open(streamOf(name)); }
    // The buffer is prefilled with 0xEE, so bytes the reader never wrote stay visible as 0xEE. The
    // result is checked against `expected`, and the buffer is returned either way.
    Bytes item(std::uint16_t number, std::uint16_t index, HRESULT expected = S_OK)
    {
        Bytes data(128, 0xEE);
        EXPECT_EQ(reader.ReadItem(number, data.data(), index), expected) << "item " << number << "[" << index << "]";
        return data;
    }
    static std::string text(const Bytes& data, std::size_t from, std::size_t count)
    {
        // The caller must keep from + count within the data's size. No bound is checked here.
        return std::string(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + count));
    }

    static inline com::test::TemporaryFolder* folder_ = nullptr;
    static inline bool ready_ = false;
    // gtest builds a new fixture for each test, so each test starts with an unopened reader.
    NvImageReader reader;
};

TEST_F(NvImageReaderTest, OpenChecksCrcVersionAndHeader)
{
    const struct {
        const char* image;
        HRESULT open;
    } cases[] = {
        {"bad_crc", E_FAIL},
        {"major5", E_FAIL},
        {"only_version", S_OK},
        {"v2_records", S_OK},
        {"nam_items", S_OK},
    };
    for (const auto& c : cases) {
        // A fresh reader for every case, so one case's Open cannot affect the next.
        NvImageReader fresh;
        EXPECT_EQ(fresh.Open(streamOf(c.image)), c.open) << c.image;
        // After a failed check nothing is read from the image.
        Bytes data(128);
        // Item 71 is expected to read only from images that opened and hold it. only_version opens
        // but carries nothing past its version, so the read fails there just as it does after a
        // failed Open.
        EXPECT_EQ(fresh.ReadItem(71, data.data(), 0),
            c.open == S_OK && std::string(c.image) != "only_version" ? S_OK : E_FAIL)
            << c.image;
    }
    // A null stream is refused outright.
    EXPECT_EQ(reader.Open(nullptr), E_FAIL);
}

TEST_F(NvImageReaderTest, RecordsByItemAndIndex)
{
    ASSERT_EQ(open("nam_items"), S_OK);
    // A second Open changes nothing.
    EXPECT_EQ(reader.Open(streamOf("bad_crc")), S_OK);
    // Item 38 is read by index: indices 1 and 3 exist with data byte 0 equal to the index, and
    // index 2 is absent from this image.
    EXPECT_EQ(item(38, 1)[0], 1);
    EXPECT_EQ(item(38, 3)[0], 3);
    item(38, 2, E_FAIL);
    // Not NAM-indexed: the last record sits at index 0, whatever its index.
    EXPECT_EQ(text(item(71, 0), 0, 2),
        std::string("\x01"
                    "B",
            2));
    // Any nonzero index of the plain item fails, including 4.
    item(71, 1, E_FAIL);
    item(71, 4, E_FAIL);
    // An item number past the reader's range is refused rather than walked for.
    item(3640, 0, E_FAIL);
    // The positions survive FreeBuffers; Reset empties the reader.
    reader.FreeBuffers();
    // The record of index 0 is still found after FreeBuffers, and Reset then drops it.
    EXPECT_EQ(item(38, 0)[0], 0);
    reader.Reset();
    item(38, 0, E_FAIL);
    // After Reset the same reader opens another image.
    ASSERT_EQ(open("v2_records"), S_OK);
    EXPECT_EQ(item(71, 0)[0], 7);
}

TEST_F(NvImageReaderTest, WalkEdgesAndBounds)
{
    // nam_index4 opens, but its walk meets an item 38 record with index 4. Every read then fails,
    // and the failure is not cached as success.
    ASSERT_EQ(open("nam_index4"), S_OK);
    // Each call walks again and fails again.
    item(38, 0, E_FAIL);
    item(38, 0, E_FAIL);

    reader.Reset();
    ASSERT_EQ(open("skipped"), S_OK);
    // In skipped, item 71 cannot be read, yet item 72 after it is, with "keep" in data bytes 1 to
    // 4.
    item(71, 0, E_FAIL);
    EXPECT_EQ(text(item(72, 0), 1, 4), "keep");

    reader.Reset();
    ASSERT_EQ(open("item57"), S_OK);
    // Item 57 takes indices up to 209: 5 and 209 read, 210 fails, and item 73 after these records
    // is still found.
    EXPECT_EQ(text(item(57, 5), 1, 4), "five");
    EXPECT_EQ(text(item(57, 209), 1, 4), "last");
    item(57, 210, E_FAIL);
    EXPECT_EQ(text(item(73, 0), 1, 5), "after");

    reader.Reset();
    ASSERT_EQ(open("truncated"), S_OK);
    // In the truncated image, item 77 is still read, with 'x' in data byte 1.
    EXPECT_EQ(item(77, 0)[1], 'x');
}

TEST_F(NvImageReaderTest, RoamingListPayloads)
{
    const struct {
        const char* image;
        std::uint16_t index;
        HRESULT result;
        std::uint16_t size;
    } cases[] = {
        {"roaming", 1, S_OK, 8},
        {"roaming_zero", 0, S_OK, 0},
        // A bit count past the stream's end, or past what 16 bits hold.
        {"roaming_huge", 0, E_FAIL, 0},
        {"roaming_long16", 0, E_FAIL, 0},
    };
    for (const auto& c : cases) {
        NvImageReader fresh;
        ASSERT_EQ(fresh.Open(streamOf(c.image)), S_OK) << c.image;
        // The size is prefilled with 0xFFFF, so a successful call is seen to have written it.
        std::uint16_t size = 0xFFFF;
        EXPECT_EQ(fresh.GetRoamingListSize(c.index, &size), c.result) << c.image;
        if (c.result == S_OK) {
            EXPECT_EQ(size, c.size) << c.image;
            Bytes data(128);
            // Reading item 74 shows the walk stepped exactly over the roaming payload to the
            // following record.
            EXPECT_EQ(fresh.ReadItem(74, data.data(), 0), S_OK) << c.image << ": the next record follows the payload";
            EXPECT_EQ(text(data, 1, 4), "next");
        } else {
            // The failed walk is not repeated; nothing was kept for the list.
            EXPECT_EQ(fresh.GetRoamingListSize(c.index, &size), S_OK) << c.image;
            EXPECT_EQ(size, 0) << c.image;
        }
    }
    ASSERT_EQ(open("roaming"), S_OK);
    Bytes list(8);
    ASSERT_EQ(reader.GetRoamingList(1, list.data()), S_OK);
    // The list comes back exactly as the image holds it, type byte and bit count included.
    EXPECT_EQ(list, (Bytes{2, 20, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
}

TEST_F(NvImageReaderTest, SmsEntries)
{
    const struct {
        const char* image;
        HRESULT info;
        std::uint16_t total;
        std::uint16_t count;
        HRESULT entries;
    } cases[] = {
        {"sms", S_OK, 51, 2, S_OK},
        // A header whose body runs past L is not counted.
        {"sms_cut", S_OK, 52, 1, S_OK},
        // A body longer than an entry holds is refused, not copied.
        {"sms_overlong", S_OK, 422, 1, E_FAIL},
        {"sms_past_end", E_FAIL, 0, 0, E_FAIL},
    };
    for (const auto& c : cases) {
        NvImageReader fresh;
        ASSERT_EQ(fresh.Open(streamOf(c.image)), S_OK) << c.image;
        std::uint16_t total = 0;
        std::uint16_t count = 0;
        EXPECT_EQ(fresh.GetSmsInfo(&total, &count), c.info) << c.image;
        if (c.info != S_OK) {
            continue;
        }
        EXPECT_EQ(total, c.total) << c.image;
        EXPECT_EQ(count, c.count) << c.image;
        // The entry buffer is prefilled with 0xEE, so a byte the reader did not set would show as
        // 0xEE instead of the expected 0.
        Bytes entries(NvImageReader::kSmsEntrySize * count, 0xEE);
        EXPECT_EQ(fresh.ReadSmsEntries(count, entries.data()), c.entries) << c.image;
        if (c.entries == S_OK) {
            // An entry's text begins at byte 22. Byte 27, right after "hello", must be zero.
            EXPECT_EQ(text(entries, 22, 5), "hello") << c.image;
            EXPECT_EQ(entries[27], 0) << c.image << ": the rest of an entry is zero";
        }
    }
    ASSERT_EQ(open("sms"), S_OK);
    Bytes entries(NvImageReader::kSmsEntrySize * 2);
    ASSERT_EQ(reader.ReadSmsEntries(2, entries.data()), S_OK);
    // The second entry starts kSmsEntrySize bytes in, and its text again starts 22 bytes into the
    // entry.
    EXPECT_EQ(text(entries, NvImageReader::kSmsEntrySize + 22, 2), "ok");
    // Item 75 is found after the SMS entries, so the walk skipped their bodies correctly.
    EXPECT_EQ(text(item(75, 0), 1, 1), "x");
}

TEST_F(NvImageReaderTest, EsnCarrierAndDialPlan)
{
    ASSERT_EQ(open("esn"), S_OK);
    std::uint32_t esn = 0;
    ASSERT_EQ(reader.GetEsn(&esn), S_OK);
    EXPECT_EQ(esn, 0x8F0A1B2Cu);

    const struct {
        const char* image;
        std::uint16_t size;
        int filled;
    } carriers[] = {{"carrier3", 300, 3}, {"carrier1", 300, 1}, {"esn", 0, 0}};
    for (const auto& c : carriers) {
        NvImageReader fresh;
        ASSERT_EQ(fresh.Open(streamOf(c.image)), S_OK);
        // The size is preset to 1, so the esn case shows the call wrote 0.
        std::uint16_t size = 1;
        ASSERT_EQ(fresh.GetCarrierInfoSize(&size), S_OK);
        EXPECT_EQ(size, c.size) << c.image;
        // Records the image lacks come back as 0 rather than 0xEE. For a size of 0 the loop below
        // checks nothing.
        Bytes info(300, 0xEE);
        ASSERT_EQ(fresh.GetCarrierInfo(info.data()), S_OK);
        for (int record = 0; record < 3 && size != 0; ++record) {
            const std::uint8_t expected = record < c.filled ? static_cast<std::uint8_t>(0x40 + record) : 0;
            // Only the first and the last byte of each 100-byte record are checked, for example
            // bytes 200 and 299 for record 2.
            EXPECT_EQ(info[100 * record], expected) << c.image << " record " << record;
            EXPECT_EQ(info[100 * record + 99], expected) << c.image << " record " << record;
        }
    }
    // A fourth record fails this call only; the walk stopped there.
    reader.Reset();
    ASSERT_EQ(open("carrier4"), S_OK);
    std::uint16_t size = 0;
    // The first call fails on the fourth record. The second call does not walk again and reports
    // the 300 bytes already gathered. Item 76, after the fourth record, was never reached.
    EXPECT_EQ(reader.GetCarrierInfoSize(&size), E_FAIL);
    EXPECT_EQ(reader.GetCarrierInfoSize(&size), S_OK);
    EXPECT_EQ(size, 300);
    item(76, 0, E_FAIL);

    // The file holds two hex strings, read in order: the full table of dp and the table of
    // dp_short. dp_big is expected to give an empty table.
    std::ifstream expectedFile(folder_->path() / "expected_dp.txt");
    std::string full;
    std::string short3;
    expectedFile >> full >> short3;
    const struct {
        const char* image;
        std::string hex;
    } plans[] = {{"dp", full}, {"dp_short", short3}, {"dp_big", ""}};
    for (const auto& p : plans) {
        NvImageReader fresh;
        ASSERT_EQ(fresh.Open(streamOf(p.image)), S_OK);
        std::uint16_t length = 1;
        ASSERT_EQ(fresh.GetDialPlanTableSize(&length), S_OK);
        ASSERT_EQ(length, p.hex.size() / 2) << p.image;
        // The buffer gets one extra byte so that data() is valid even for length 0. It is cut back
        // to length before comparing.
        Bytes table(length + 1u);
        ASSERT_EQ(fresh.GetDialPlanTable(table.data()), S_OK);
        table.resize(length);
        std::string hex;
        for (const auto byte : table) {
            char two[3];
            // Two lowercase hex digits per byte; the third char of `two` holds the terminating
            // NUL.
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        EXPECT_EQ(hex, p.hex) << p.image;
    }
}

} // namespace
} // namespace vemo::models::test
