/*
 * Rewrites a 128-byte NV record between the older and newer variants of three CDMA settings
 * (service preference, SID lock, home SID/NID), and reads and compares PDP-profile configuration
 * versions. ConvertNvItem uses feature-mask byte 21 to choose the variant. It then edits the
 * record and the item number in place, and logs each conversion. The two Read functions turn every
 * failure into an empty result plus a log line. CheckPdpProfileVersion takes the stored version
 * and asks the phone through a callback only when it needs to. Nothing is kept between calls.
 */
#include "agents/download/operations/nv_conversions.h"

#include <cstring>
#include <exception>
#include <iterator>

#include "agents/download/backup/CEfsBackupStorage.h"
#include "com/com_error.h"
#include "com/com_ptr.h"
#include "com/memory_stream.h"
#include "protocol/byte_io.h"

namespace nvconvert {

namespace {

// Index = old value.
constexpr WORD kToSystemPreference[] = {0, 0, 1, 1, 2, 3, 0, 0};
// Index is the NV_SYSTEM_PREF_I value. For example, system preference 3 becomes CDMA preference 5.
// Values 4 and up are not covered, so they leave the record alone.
constexpr WORD kToCdmaPreference[] = {0, 2, 4, 5};

// Ten pairs of four bytes (SID word, NID word) fill bytes 1 to 40 of the newer lock record.
constexpr int kPairs = 10; // of NV_SID_NID_LOCK_I
// The older lock record holds six SID words in bytes 1 to 12.
constexpr int kSids = 6; // of NV_CDMA_SID_LOCK_I

// Offsets count from the start of the record. Every offset used here starts at 1 or later, so byte
// 0 is never touched.
WORD GetWord(const NvData& data, int offset)
{
    return vemo::protocol::loadU16(data + offset);
}

void PutWord(NvData& data, int offset, WORD value)
{
    vemo::protocol::storeU16(data + offset, value);
}

// Bit 0x04 of byte 21 set means the phone takes the newer items (NV_SYSTEM_PREF_I,
// NV_SID_NID_LOCK_I, NV_HOME_SID_NID_I).
bool UsesNewerItems(const FeatureMask& mask)
{
    return (mask[21] & 0x04) != 0;
}

// Maps bytes 1-2 through the table; false (nothing changed) for a value the
// table does not cover.
template <std::size_t N> bool MapPreference(NvData& data, const WORD (&map)[N])
{
    WORD value = GetWord(data, 1);
    // N is the table length (8 or 4). A stored value of N or more returns false, so the caller
    // leaves both the item and the data as they were.
    if (value >= N) {
        return false;
    }
    PutWord(data, 1, map[value]);
    return true;
}

} // namespace

void ConvertNvItem(WORD& item, NvData& data, const FeatureMask& featureMask, const LogLine& log)
{
    bool newer = UsesNewerItems(featureMask);
    switch (item) {
    case NV_CDMA_PREF_SERV_I:
        // The item number changes only when the mapping succeeded. An unmapped value stays under
        // its old item and writes no log line.
        if (newer && MapPreference(data, kToSystemPreference)) {
            item = NV_SYSTEM_PREF_I;
            log("NV_CDMA_PREF_SERV_I was converted to NV_SYSTEM_PREF_I\n");
        }
        break;
    case NV_SYSTEM_PREF_I:
        // With bit 0x80 of feature-mask byte 6 set, NV_SYSTEM_PREF_I is kept even for a phone that
        // takes the older items.
        if (!newer && (featureMask[6] & 0x80) == 0 && MapPreference(data, kToCdmaPreference)) {
            item = NV_CDMA_PREF_SERV_I;
            log("NV_SYSTEM_PREF_I was converted to NV_CDMA_PREF_SERV_I\n");
        }
        break;
    case NV_CDMA_SID_LOCK_I:
        if (newer) {
            // The SIDs are copied out first because the pair layout overlaps the old one. Writing
            // pair 0 at bytes 1 to 4 would overwrite SID 1 at bytes 3 to 4 before it was read.
            WORD sids[kSids];
            for (int i = 0; i < kSids; ++i) {
                sids[i] = GetWord(data, 1 + 2 * i);
            }
            // All ten pairs are cleared, so pairs 6 to 9 end up zero.
            std::memset(data + 1, 0, kPairs * 4);
            for (int i = 0; i < kSids; ++i) {
                PutWord(data, 1 + 4 * i, sids[i]);
                // A non-zero SID gets NID 0xFFFF and an empty SID gets an all-zero pair. For
                // example, SID 0x1234 becomes the pair (0x1234, 0xFFFF).
                PutWord(data, 3 + 4 * i, sids[i] != 0 ? 0xFFFF : 0);
            }
            item = NV_SID_NID_LOCK_I;
            log("NV_CDMA_SID_LOCK_I was converted to NV_SID_NID_LOCK_I\n");
        }
        break;
    case NV_SID_NID_LOCK_I:
        if (!newer) {
            WORD sids[kSids];
            for (int i = 0; i < kSids; ++i) {
                // Only the first six pairs are read. A pair whose NID is anything but 0xFFFF
                // becomes SID 0.
                sids[i] = GetWord(data, 3 + 4 * i) == 0xFFFF ? GetWord(data, 1 + 4 * i) : 0;
            }
            // Writing waits until all six are read, because the two-byte SID slots overlap the
            // NIDs of later pairs.
            for (int i = 0; i < kSids; ++i) {
                PutWord(data, 1 + 2 * i, sids[i]);
            }
            item = NV_CDMA_SID_LOCK_I;
            log("NV_SID_NID_LOCK_I was converted to NV_CDMA_SID_LOCK_I\n");
        }
        break;
    case NV_SID_NID_I:
        if (newer) {
            // The 16 bytes at 17 to 32 move to 1 to 16. Then bytes 17 to 80 are zeroed.
            std::memmove(data + 1, data + 17, 16);
            std::memset(data + 17, 0, 64);
            item = NV_HOME_SID_NID_I;
            log("NV_SID_NID_I was converted to NV_HOME_SID_NID_I\n");
        }
        break;
    case NV_HOME_SID_NID_I:
        if (!newer) {
            // Bytes 1 to 16 are copied, not cleared, so they stay in place after the copy.
            std::memmove(data + 17, data + 1, 16);
            item = NV_SID_NID_I;
            log("NV_HOME_SID_NID_I was converted to NV_SID_NID_I\n");
        }
        break;
    default: break;
    }
}

std::optional<BYTE> ReadZrnPdpVersion(IStorage* configuration, const LogLine& log)
{
    try {
        CEfsBackupStorage backup;
        if (configuration == nullptr || !backup.Open(configuration)) {
            log("PDP Profiles: no EFS files in ZRN\n");
            return std::nullopt;
        }
        log("PDP Profiles: ZRN opened\n");
        // GetFile writes the file's contents into this memory stream, and only its first byte is
        // read back.
        const vemo::com::ComPtr<IStream> stream = vemo::com::NewMemoryStream();
        if (!stream) {
            log("_com_error while reading ZRN PDP version\n");
            return std::nullopt;
        }
        // GetFile requires these outputs, but only the version byte matters here.
        WORD mask = 0;
        BYTE buffering = 0;
        BYTE cleanup = 0;
        DWORD date = 0;
        BYTE version = 0;
        ULONG read = 0;
        // A missing file, a failed read and a short read all give the same log line and no
        // version.
        if (!backup.GetFile("pdp_profiles/config", stream.Get(), &mask, &buffering, &cleanup, &date)
            || FAILED(stream->Read(&version, 1, &read)) || read != 1) {
            log("PDP Profiles: no config file in ZRN\n");
            return std::nullopt;
        }
        log("PDP Profiles: ZRN config version " + std::to_string(version) + "\n");
        return version;
    } catch (const _com_error&) {
        log("_com_error while reading ZRN PDP version\n");
    } catch (...) {
        log("Exception while reading ZRN PDP version\n");
    }
    return std::nullopt;
}

std::optional<BYTE> ReadPhonePdpVersion(const std::function<std::optional<BYTE>()>& read, const LogLine& log)
{
    try {
        return read();
    } catch (const _com_error&) {
        log("_com_error while reading phone PDP version\n");
    } catch (...) {
        log("Exception while reading phone PDP version\n");
    }
    return std::nullopt;
}

bool CheckPdpProfileVersion(std::optional<BYTE> zrnVersion,
    const std::function<std::optional<BYTE>()>& readPhoneVersion, bool& mismatch)
{
    // Cleared first so that every early return reports no mismatch.
    mismatch = false;
    if (!zrnVersion) {
        // Without a stored version there is nothing to restore, and the phone is never asked.
        return false;
    }
    std::optional<BYTE> phoneVersion = readPhoneVersion();
    if (!phoneVersion) {
        // An unreadable phone version allows the restore and leaves mismatch false.
        return true;
    }
    // Example: stored version 3 and phone version 4 set mismatch and return false. Stored 3 and
    // phone 3 return true.
    mismatch = *phoneVersion != *zrnVersion;
    return !mismatch;
}

} // namespace nvconvert
