// The phone access layer and the NV backup object without a phone: status
// texts, download events as progress, BRT files the reader refuses before
// anything reaches a phone, NV list lines.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sarn.h>

#include "nvfile/BrtFile.h"
#include "pimo/engine/PhoneAccess.h"
#include "pimo/engine/download_status_texts.h"
#include "pimo/engine/tests/recording_sink.h"
#include "pimo/engine/tests/test_folder.h"

namespace vemo::pimo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a zero-filled event record of SWD_EVENT_RECORD_SIZE bytes with type in bytes 0..3, value
// in bytes 8..11 and percent in bytes 14..15, all little-endian; a type of 0x0102 becomes 02 01 00
// 00, and every other byte stays 0.
Bytes eventRecord(std::uint32_t type, std::uint32_t value, std::uint16_t percent = 0)
{
    Bytes record(SWD_EVENT_RECORD_SIZE, 0);
    for (int i = 0; i < 4; ++i) {
        record[i] = static_cast<std::uint8_t>(type >> (8 * i));
        record[8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    record[14] = static_cast<std::uint8_t>(percent);
    record[15] = static_cast<std::uint8_t>(percent >> 8);
    return record;
}

TEST(DownloadStatusText, TableTextsKeepTheirBlanksAndOthersAreUnknown)
{
    int known = 0;
    for (int code = -10; code <= 1000; ++code) {
        // A bool adds 1 for each code whose text is not the fallback, so codes -10..1000 must hold
        // exactly 239 texts; the cases pin code 0 to an empty string and keep trailing blanks such
        // as "Unknown RSN command ".
        known += std::string(downloadStatusText(code)) != "unknow status";
    }
    EXPECT_EQ(known, 239);
    const struct {
        int code;
        const char* text;
    } cases[] = {{0, ""}, {101, "unknow status"}, {713, "unknow status"}, {-1, "unknow status"},
        {102, "Open phone image error"}, {128, "Unknown RSN command "}, {188, "Sending roaming list "},
        {502, "DEV Intel 28F800 "}, {505, "DEV Sharp LH28F400 "}, {642, "DS_OEMSBLOPENERR"}, {681, "IDS_OBLWRFAI"},
        {712, "IDS_NOARMPRGFORCOMBO"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(downloadStatusText(c.code), c.text) << c.code;
    }
}

TEST(PhoneAccess, DownloadEventsBecomeProgressAndTexts)
{
    RecordingSink sink;
    CPhoneAccess access(&sink);

    // A progress event before any start event shows 0.
    access.OnDownloadEvent(eventRecord(SWD_MIStartDownload, 0).data());
    // With a total of 0 the position reported is 0, not a division by zero, which gives the first
    // {100, 0}.
    access.OnDownloadEvent(eventRecord(SWD_MIDownloadProgress, 50).data());
    access.OnDownloadEvent(eventRecord(SWD_MIStartDownload, 200).data());
    // The total is read through the class, not through the instance.
    EXPECT_EQ(CPhoneAccess::DownloadTotal(), 200u);
    // 50 of 200 becomes position 25 of 100.
    access.OnDownloadEvent(eventRecord(SWD_MIDownloadProgress, 50).data());
    // Past 32 bits of value * 100.
    access.OnDownloadEvent(eventRecord(SWD_MIStartDownload, 100000000).data());
    // 50000000 * 100 = 5000000000 exceeds 4294967295; the expected 50 (5000000000 / 100000000)
    // shows the product is not cut to 32 bits.
    access.OnDownloadEvent(eventRecord(SWD_MIDownloadProgress, 50000000).data());
    // The position comes from the percent in bytes 14..15 (40), not from the value 167, and this
    // event also sets the text "Backing up NV".
    access.OnDownloadEvent(eventRecord(SWD_nvBackupEvent, 167, 40).data());
    access.OnDownloadEvent(eventRecord(SWD_MIDownloadComplete, 7).data());
    // The complete event added no fourth progress and no text, so there are exactly four pairs and
    // one text.
    EXPECT_EQ(sink.progress, (std::vector<std::pair<int, int>>{{100, 0}, {100, 25}, {100, 50}, {100, 40}}));
    EXPECT_EQ(sink.progressTexts, (std::vector<std::string>{"Backing up NV"}));

    EXPECT_EQ(access.GetConnectState(), 0);
    // An unknown status only logs "unknow status" and leaves the connect state at 0; status 103
    // sets it to -1 and reports "Download aborted" both as progress text and as a log line.
    access.OnDownloadEvent(eventRecord(SWD_MIDownloadStatus, 101).data());
    EXPECT_EQ(access.GetConnectState(), 0);
    access.OnDownloadEvent(eventRecord(SWD_MIDownloadStatus, 103).data());
    EXPECT_EQ(access.GetConnectState(), -1);
    EXPECT_EQ(sink.progressTexts.back(), "Download aborted");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Backing up NV", "unknow status", "Download aborted"}));

    // Only the second argument shows up, as position 33 of 100.
    access.OnBrtProgress(1877, 33);
    EXPECT_EQ(sink.progress.back(), (std::pair<int, int>{100, 33}));
}

// The cases show the name ending at the first ';', runs of ';' and blanks being skipped, the id
// read as a leading integer with trailing text ignored ("-12abc" gives -12), a missing id giving
// 0, and empty or lone "\r" lines not counting as entries.
TEST(NvBackupRestore, ListLinesSplitAtSeparatorRuns)
{
    const struct {
        const char* line;
        bool entry;
        const char* name;
        int id;
    } cases[] = {
        {"Roaming;  259;x", true, "Roaming", 259},
        {"Roaming;;;  259\r", true, "Roaming", 259},
        {"OnlyName", true, "OnlyName", 0},
        {";Lead", true, "Lead", 0},
        {"Band;-12abc", true, "Band", -12},
        {";;", true, "", 0},
        {"", false, "", 0},
        {"\r", false, "", 0},
    };
    for (const auto& c : cases) {
        // The stale values prove that an entry overwrites both outputs, even when the id comes out
        // as 0.
        std::string name = "stale";
        int id = 77;
        EXPECT_EQ(CNvBackupRestore::ParseListLine(c.line, name, id), c.entry) << c.line;
        if (c.entry) {
            EXPECT_EQ(name, c.name) << c.line;
            EXPECT_EQ(id, c.id) << c.line;
        }
    }
}

// Appends value as four little-endian bytes.
void put32(Bytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Writes an id and a declared length, then dataBytes bytes of 0x5A; the two counts may differ,
// which is how the damaged cases are made.
Bytes record(std::uint32_t id, std::uint32_t length, std::size_t dataBytes)
{
    Bytes bytes;
    put32(bytes, id);
    put32(bytes, length);
    bytes.insert(bytes.end(), dataBytes, 0x5A);
    return bytes;
}

// The count is written as given, whatever the number of records that follow.
Bytes file(std::uint32_t count, std::initializer_list<Bytes> records)
{
    Bytes bytes;
    put32(bytes, count);
    for (const Bytes& r : records) {
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    return bytes;
}

// Each damaged file must make RestoreBrt return -1 with the error fragment, leave no items and
// report no progress; 256 * 128 + 1 = 32769 is the first length refused above, and 0xFFFFFFFF
// shows up unsigned as 4294967295.
TEST(NvBackupRestore, DamagedBrtFilesAreRefusedBeforeAnyPhoneRequest)
{
    TestFolder folder;
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"empty file", {}, "too short"},
        {"truncated count", {1, 0}, "too short"},
        {"count larger than the file", file(1000, {record(1, 128, 128)}), "exceeds"},
        {"truncated record", file(1, {record(1, 128, 100)}), "runs past"},
        {"truncated record header", file(3, {record(1, 1, 1), record(2, 10, 10)}), "cut short"},
        {"length 0", file(1, {record(1, 0, 9)}), "length 0"},
        {"length above 256 elements", file(1, {record(1, 256 * 128 + 1, 9)}), "length 32769"},
        {"length of 4 GiB", file(1, {record(1, 0xFFFFFFFF, 9)}), "length 4294967295"},
        {"bytes after the last record", file(1, {record(1, 1, 2)}), "follow"},
    };
    for (const auto& c : cases) {
        // The same path is reused and truncated for each case, so no earlier case's bytes remain.
        const std::string path = (folder.path() / "bad.brt").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        RecordingSink sink;
        CPhoneAccess access(&sink);
        // The phone check comes after the file: its text would show otherwise.
        EXPECT_EQ(access.RestoreBrt(path, ""), -1) << c.name;
        EXPECT_NE(access.Backup().GetLastError().find(c.error), std::string::npos)
            << c.name << ": " << access.Backup().GetLastError();
        EXPECT_EQ(access.Backup().Items().GetCount(), 0) << c.name;
        EXPECT_TRUE(sink.progress.empty()) << c.name;
    }

    RecordingSink sink;
    CPhoneAccess access(&sink);
    // A file that does not exist fails with its own exact text.
    EXPECT_EQ(access.RestoreBrt((folder.path() / "missing.brt").string(), ""), -1);
    EXPECT_EQ(access.Backup().GetLastError(), "NV file open error");
}

TEST(NvBackupRestore, OddLengthsAreReadWithTheLastElementPadded)
{
    // Record 7 declares 200 bytes, record 8 declares 5 and record 9 declares 384.
    const Bytes bytes = file(3, {record(7, 200, 200), record(8, 5, 5), record(9, 384, 384)});
    CNvItemList items;
    std::string error;
    ASSERT_TRUE(brt::decode(bytes, items, error)) << error;
    ASSERT_EQ(items.GetCount(), 3);
    // The 200-byte item comes back as 256 bytes: byte 199 is data and byte 200 on is 0; 5 and 384
    // keep their lengths.
    EXPECT_EQ(items.ItemAt(0)->GetLength(), 256);
    EXPECT_EQ(items.ItemAt(0)->GetData()[199], 0x5A);
    EXPECT_EQ(items.ItemAt(0)->GetData()[200], 0);
    EXPECT_EQ(items.ItemAt(1)->GetLength(), 5);
    EXPECT_EQ(items.ItemAt(2)->GetLength(), 384);
    EXPECT_EQ(items.ItemAt(2)->GetId(), 9);
    // What the writer makes the reader takes back unchanged.
    CNvItemList again;
    ASSERT_TRUE(brt::decode(brt::encode(items), again, error)) << error;
    // Two encodings are compared rather than the source bytes, because the 200-byte record was
    // read back as 256.
    EXPECT_EQ(brt::encode(again), brt::encode(items));
}

TEST(NvBackupRestore, ListsWithoutEntriesOrFileFailWithTheirText)
{
    TestFolder folder;
    const std::string brt = (folder.path() / "kept.brt").string();
    // This seed content shows that the failing calls never touch the target file.
    std::ofstream(brt) << "previous";
    const std::string headerOnly = (folder.path() / "header.csv").string();
    // A header line and an empty line give no entries.
    std::ofstream(headerOnly) << "Name;Id\r\n\r\n";
    RecordingSink sink;
    CPhoneAccess access(&sink);
    EXPECT_EQ(access.BackupBrtList(brt, (folder.path() / "none.csv").string(), ""), -1);
    EXPECT_EQ(access.Backup().GetLastError(), "NV list open failed");
    EXPECT_EQ(access.BackupBrtList(brt, headerOnly, ""), -1);
    EXPECT_EQ(access.Backup().GetLastError(), "NV list holds no entries");
    EXPECT_EQ(folder.read("kept.brt"), "previous");
}

} // namespace
} // namespace vemo::pimo
