// What the backup-file classes (the ZRN configuration accessor, the EFS
// backup storage and the ZRN file frame) share: the mode words of their
// elements, numbered element names, whole-stream copies and the formats of
// the mobile properties and the feature mask. Plain functions on the
// caller's storages; they take no lock and never throw for a storage
// failure (memory exhaustion still throws).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/storage/structured_storage.h"

namespace vemo::backup {

// Elements inside a backup file are always share-exclusive.
inline constexpr DWORD kReadElement = STGM_SHARE_EXCLUSIVE | STGM_READ;
inline constexpr DWORD kOpenElement = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
inline constexpr DWORD kCreateElement = STGM_CREATE | kOpenElement;
inline constexpr DWORD kReadTransacted = STGM_TRANSACTED | kReadElement;
inline constexpr DWORD kOpenTransacted = STGM_TRANSACTED | kOpenElement;
inline constexpr DWORD kCreateTransacted = STGM_CREATE | kOpenTransacted;

// Item, index and model numbers are 16-bit: a stored name whose number is
// larger cannot name one (it would only alias another) and is not listed.
inline constexpr std::uint32_t kMax16 = 0xFFFF;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

// "%08d" and "%08X" of a number.
std::string decimalName(std::uint32_t number);
std::string hexName(std::uint32_t number);

// The decimal number that `text` begins with; none when it does not begin
// with a digit or the number exceeds `maximum`.
std::optional<std::uint32_t> leadingNumber(std::string_view text, std::uint32_t maximum = kMax32);

// The number a whole name of one to eight hexadecimal digits gives.
std::optional<std::uint32_t> hexNumber(std::string_view text);

// The numbers of the elements of `type` (STGTY_STORAGE or STGTY_STREAM) in
// enumeration order: with an empty `prefix` those whose names begin with a
// decimal number, otherwise those whose names contain `prefix` followed by
// one.
HRESULT numberedElements(IStorage* storage, DWORD type, std::string_view prefix, std::uint32_t maximum,
    std::vector<std::uint32_t>& numbers);
// The names of the elements of `type` (0 for every element) in
// enumeration order.
HRESULT elementNames(IStorage* storage, DWORD type, std::vector<std::string>& names);
// Whether the storage has no element; S_OK with the answer or a failure.
HRESULT isEmptyStorage(IStorage* storage, bool* empty);
// Destroys every element of `storage`.
HRESULT destroyAllElements(IStorage* storage);

// The smallest number that `used` does not hold.
std::uint32_t lowestFreeNumber(std::vector<std::uint32_t> used);

// Reads the whole stream `name` of `storage` (at most `limit` bytes; a
// longer stream is STG_E_DOCFILECORRUPT). STG_E_FILENOTFOUND when missing.
HRESULT readWholeStream(IStorage* storage, const char* name, std::size_t limit, std::vector<BYTE>& bytes);
// Creates (replacing) the stream `name` holding exactly `bytes`.
HRESULT writeWholeStream(IStorage* storage, const char* name, const std::vector<BYTE>& bytes);

// The whole-stream copies of the roaming lists, the dialing plan and the
// carrier branding. Store: the caller's stream from its start into a new
// stream `name` (a failed copy leaves no stream of that name behind); the
// caller's stream is rewound afterwards. Load: the stored stream into the
// caller's stream at its position, then rewound to 0; a missing stream is
// a failure.
bool storeWholeStream(IStorage* storage, const char* name, IStream* source);
bool loadWholeStream(IStorage* storage, const char* name, IStream* target);

// Reads and writes with the byte counts checked.
HRESULT readExactly(IStream* stream, void* buffer, ULONG size);
HRESULT writeExactly(IStream* stream, const void* buffer, ULONG size);
HRESULT rewind(IStream* stream);
// A stream's size, from Stat.
HRESULT streamSize(IStream* stream, ULONGLONG* size);
// Copies `count` bytes from `source`'s position into `target`'s; a short
// copy is a failure.
HRESULT copyExactly(IStream* source, IStream* target, ULONGLONG count);
// Copies all of `source`, from its start, into `target`'s position; a
// source longer than `limit` is STG_E_MEDIUMFULL and copies nothing.
HRESULT copyWholeStream(IStream* source, IStream* target, ULONGLONG limit = ~ULONGLONG{0});

// "Mobile_Property_Info": the phone's identity at the time of the backup.
struct ZrnMobileProperties {
    DWORD esn = 0;
    WORD mobileModel = 0;
    BYTE nvMajorVersion = 0;
    BYTE nvMinorVersion = 0;
    std::string versionDirectory; // the phone's version directory
    std::string writerText; // the writing program's identification
};

// Named streams of a configuration storage.
inline constexpr const char* kMobilePropertiesName = "Mobile_Property_Info";
inline constexpr const char* kFeatureMaskName = "Feature_Mask";
inline constexpr const char* kRoamingListPrefix = "Roaming_List_";
inline constexpr const char* kDialingPlanName = "DialingPlan";
inline constexpr const char* kCarrierBrandingName = "CarrierBranding";
// The stream of a NAM's roaming list: "Roaming_List_" + "%08d" of the NAM.
std::string roamingListName(std::uint32_t nam);

// Texts longer than 65535 bytes cannot be stored: false.
bool writeMobileProperties(IStorage* storage, const ZrnMobileProperties& properties);
bool readMobileProperties(IStorage* storage, ZrnMobileProperties& properties);

bool writeFeatureMask(IStorage* storage, const BYTE* mask, WORD length);

// The stored feature mask as the readers need it: whether the stream could
// be opened, and its 16-bit length word and the bytes after it.
struct StoredFeatureMask {
    bool opened = false;
    bool hasLength = false;
    WORD length = 0;
    std::vector<BYTE> bytes; // what follows the length word
};
StoredFeatureMask readStoredFeatureMask(IStorage* storage);
// Feature-mask readers over that: a buffer of max(stored, wanted) zeroed
// bytes holding min(stored, wanted) stored ones; the caller's buffer
// zeroed (once the stream is open) and filled with min(stored, length);
// the stored length (-1 when the stream cannot be opened, 0 when nothing
// could be read).
bool featureMaskCopy(IStorage* storage, std::vector<BYTE>& mask, WORD wanted);
bool featureMaskInto(IStorage* storage, BYTE* buffer, WORD length);
int featureMaskLength(IStorage* storage);

} // namespace vemo::backup
