// The ZRN configuration accessor on an in-memory configuration storage:
// record layout and round trips, lists, commit and revert at detach, the
// named streams, EFS file entries, and what damaged contents do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/backup/tests/backup_test_support.h"

namespace vemo::backup {
namespace {

using namespace testing;
using com::ComPtr;

// 128 bytes of patterned item data; the reads below compare against 128-byte buffers.
Bytes itemData(unsigned seed)
{
    return pattern(CZrnPhoneStorage::kItemDataSize, seed);
}

// A raw item record: item, index and length as little-endian 16-bit words, then the data. With 128
// data bytes the total is 134, which is the status value WriteItem reports.
Bytes record(WORD item, WORD index, WORD length, const Bytes& data)
{
    Bytes bytes(6 + data.size());
    const BYTE header[6] = {static_cast<BYTE>(item), static_cast<BYTE>(item >> 8), static_cast<BYTE>(index),
        static_cast<BYTE>(index >> 8), static_cast<BYTE>(length), static_cast<BYTE>(length >> 8)};
    std::copy(header, header + 6, bytes.begin());
    std::copy(data.begin(), data.end(), bytes.begin() + 6);
    return bytes;
}

// A raw EFS_FILES entry: a 16-bit path length, the path, then the content with no length word, so
// the content runs to the end of the stream.
Bytes efsEntry(const std::string& path, const Bytes& content)
{
    Bytes bytes(2 + path.size() + content.size());
    bytes[0] = static_cast<BYTE>(path.size());
    bytes[1] = static_cast<BYTE>(path.size() >> 8);
    std::copy(path.begin(), path.end(), bytes.begin() + 2);
    std::copy(content.begin(), content.end(), bytes.begin() + 2 + static_cast<std::ptrdiff_t>(path.size()));
    return bytes;
}

class ZrnPhoneStorageTest : public ::testing::Test {
protected:
    // Status carries the record length, 6 header bytes plus 128 data bytes.
    void writeItem(CZrnPhoneStorage& zrn, WORD item, WORD index, unsigned seed)
    {
        WORD status = 0;
        ASSERT_TRUE(zrn.WriteItem(item, itemData(seed).data(), &status, index));
        EXPECT_EQ(status, 134);
    }

    MemoryConfiguration memory_;
    IStorage* config_ = memory_.configuration.Get();
};

TEST_F(ZrnPhoneStorageTest, ItemRecordLayoutAndRoundTrip)
{
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    writeItem(zrn, 71, 0, 1);
    writeItem(zrn, 71, 2, 2);
    writeItem(zrn, 3000, 1, 3);

    // The record is exactly the documented 134 bytes, in "%08d" names.
    zrn.Detach(true); // the accessor held item 71 open (share-exclusive)
    // Item and index names are decimal "%08d", so item 3000 is stored as "00003000".
    auto item71 = openStorage(config_, "00000071");
    EXPECT_EQ(getStream(item71.Get(), "00000000"), record(71, 0, 134, itemData(1)));
    EXPECT_EQ(getStream(item71.Get(), "00000002"), record(71, 2, 134, itemData(2)));
    item71.Reset();
    EXPECT_TRUE(hasElement(config_, "00003000"));

    ASSERT_TRUE(zrn.Attach(config_, true));
    BYTE data[128];
    WORD status = 0;
    ASSERT_TRUE(zrn.ReadItem(71, data, &status, 0));
    EXPECT_EQ(status, 134);
    EXPECT_EQ(Bytes(data, data + 128), itemData(1));
    // The record must carry the item asked for; other indexes are absent.
    EXPECT_FALSE(zrn.ReadItem(72, data, &status, 0));
    EXPECT_FALSE(zrn.ReadItem(71, data, &status, 1));
    // A read-only accessor refuses every write and changes nothing.
    EXPECT_FALSE(zrn.WriteItem(71, data, &status, 5));
    EXPECT_FALSE(zrn.DeleteItem(71));
    EXPECT_FALSE(zrn.DeleteIndex(71, 0));
    EXPECT_FALSE(zrn.WriteDialingPlan(memoryStream({1}).Get()));
    EXPECT_FALSE(zrn.WriteCarrierBranding(memoryStream({1}).Get()));
    // Still 2, which shows that the refused writes and deletes above left item 71 unchanged.
    EXPECT_EQ(zrn.CountIndexes(71), 2);
}

TEST_F(ZrnPhoneStorageTest, DetachedAccessorFailsEverything)
{
    CZrnPhoneStorage zrn;
    BYTE data[128] = {};
    WORD status = 0;
    EXPECT_FALSE(zrn.Attach(nullptr, false));
    EXPECT_FALSE(zrn.WriteItem(1, data, &status, 0));
    EXPECT_FALSE(zrn.ReadItem(1, data, &status, 0));
    // Counters report -1 when nothing is attached, but the feature mask length reports 0 in that
    // case; its -1 means an attached configuration has no stream.
    EXPECT_EQ(zrn.CountRecords(), -1);
    EXPECT_EQ(zrn.GetNextItemNumber(), -1);
    EXPECT_EQ(zrn.GetFeatureMaskLength(), 0);
    EXPECT_EQ(zrn.CountEfsFiles(), -1);
    EXPECT_FALSE(zrn.ReadDialingPlan(memoryStream().Get()));
    zrn.Detach(true); // nothing attached: nothing happens
}

TEST_F(ZrnPhoneStorageTest, ListsOnlyNumberedItemStorages)
{
    // None of these elements is an item: two storages with non-numeric names, a numbered stream,
    // and a number above 16 bits.
    createStorage(config_, "EFS_FILES");
    createStorage(config_, "EFS_Backup");
    putStream(config_, "00000099", {1, 2, 3}); // a stream is no item
    createStorage(config_, "00070000"); // no 16-bit item number
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    EXPECT_EQ(zrn.CountItems(), 0);
    // With no items, the next item number starts at 0.
    EXPECT_EQ(zrn.GetNextItemNumber(), 0);
    writeItem(zrn, 10, 0, 1);
    writeItem(zrn, 10, 1, 2);
    writeItem(zrn, 10, 7, 3);
    writeItem(zrn, 25, 0, 4);

    EXPECT_EQ(zrn.CountItems(), 2);
    EXPECT_EQ(zrn.CountRecords(), 4);
    // 26 is one past the highest item, 25. Likewise the next index of item 10 is 8, one past index
    // 7, not its count of 3.
    EXPECT_EQ(zrn.GetNextItemNumber(), 26);
    EXPECT_EQ(zrn.GetNextIndexNumber(10), 8);
    EXPECT_EQ(zrn.GetNextIndexNumber(25), 1);
    WORD item = 0;
    ASSERT_TRUE(zrn.GetItemNumber(0, &item));
    EXPECT_EQ(item, 10);
    ASSERT_TRUE(zrn.GetItemNumber(1, &item));
    EXPECT_EQ(item, 25);
    EXPECT_FALSE(zrn.GetItemNumber(2, &item));

    BYTE data[128];
    WORD status = 0;
    WORD index = 0;
    // Positions count stored indexes in order: positions 0, 1 and 2 of item 10 are indexes 0, 1
    // and 7.
    ASSERT_TRUE(zrn.ReadItemAt(2, 10, data, &status, &index));
    EXPECT_EQ(index, 7);
    EXPECT_EQ(Bytes(data, data + 128), itemData(3));
    EXPECT_FALSE(zrn.ReadItemAt(3, 10, data, &status, &index));

    ASSERT_TRUE(zrn.DeleteIndex(10, 1));
    EXPECT_EQ(zrn.CountIndexes(10), 2);
    ASSERT_TRUE(zrn.DeleteItem(25));
    // Four records, minus index 1 of item 10, minus item 25's only record, leaves 2.
    EXPECT_EQ(zrn.CountRecords(), 2);
    EXPECT_FALSE(zrn.ReadItem(25, data, &status, 0));
}

// The first accessor is destroyed while attached and so commits. The second reverts, so the
// replaced record, item 2, file "b" and the feature mask all vanish.
TEST_F(ZrnPhoneStorageTest, DetachCommitsOrRevertsEverything)
{
    {
        CZrnPhoneStorage zrn;
        ASSERT_TRUE(zrn.Attach(config_, false));
        writeItem(zrn, 1, 0, 1);
        ASSERT_TRUE(zrn.AddEfsFile(memoryStream({9}).Get(), "a"));
        // Destroyed attached: detaches with commit.
    }
    {
        CZrnPhoneStorage zrn;
        ASSERT_TRUE(zrn.Attach(config_, false));
        writeItem(zrn, 1, 0, 7); // replaces the record
        writeItem(zrn, 2, 0, 2);
        ASSERT_TRUE(zrn.AddEfsFile(memoryStream({8}).Get(), "b"));
        ASSERT_TRUE(zrn.WriteFeatureMask(Bytes(4, 1).data(), 4));
        zrn.Detach(false);
    }
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, true));
    BYTE data[128];
    WORD status = 0;
    ASSERT_TRUE(zrn.ReadItem(1, data, &status, 0));
    EXPECT_EQ(Bytes(data, data + 128), itemData(1));
    EXPECT_EQ(zrn.CountItems(), 1);
    EXPECT_EQ(zrn.CountEfsFiles(), 1);
    // -1 means the reverted Feature_Mask stream does not exist at all.
    EXPECT_EQ(zrn.GetFeatureMaskLength(), -1);
}

TEST_F(ZrnPhoneStorageTest, CommitAllKeepsTheAccessorWorking)
{
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    writeItem(zrn, 1, 0, 1);
    // CommitAll commits without detaching, so later writes go on working and a later revert stops
    // at this point.
    ASSERT_TRUE(zrn.CommitAll());
    writeItem(zrn, 1, 1, 2);
    zrn.Detach(false); // drops only what came after the commit
    ASSERT_TRUE(zrn.Attach(config_, true));
    EXPECT_EQ(zrn.CountRecords(), 1);
}

TEST_F(ZrnPhoneStorageTest, AttachEmpty)
{
    putStream(config_, "DialingPlan", {1});
    CZrnPhoneStorage zrn;
    // The second argument decides whether a non-empty configuration is refused (true) or emptied
    // (false). Refusal still leaves the accessor attached.
    EXPECT_FALSE(zrn.AttachEmpty(config_, true)); // attached, but not empty
    EXPECT_TRUE(zrn.IsAttached());
    ASSERT_TRUE(zrn.AttachEmpty(config_, false));
    EXPECT_TRUE(names(config_).empty());
    EXPECT_TRUE(zrn.AttachEmpty(config_, true));
}

TEST_F(ZrnPhoneStorageTest, FeatureMaskReaders)
{
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    // -1 here means the configuration is attached but has no Feature_Mask stream.
    EXPECT_EQ(zrn.GetFeatureMaskLength(), -1); // no stream
    std::vector<BYTE> mask;
    EXPECT_FALSE(zrn.ReadFeatureMask(mask, 64));
    EXPECT_TRUE(mask.empty());

    const Bytes stored = pattern(54, 5);
    ASSERT_TRUE(zrn.WriteFeatureMask(stored.data(), 54));
    Bytes expectedStream = stored;
    // The stream is a little-endian 16-bit length, 54 0, followed by the mask bytes.
    expectedStream.insert(expectedStream.begin(), {54, 0});
    EXPECT_EQ(getStream(config_, "Feature_Mask"), expectedStream);
    EXPECT_EQ(zrn.GetFeatureMaskLength(), 54);

    // Wanted 64 with 54 stored gives 64 bytes: 54 stored and 10 zeros.
    ASSERT_TRUE(zrn.ReadFeatureMask(mask, 64));
    Bytes expected = stored;
    expected.resize(64, 0);
    EXPECT_EQ(mask, expected);
    // Wanted 10 with 54 stored gives 54 bytes, the first 10 stored and the other 44 zero.
    ASSERT_TRUE(zrn.ReadFeatureMask(mask, 10)); // max size, min filled
    expected.assign(54, 0);
    std::memcpy(expected.data(), stored.data(), 10);
    EXPECT_EQ(mask, expected);

    BYTE buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_TRUE(zrn.ReadFeatureMaskInto(buffer, 64));
    expected = stored;
    expected.resize(64, 0);
    EXPECT_EQ(Bytes(buffer, buffer + 64), expected);

    // A length word promising more than the stream holds cannot be read;
    // an empty stream has no length at all.
    putStream(config_, "Feature_Mask", {200, 0, 1, 2, 3});
    // The length word alone is reported, even though only 3 mask bytes follow it.
    EXPECT_EQ(zrn.GetFeatureMaskLength(), 200);
    EXPECT_FALSE(zrn.ReadFeatureMask(mask, 64));
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_FALSE(zrn.ReadFeatureMaskInto(buffer, 64));
    // The buffer was zeroed before the short read failed.
    EXPECT_EQ(buffer[0], 0); // zeroed once the stream was open
    putStream(config_, "Feature_Mask", {});
    // An empty stream has no length word to read, and the result is 0 rather than -1.
    EXPECT_EQ(zrn.GetFeatureMaskLength(), 0);
}

TEST_F(ZrnPhoneStorageTest, MobilePropertiesLayoutAndDamage)
{
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    ZrnMobileProperties written{0x12345678, 0x1A2B, 3, 4, "dir/version", "Vemo 1.0"};
    ASSERT_TRUE(zrn.WriteMobileProperties(written));
    // Layout: ESN as u32, model as u16, major and minor as one byte each, then each text with a
    // u16 length: 11 for "dir/version" and 8 for "Vemo 1.0".
    Bytes expected{0x78, 0x56, 0x34, 0x12, 0x2B, 0x1A, 3, 4, 11, 0};
    expected.insert(expected.end(), written.versionDirectory.begin(), written.versionDirectory.end());
    expected.insert(expected.end(), {8, 0});
    expected.insert(expected.end(), written.writerText.begin(), written.writerText.end());
    EXPECT_EQ(getStream(config_, "Mobile_Property_Info"), expected);

    ZrnMobileProperties read;
    ASSERT_TRUE(zrn.ReadMobileProperties(read));
    EXPECT_EQ(read.esn, written.esn);
    EXPECT_EQ(read.mobileModel, written.mobileModel);
    EXPECT_EQ(read.nvMajorVersion, 3);
    EXPECT_EQ(read.nvMinorVersion, 4);
    EXPECT_EQ(read.versionDirectory, written.versionDirectory);
    EXPECT_EQ(read.writerText, written.writerText);

    // A text length beyond the stream's end is refused and sets nothing.
    expected.resize(expected.size() - 1);
    putStream(config_, "Mobile_Property_Info", expected);
    ZrnMobileProperties untouched;
    untouched.esn = 99;
    EXPECT_FALSE(zrn.ReadMobileProperties(untouched));
    EXPECT_EQ(untouched.esn, 99u);
    ZrnMobileProperties tooLong;
    // 70000 does not fit the 16-bit text length, whose maximum is 65535.
    tooLong.writerText.assign(70000, 'x');
    EXPECT_FALSE(zrn.WriteMobileProperties(tooLong));
}

TEST_F(ZrnPhoneStorageTest, WholeStreamCopiesRewindTheCallerStream)
{
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    const Bytes prl = pattern(5000, 1);
    auto source = memoryStream(prl);
    ASSERT_TRUE(zrn.WriteRoamingList(source.Get(), 1));
    // The source is rewound after the copy.
    EXPECT_EQ(streamPosition(source.Get()), 0u);
    EXPECT_EQ(getStream(config_, "Roaming_List_00000001"), prl);
    ASSERT_TRUE(zrn.WriteDialingPlan(memoryStream(textBytes("plan")).Get()));
    // An empty source is stored as an empty stream, not skipped.
    ASSERT_TRUE(zrn.WriteCarrierBranding(memoryStream({}).Get()));
    EXPECT_EQ(getStream(config_, "DialingPlan"), textBytes("plan"));
    EXPECT_TRUE(getStream(config_, "CarrierBranding").empty());

    EXPECT_EQ(zrn.CountRoamingLists(), 1);
    DWORD nam = 0;
    ASSERT_TRUE(zrn.GetRoamingNam(0, &nam));
    EXPECT_EQ(nam, 1u);
    EXPECT_EQ(CZrnPhoneStorage::GetRoamingListName(1), "Roaming_List_00000001");

    auto target = memoryStream();
    ASSERT_TRUE(zrn.ReadRoamingList(target.Get(), 1));
    EXPECT_EQ(streamPosition(target.Get()), 0u);
    EXPECT_EQ(streamBytes(target.Get()), prl);
    // No list was stored for NAM 2.
    EXPECT_FALSE(zrn.ReadRoamingList(target.Get(), 2));
    target = memoryStream();
    ASSERT_TRUE(zrn.ReadDialingPlan(target.Get()));
    EXPECT_EQ(streamBytes(target.Get()), textBytes("plan"));
    ASSERT_TRUE(zrn.ReadCarrierBranding(target.Get()));
    // The null stream is refused, and no Roaming_List_00000003 element is created.
    EXPECT_FALSE(zrn.WriteRoamingList(nullptr, 3));
    EXPECT_FALSE(hasElement(config_, "Roaming_List_00000003"));
}

// The whole source goes from its start wherever it stands, after what the
// target already holds; over the limit nothing is copied.
TEST_F(ZrnPhoneStorageTest, CopyWholeStreamTakesAllOfTheSourceWithinItsLimit)
{
    const Bytes content = pattern(300, 7);
    // Although the source sits at its end, all 300 bytes are copied. They land after "ab" because
    // the target is positioned at its end.
    auto source = memoryStream(content); // positioned at its end
    auto target = memoryStream(textBytes("ab"));
    EXPECT_EQ(copyWholeStream(source.Get(), target.Get(), content.size()), S_OK);
    Bytes expected = textBytes("ab");
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_EQ(streamBytes(target.Get()), expected);

    auto untouched = memoryStream();
    // A limit one byte below the source size gives STG_E_MEDIUMFULL and writes nothing to the
    // target.
    EXPECT_EQ(copyWholeStream(source.Get(), untouched.Get(), content.size() - 1), STG_E_MEDIUMFULL);
    EXPECT_TRUE(streamBytes(untouched.Get()).empty());
}

// NAMs and entry numbers are kept whole: 300 is not 44.
TEST_F(ZrnPhoneStorageTest, RoamingAndEfsNumbersAbove255DoNotAlias)
{
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    // 300 mod 256 is 44, so storing NAMs or entry numbers in one byte would make these two
    // collide.
    ASSERT_TRUE(zrn.WriteRoamingList(memoryStream({44}).Get(), 44));
    ASSERT_TRUE(zrn.WriteRoamingList(memoryStream({1, 44}).Get(), 300));
    std::vector<DWORD> nams;
    for (DWORD position = 0; position < static_cast<DWORD>(zrn.CountRoamingLists()); ++position) {
        DWORD nam = 0;
        ASSERT_TRUE(zrn.GetRoamingNam(position, &nam));
        nams.push_back(nam);
    }
    std::sort(nams.begin(), nams.end());
    EXPECT_EQ(nams, (std::vector<DWORD>{44, 300}));
    auto target = memoryStream();
    ASSERT_TRUE(zrn.ReadRoamingList(target.Get(), 300));
    EXPECT_EQ(streamBytes(target.Get()), (Bytes{1, 44}));

    auto efs = createStorage(config_, "EFS_FILES");
    putStream(efs.Get(), "EFS_00000300", efsEntry("/far", {3}));
    // The entry is committed and released before the attached accessor looks inside EFS_FILES.
    ASSERT_EQ(efs->Commit(STGC_DEFAULT), S_OK);
    efs.Reset();
    DWORD entry = 0;
    ASSERT_TRUE(zrn.GetEfsEntryNumber(0, &entry));
    EXPECT_EQ(entry, 300u);
    std::string path;
    ASSERT_TRUE(zrn.ReadEfsFile(memoryStream().Get(), path, 300));
    EXPECT_EQ(path, "/far");
    // No entry 44 exists in EFS_FILES.
    EXPECT_FALSE(zrn.ReadEfsFile(memoryStream().Get(), path, 44));
}

TEST_F(ZrnPhoneStorageTest, EfsFilesAddReadFind)
{
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    EXPECT_EQ(zrn.CountEfsFiles(), 0);
    const Bytes first = pattern(300, 1);
    auto content = memoryStream(first);
    ASSERT_TRUE(zrn.AddEfsFile(content.Get(), "/nv/item_files/one"));
    // The content stream is rewound after it is stored.
    EXPECT_EQ(streamPosition(content.Get()), 0u);
    ASSERT_TRUE(zrn.AddEfsFile(memoryStream({7, 8}).Get(), "/two"));
    EXPECT_EQ(zrn.CountEfsFiles(), 2);

    std::string path;
    auto target = memoryStream();
    ASSERT_TRUE(zrn.ReadEfsFile(target.Get(), path, 0));
    EXPECT_EQ(path, "/nv/item_files/one");
    EXPECT_EQ(streamBytes(target.Get()), first);
    EXPECT_EQ(streamPosition(target.Get()), 0u);

    // The target starts with 1000 bytes; after FindEfsFile it holds exactly the 2 found bytes.
    target = memoryStream(pattern(1000, 9)); // longer than what is found
    ASSERT_TRUE(zrn.FindEfsFile(target.Get(), "/two"));
    EXPECT_EQ(streamBytes(target.Get()), (Bytes{7, 8}));
    EXPECT_FALSE(zrn.FindEfsFile(target.Get(), "/three"));
    // A failed FindEfsFile leaves the target empty, unlike GetFile of the EFS backup storage,
    // which leaves the target untouched.
    EXPECT_TRUE(streamBytes(target.Get()).empty());

    // The longest path fits; one byte more is refused.
    EXPECT_TRUE(zrn.AddEfsFile(memoryStream({1}).Get(), std::string(259, 'p').c_str()));
    // The refused 260-byte path adds nothing, so the count stays at 3.
    EXPECT_FALSE(zrn.AddEfsFile(memoryStream({1}).Get(), std::string(260, 'p').c_str()));
    EXPECT_EQ(zrn.CountEfsFiles(), 3);
    zrn.Detach(true);
    auto efs = openStorage(config_, "EFS_FILES");
    EXPECT_EQ(getStream(efs.Get(), "EFS_00000001"), efsEntry("/two", {7, 8}));
}

// An entry numbered by the count would replace "EFS_00000001" here.
TEST_F(ZrnPhoneStorageTest, NewEfsEntryTakesTheLowestFreeNumber)
{
    // Entries 0, 2 and 3 are planted, which leaves number 1 free and puts 4 above the highest.
    auto efs = createStorage(config_, "EFS_FILES");
    putStream(efs.Get(), "EFS_00000000", efsEntry("/a", {1}));
    putStream(efs.Get(), "EFS_00000002", efsEntry("/c", {3}));
    putStream(efs.Get(), "EFS_00000003", efsEntry("/d", {4}));
    ASSERT_EQ(efs->Commit(STGC_DEFAULT), S_OK);
    efs.Reset();
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, false));
    ASSERT_TRUE(zrn.AddEfsFile(memoryStream({2}).Get(), "/b"));
    ASSERT_TRUE(zrn.AddEfsFile(memoryStream({5}).Get(), "/e"));
    zrn.Detach(true);
    efs = openStorage(config_, "EFS_FILES");
    EXPECT_EQ(getStream(efs.Get(), "EFS_00000001"), efsEntry("/b", {2}));
    EXPECT_EQ(getStream(efs.Get(), "EFS_00000002"), efsEntry("/c", {3}));
    EXPECT_EQ(getStream(efs.Get(), "EFS_00000004"), efsEntry("/e", {5}));
}

// What a crafted or damaged configuration holds is refused, not trusted.
TEST_F(ZrnPhoneStorageTest, DamagedContentsAreRefused)
{
    // Besides a good record 0, this item holds a 100-byte record, a 200-byte record, and a
    // 134-byte record whose length word says 77.
    auto item = createStorage(config_, "00000005");
    putStream(item.Get(), "00000000", record(5, 0, 134, itemData(1)));
    Bytes shortRecord = record(5, 1, 134, itemData(1));
    shortRecord.resize(100);
    putStream(item.Get(), "00000001", shortRecord);
    Bytes longRecord = record(5, 2, 134, itemData(1));
    longRecord.resize(200, 0xAA);
    putStream(item.Get(), "00000002", longRecord);
    putStream(item.Get(), "00000003", record(5, 3, 77, itemData(2))); // another length word
    ASSERT_EQ(item->Commit(STGC_DEFAULT), S_OK);
    item.Reset();

    auto efs = createStorage(config_, "EFS_FILES");
    // A path length word of 300, above the 259 limit, and a 4-byte stream whose length word
    // promises 4 path bytes but holds only 2.
    putStream(efs.Get(), "EFS_00000000", efsEntry(std::string(300, 'x'), {1, 2}));
    Bytes cut = efsEntry("/cut", {});
    cut.resize(4);
    putStream(efs.Get(), "EFS_00000001", cut);
    putStream(efs.Get(), "EFS_00000002", efsEntry("/ok", {5}));
    ASSERT_EQ(efs->Commit(STGC_DEFAULT), S_OK);
    efs.Reset();

    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(config_, true));
    BYTE data[128];
    WORD status = 0;
    EXPECT_TRUE(zrn.ReadItem(5, data, &status, 0));
    EXPECT_FALSE(zrn.ReadItem(5, data, &status, 1));
    EXPECT_FALSE(zrn.ReadItem(5, data, &status, 2));
    ASSERT_TRUE(zrn.ReadItem(5, data, &status, 3));
    // The length word comes back as status without being checked against the stream size.
    EXPECT_EQ(status, 77); // handed back for the caller to judge

    std::string path = "unchanged";
    auto target = memoryStream();
    EXPECT_FALSE(zrn.ReadEfsFile(target.Get(), path, 0));
    EXPECT_FALSE(zrn.ReadEfsFile(target.Get(), path, 1));
    // Failed reads leave both the path and the target stream unchanged.
    EXPECT_EQ(path, "unchanged");
    EXPECT_TRUE(streamBytes(target.Get()).empty());
    ASSERT_TRUE(zrn.FindEfsFile(target.Get(), "/ok"));
    EXPECT_EQ(streamBytes(target.Get()), (Bytes{5}));
}

TEST_F(ZrnPhoneStorageTest, FreeRoutinesMakeAndCopyStorages)
{
    ComPtr<IStorage> memory;
    // A plain storage, not transacted, serves as the copy source.
    ASSERT_EQ(CreateStorageInMemory(STGM_SHARE_EXCLUSIVE | STGM_READWRITE, memory.GetAddressOf()), S_OK);
    auto nested = createStorage(memory.Get(), "00000001");
    putStream(nested.Get(), "00000000", {1, 2, 3});
    // The nested storage has to be committed, or its stream would not be visible to the copy.
    ASSERT_EQ(nested->Commit(STGC_DEFAULT), S_OK);
    nested.Reset();
    putStream(memory.Get(), "DialingPlan", {4});

    ASSERT_EQ(CopyWholeStorage(memory.Get(), config_), S_OK);
    EXPECT_EQ(getStream(config_, "DialingPlan"), (Bytes{4}));
    auto copied = openStorage(config_, "00000001");
    EXPECT_EQ(getStream(copied.Get(), "00000000"), (Bytes{1, 2, 3}));
    // A null source gives E_POINTER.
    EXPECT_EQ(CopyWholeStorage(nullptr, config_), E_POINTER);
}

} // namespace
} // namespace vemo::backup
