/*
 * Tests the NV item conversions and the PDP profile version checks. Record builds an NV data
 * buffer through chained setters, Mask builds a feature mask from two flags, and Convert runs
 * ConvertNvItem on a copy of a record, collecting the possibly rewritten item number, the bytes
 * and the log lines into a Result. The table tests compare every byte and the whole log, so a case
 * that should stay unconverted must also log nothing. PdpVersionTest writes files into an
 * in-memory EFS backup before ReadZrnPdpVersion reads the version back from the same
 * configuration.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agents/download/backup/CEfsBackupStorage.h"
#include "agents/download/backup/tests/backup_test_support.h"
#include "agents/download/operations/nv_conversions.h"
#include "com/com_error.h"

namespace nvconvert {
namespace {

using vemo::backup::testing::MemoryConfiguration;
using vemo::backup::testing::memoryStream;

// An NV record, zero-filled, whose setters return *this so that one case can chain several of
// them.
struct Record {
    BYTE data[kNvDataSize] = {};

    Record& nam(BYTE value)
    {
        data[0] = value;
        return *this;
    }
    // Little-endian: word(1, 4101) writes 0x05 at byte 1 and 0x10 at byte 2, since 4101 is 0x1005.
    Record& word(int offset, WORD value)
    {
        data[offset] = static_cast<BYTE>(value);
        data[offset + 1] = static_cast<BYTE>(value >> 8);
        return *this;
    }
    // Both ends are inclusive, so fill(90, 127, v) writes 38 bytes.
    Record& fill(int from, int to, BYTE value)
    {
        std::memset(data + from, value, static_cast<std::size_t>(to - from + 1));
        return *this;
    }
};

struct Mask {
    BYTE bytes[kFeatureMaskSize] = {};
};

// Each flag chooses a byte or its complement, so only bit 2 of byte 21 and bit 7 of byte 6 differ
// between the choices, and every other bit is set in one of them; a conversion that tests any
// other bit of these bytes gives a different result.
Mask Newer(bool newer, bool byte6Bit7 = false)
{
    Mask mask;
    mask.bytes[21] = newer ? 0x04 : 0xFB;
    mask.bytes[6] = byte6Bit7 ? 0x80 : 0x7F;
    return mask;
}

// The item number as ConvertNvItem left it, all kNvDataSize bytes, and the log lines joined in
// order.
struct Result {
    WORD item;
    std::vector<BYTE> data;
    std::string log;
};

// The record is copied so the case's input stays intact; ConvertNvItem changes `item` in place,
// which is why the returned item can differ from the one passed in.
Result Convert(WORD item, const Record& record, const Mask& mask)
{
    Record copy = record;
    std::string log;
    ConvertNvItem(item, copy.data, mask.bytes, [&log](const std::string& line) { log += line; });
    return {item, std::vector<BYTE>(copy.data, copy.data + kNvDataSize), log};
}

std::vector<BYTE> Bytes(const Record& record)
{
    return std::vector<BYTE>(record.data, record.data + kNvDataSize);
}

TEST(ConvertNvItemTest, ConversionsByItemAndFeatureMask)
{
    // Every case starts from this tail, so a conversion that writes past its own fields, or that
    // changes byte 0, shows up as a byte difference.
    const Record tail = Record().nam(1).fill(90, 127, 0x5A); // bytes the conversions must not touch
    const struct {
        const char* name;
        WORD item;
        Record in;
        Mask mask;
        WORD expectedItem;
        Record expected;
        const char* log;
    } cases[] = {
        {"CDMA preference 5 to system preference 3", 11, Record(tail).word(1, 5), Newer(true), 258,
            Record(tail).word(1, 3), "NV_CDMA_PREF_SERV_I was converted to NV_SYSTEM_PREF_I\n"},
        {"CDMA preference 7 to system preference 0", 11, Record(tail).word(1, 7), Newer(true), 258,
            Record(tail).word(1, 0), "NV_CDMA_PREF_SERV_I was converted to NV_SYSTEM_PREF_I\n"},
        {"CDMA preference on an older phone stays", 11, Record(tail).word(1, 5), Newer(false), 11,
            Record(tail).word(1, 5), ""},
        {"system preference 1 to CDMA preference 2", 258, Record(tail).word(1, 1), Newer(false), 11,
            Record(tail).word(1, 2), "NV_SYSTEM_PREF_I was converted to NV_CDMA_PREF_SERV_I\n"},
        {"system preference 3 to CDMA preference 5", 258, Record(tail).word(1, 3), Newer(false), 11,
            Record(tail).word(1, 5), "NV_SYSTEM_PREF_I was converted to NV_CDMA_PREF_SERV_I\n"},
        {"system preference stays with byte 6 bit 7", 258, Record(tail).word(1, 1), Newer(false, true), 258,
            Record(tail).word(1, 1), ""},
        {"system preference stays on a newer phone", 258, Record(tail).word(1, 1), Newer(true), 258,
            Record(tail).word(1, 1), ""},
        // Values the maps do not cover leave the record unconverted.
        {"CDMA preference 8 stays", 11, Record(tail).word(1, 8), Newer(true), 11, Record(tail).word(1, 8), ""},
        {"CDMA preference 0x100 stays", 11, Record(tail).word(1, 0x100), Newer(true), 11, Record(tail).word(1, 0x100),
            ""},
        {"system preference 4 stays", 258, Record(tail).word(1, 4), Newer(false), 258, Record(tail).word(1, 4), ""},
        {"SID lock to SID/NID lock", 13, Record(tail).word(1, 4101).word(5, 7).fill(13, 40, 0xEE), Newer(true), 255,
            Record(tail).word(1, 4101).word(3, 0xFFFF).word(9, 7).word(11, 0xFFFF).fill(25, 40, 0),
            "NV_CDMA_SID_LOCK_I was converted to NV_SID_NID_LOCK_I\n"},
        {"SID/NID lock to SID lock", 255,
            Record(tail)
                .word(1, 4101)
                .word(3, 0xFFFF)
                .word(5, 4102)
                .word(7, 12)
                .word(13, 4103)
                .word(15, 0xFFFF)
                .word(21, 9)
                .word(23, 0xFFFF)
                .fill(25, 40, 0xEE),
            Newer(false), 13,
            Record(tail)
                .word(1, 4101)
                .word(3, 0)
                .word(5, 0)
                .word(7, 4103)
                .word(9, 0)
                .word(11, 9)
                .word(13, 4103)
                .word(15, 0xFFFF)
                .word(21, 9)
                .word(23, 0xFFFF)
                .fill(25, 40, 0xEE),
            "NV_SID_NID_LOCK_I was converted to NV_CDMA_SID_LOCK_I\n"},
        {"SID/NID to home SID/NID", 38, Record(tail).fill(1, 16, 0x11).fill(17, 32, 0x22).fill(33, 80, 0x33),
            Newer(true), 259, Record(tail).fill(1, 16, 0x22).fill(17, 80, 0),
            "NV_SID_NID_I was converted to NV_HOME_SID_NID_I\n"},
        {"home SID/NID to SID/NID", 259, Record(tail).fill(1, 16, 0x11).fill(17, 32, 0x22).fill(33, 80, 0x33),
            Newer(false), 38, Record(tail).fill(1, 16, 0x11).fill(17, 32, 0x11).fill(33, 80, 0x33),
            "NV_HOME_SID_NID_I was converted to NV_SID_NID_I\n"},
        {"other items stay", 57, Record(tail).fill(1, 80, 0x44), Newer(true), 57, Record(tail).fill(1, 80, 0x44), ""},
    };
    // Streaming the name into each expectation tells which row failed.
    for (const auto& c : cases) {
        Result result = Convert(c.item, c.in, c.mask);
        EXPECT_EQ(result.item, c.expectedItem) << c.name;
        EXPECT_EQ(result.data, Bytes(c.expected)) << c.name;
        EXPECT_EQ(result.log, c.log) << c.name;
    }
}

// The NV_CDMA_SID_LOCK_I example: SIDs 4101, 0, 0, 0, 0, 0 give the pairs
// (4101, 0xFFFF), (0, 0) and eight more zero pairs.
TEST(ConvertNvItemTest, SidLockRoundTrip)
{
    // A NAM byte of 2 and a first SID of 4101; converting with a newer mask also writes 0xFFFF
    // into bytes 3-4 and leaves the rest at zero.
    Record record = Record().nam(2).word(1, 4101);
    Result newer = Convert(13, record, Newer(true));
    Record expected = Record().nam(2).word(1, 4101).word(3, 0xFFFF);
    EXPECT_EQ(newer.data, Bytes(expected));
    Record back;
    // Convert takes a Record, so the converted bytes are copied back into one before the reverse
    // conversion.
    std::memcpy(back.data, newer.data.data(), kNvDataSize);
    Result older = Convert(255, back, Newer(false));
    EXPECT_EQ(older.item, 13);
    // Only the item, the first SID and the NAM byte are required to survive the round trip.
    EXPECT_EQ(older.data[1] | (older.data[2] << 8), 4101);
    EXPECT_EQ(older.data[0], 2);
}

// Store writes a config file into the backup kept by configuration_. Read clears log_ first, so
// every check sees only the lines of its own call.
class PdpVersionTest : public ::testing::Test {
protected:
    void Store(const std::vector<BYTE>& config)
    {
        CEfsBackupStorage backup;
        ASSERT_TRUE(backup.Create(configuration_.configuration.Get()));
        auto content = memoryStream(config);
        ASSERT_TRUE(backup.AddFile("pdp_profiles/config", content.Get(), 0x1FF, 0, 0, 0));
    }
    std::optional<BYTE> Read()
    {
        log_.clear();
        return ReadZrnPdpVersion(configuration_.configuration.Get(), [this](const std::string& line) { log_ += line; });
    }

    MemoryConfiguration configuration_;
    std::string log_;
};

TEST_F(PdpVersionTest, StoredVersionIsTheConfigFilesFirstByte)
{
    // With nothing stored yet the backup holds no EFS files, so no version comes back.
    EXPECT_EQ(Read(), std::nullopt);
    EXPECT_EQ(log_, "PDP Profiles: no EFS files in ZRN\n");
    Store({2, 9, 9});
    // Only the first byte of the config file is the version; the trailing 9, 9 are ignored.
    EXPECT_EQ(Read(), BYTE{2});
    EXPECT_EQ(log_, "PDP Profiles: ZRN opened\nPDP Profiles: ZRN config version 2\n");
}

TEST_F(PdpVersionTest, BackupWithoutConfigFile)
{
    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Create(configuration_.configuration.Get()));
    auto content = memoryStream({1});
    // Only a profile file is stored, so the backup opens but has no config file.
    ASSERT_TRUE(backup.AddFile("pdp_profiles/profile1", content.Get(), 0x1FF, 0, 0, 0));
    backup.Close();
    EXPECT_EQ(Read(), std::nullopt);
    EXPECT_EQ(log_, "PDP Profiles: ZRN opened\nPDP Profiles: no config file in ZRN\n");
}

// ReadPhonePdpVersion returns what `read` gives and turns anything thrown into nullopt with one
// log line. A _com_error gets its own line, and every other thrown value, including a plain int,
// gets the generic one.
TEST(PhonePdpVersionTest, AFailedReadGivesNothingAndSaysWhatFailed)
{
    const struct {
        const char* what;
        std::function<std::optional<BYTE>()> read;
        std::optional<BYTE> version;
        std::string log;
    } cases[] = {
        {"read", [] { return std::optional<BYTE>(3); }, 3, ""},
        {"no version", [] { return std::optional<BYTE>(); }, std::nullopt, ""},
        {"COM failure", []() -> std::optional<BYTE> { throw _com_error(E_FAIL); }, std::nullopt,
            "_com_error while reading phone PDP version\n"},
        {"other failure", []() -> std::optional<BYTE> { throw std::length_error("too long"); }, std::nullopt,
            "Exception while reading phone PDP version\n"},
        {"not even an exception", []() -> std::optional<BYTE> { throw 7; }, std::nullopt,
            "Exception while reading phone PDP version\n"},
    };
    for (const auto& c : cases) {
        std::string log;
        EXPECT_EQ(ReadPhonePdpVersion(c.read, [&](const std::string& line) { log += line; }), c.version) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }
}

// Restore when the two versions are equal or the phone gives none. A missing ZRN version refuses
// without calling the phone at all, and only a real disagreement sets the mismatch flag.
TEST(CheckPdpProfileVersionTest, RestoreOnlyWhenTheVersionsAgreeOrThePhoneCannotTell)
{
    const struct {
        std::optional<BYTE> zrn, phone;
        bool restore, mismatch, phoneAsked;
    } cases[] = {
        {2, 2, true, false, true},
        {1, 2, false, true, true},
        {2, std::nullopt, true, false, true},
        {std::nullopt, 2, false, false, false},
    };
    for (const auto& c : cases) {
        bool asked = false;
        // The flag starts true, so the cases expecting false prove that CheckPdpProfileVersion
        // clears it.
        bool mismatch = true;
        bool restore = CheckPdpProfileVersion(
            c.zrn,
            [&] {
                asked = true;
                return c.phone;
            },
            mismatch);
        EXPECT_EQ(restore, c.restore);
        EXPECT_EQ(mismatch, c.mismatch);
        EXPECT_EQ(asked, c.phoneAsked);
    }
}

} // namespace
} // namespace nvconvert
