/*
 * Turns numbers into fixed-width element names and back, lists and clears a storage's elements,
 * and moves whole streams between the caller's streams and named streams of a configuration
 * storage. Enumeration goes through elementNames, which numberedElements and destroyAllElements
 * build on; the stream copies go through copyWholeStream, which checks the size before moving or
 * copying anything. The mobile properties and the feature mask are encoded with the protocol byte
 * writer and decoded with its reader, and the three feature-mask readers all start from
 * readStoredFeatureMask. No state is kept between calls: each function works only on the storages
 * and streams it is handed.
 */
#include "agents/download/backup/backup_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "com/com_ptr.h"
#include "com/task_memory.h"
#include "protocol/byte_io.h"

namespace vemo::backup {

using com::ComPtr;

namespace {

// The longest text a 16-bit length word can describe.
constexpr std::size_t kMaxText = 0xFFFF;
// Length words and fields of Mobile_Property_Info: ESN, model, two version
// bytes, then two texts with their 16-bit lengths.
constexpr std::size_t kMobileHeader = 4 + 2 + 1 + 1;
// 8 header bytes plus two length words and two maximal texts: 8 + 2 * 65537 = 131082 bytes;
// readMobileProperties treats a longer stream as corrupt.
constexpr std::size_t kMaxMobileProperties = kMobileHeader + 2 * (2 + kMaxText);
// A length word plus 65535 bytes, 65537 in all; readStoredFeatureMask reads no more than this.
constexpr std::size_t kMaxFeatureMask = 2 + 0xFFFF;

// A 16-bit length and the text's characters.
bool readText(protocol::ByteReader& in, std::string& value)
{
    const std::size_t length = in.readU16();
    const auto text = in.read(length);
    // One ok() check after both reads covers the length word and the characters together.
    if (!in.ok()) {
        return false;
    }
    value.assign(text.begin(), text.end());
    return true;
}

} // namespace

std::string decimalName(std::uint32_t number)
{
    char name[16];
    // Pads to eight digits, so 42 gives "00000042"; a number over eight digits gives up to ten
    // digits, which the 16-byte buffer still holds.
    std::snprintf(name, sizeof name, "%08u", number);
    return name;
}

std::string roamingListName(std::uint32_t nam)
{
    // For NAM 1 this gives "Roaming_List_00000001".
    return kRoamingListPrefix + decimalName(nam);
}

std::string hexName(std::uint32_t number)
{
    char name[16];
    // 255 gives "000000FF".
    std::snprintf(name, sizeof name, "%08X", number);
    return name;
}

std::optional<std::uint32_t> leadingNumber(std::string_view text, std::uint32_t maximum)
{
    // Accumulated in 64 bits and checked after every digit, so the value is at most maximum * 10 +
    // 9 before the check and cannot overflow.
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        // Reading stops at the first non-digit, so "00000012abc" gives 12; leading zeros are
        // accepted.
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // With maximum 0xFFFF, "70000" fails here once the fifth digit is added.
        if (value > maximum) {
            return std::nullopt;
        }
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> hexNumber(std::string_view text)
{
    // Eight hex digits at most, so the shift never loses bits; "1aF" gives 0x1AF, and any non-hex
    // character anywhere rejects the name.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

HRESULT elementNames(IStorage* storage, DWORD type, std::vector<std::string>& names)
{
    names.clear();
    if (storage == nullptr) {
        return E_FAIL;
    }
    ComPtr<IEnumSTATSTG> elements;
    HRESULT hr = storage->EnumElements(0, nullptr, 0, elements.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Elements are fetched 64 at a time; Next gives S_FALSE on the last, short batch, which ends
    // the loop and is returned as S_OK.
    STATSTG batch[64];
    do {
        ULONG fetched = 0;
        hr = elements->Next(64, batch, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            if (type == 0 || batch[i].type == type) {
                names.emplace_back(batch[i].pwcsName ? batch[i].pwcsName : "");
            }
            // Every fetched name is freed, including those of elements whose type is not listed.
            CoTaskMemFree(batch[i].pwcsName);
        }
    } while (hr == S_OK);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT numberedElements(IStorage* storage, DWORD type, std::string_view prefix, std::uint32_t maximum,
    std::vector<std::uint32_t>& numbers)
{
    numbers.clear();
    std::vector<std::string> names;
    const HRESULT hr = elementNames(storage, type, names);
    if (FAILED(hr)) {
        return hr;
    }
    for (const std::string_view name : names) {
        std::optional<std::uint32_t> number;
        if (prefix.empty()) {
            number = leadingNumber(name, maximum);
        } else if (const auto at = name.find(prefix); at != std::string_view::npos) {
            number = leadingNumber(name.substr(at + prefix.size()), maximum);
        }
        if (number) {
            numbers.push_back(*number);
        }
    }
    return S_OK;
}

HRESULT isEmptyStorage(IStorage* storage, bool* empty)
{
    // The storage must not be null; only one element is fetched, and *empty stays unset on
    // failure.
    ComPtr<IEnumSTATSTG> elements;
    HRESULT hr = storage->EnumElements(0, nullptr, 0, elements.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    STATSTG first{};
    ULONG fetched = 0;
    hr = elements->Next(1, &first, &fetched);
    if (FAILED(hr)) {
        return hr;
    }
    if (fetched == 1) {
        CoTaskMemFree(first.pwcsName);
    }
    *empty = fetched == 0;
    return S_OK;
}

HRESULT destroyAllElements(IStorage* storage)
{
    std::vector<std::string> names;
    // All names are listed before anything is destroyed, so the enumeration does not run over a
    // storage being changed; the first failure, including a failed listing, stops the loop and is
    // returned.
    HRESULT hr = elementNames(storage, 0, names);
    for (const auto& name : names) {
        if (FAILED(hr)) {
            break;
        }
        hr = storage->DestroyElement(name.c_str());
    }
    return hr;
}

std::uint32_t lowestFreeNumber(std::vector<std::uint32_t> used)
{
    // The copy taken by value is sorted. {3, 0, 1, 1} sorts to {0, 1, 1, 3}: 0 and 1 raise the
    // candidate to 2, the second 1 is passed over, and 3 ends the search with 2. An empty list
    // gives 0.
    std::sort(used.begin(), used.end());
    std::uint32_t candidate = 0;
    for (auto number : used) {
        if (number > candidate) {
            break;
        }
        if (number == candidate) {
            ++candidate;
        }
    }
    return candidate;
}

HRESULT readExactly(IStream* stream, void* buffer, ULONG size)
{
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, size, &read);
    if (FAILED(hr)) {
        return hr;
    }
    // A short read becomes STG_E_READFAULT rather than a success with fewer bytes.
    return read == size ? S_OK : STG_E_READFAULT;
}

HRESULT writeExactly(IStream* stream, const void* buffer, ULONG size)
{
    ULONG written = 0;
    const HRESULT hr = stream->Write(buffer, size, &written);
    if (FAILED(hr)) {
        return hr;
    }
    return written == size ? S_OK : STG_E_WRITEFAULT;
}

HRESULT rewind(IStream* stream)
{
    return stream->Seek(com::largeInteger(0), STREAM_SEEK_SET, nullptr);
}

HRESULT streamSize(IStream* stream, ULONGLONG* size)
{
    STATSTG stat{};
    // STATFLAG_NONAME asks for no name, so there is nothing to free.
    const HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) {
        *size = stat.cbSize.QuadPart;
    }
    return hr;
}

HRESULT copyExactly(IStream* source, IStream* target, ULONGLONG count)
{
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    const HRESULT hr = source->CopyTo(target, com::ulargeInteger(count), &read, &written);
    if (FAILED(hr)) {
        return hr;
    }
    // A short read or a short write both give STG_E_READFAULT.
    return read.QuadPart == count && written.QuadPart == count ? S_OK : STG_E_READFAULT;
}

HRESULT copyWholeStream(IStream* source, IStream* target, ULONGLONG limit)
{
    ULONGLONG size = 0;
    HRESULT hr = streamSize(source, &size);
    // The size is checked before the seek, so an oversized source is neither moved nor copied;
    // after a copy the source stands at its end.
    if (SUCCEEDED(hr) && size > limit) {
        hr = STG_E_MEDIUMFULL;
    }
    if (SUCCEEDED(hr)) {
        hr = rewind(source);
    }
    return SUCCEEDED(hr) ? copyExactly(source, target, size) : hr;
}

HRESULT readWholeStream(IStorage* storage, const char* name, std::size_t limit, std::vector<BYTE>& bytes)
{
    ComPtr<IStream> stream;
    HRESULT hr = storage->OpenStream(name, nullptr, kReadElement, 0, stream.GetAddressOf());
    ULONGLONG size = 0;
    if (SUCCEEDED(hr)) {
        hr = streamSize(stream.Get(), &size);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Checked before the resize, so a stream's claimed size never decides an allocation beyond
    // `limit`; an empty stream reads zero bytes and succeeds.
    if (size > limit) {
        return STG_E_DOCFILECORRUPT;
    }
    bytes.resize(static_cast<std::size_t>(size));
    return readExactly(stream.Get(), bytes.data(), static_cast<ULONG>(size));
}

HRESULT writeWholeStream(IStorage* storage, const char* name, const std::vector<BYTE>& bytes)
{
    ComPtr<IStream> stream;
    HRESULT hr = storage->CreateStream(name, kCreateElement, 0, 0, stream.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = writeExactly(stream.Get(), bytes.data(), static_cast<ULONG>(bytes.size()));
    }
    if (SUCCEEDED(hr)) {
        hr = stream->Commit(STGC_DEFAULT);
    }
    // The stream is released before it is destroyed, so a failed write leaves no partial stream of
    // that name; when CreateStream itself fails there is nothing to destroy.
    if (FAILED(hr) && stream) {
        stream.Reset();
        storage->DestroyElement(name);
    }
    return hr;
}

bool storeWholeStream(IStorage* storage, const char* name, IStream* source)
{
    if (storage == nullptr || source == nullptr) {
        return false;
    }
    ComPtr<IStream> target;
    HRESULT hr = storage->CreateStream(name, kCreateElement, 0, 0, target.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = copyWholeStream(source, target.Get());
    }
    if (FAILED(hr)) {
        if (target) {
            target.Reset();
            storage->DestroyElement(name);
        }
        return false;
    }
    target.Reset();
    // A failed rewind after a successful copy returns false but keeps the stored stream.
    return SUCCEEDED(rewind(source));
}

bool loadWholeStream(IStorage* storage, const char* name, IStream* target)
{
    if (storage == nullptr || target == nullptr) {
        return false;
    }
    ComPtr<IStream> stored;
    // The stored stream is opened read-only; the copy lands at the target's current position.
    HRESULT hr = storage->OpenStream(name, nullptr, kReadElement, 0, stored.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = copyWholeStream(stored.Get(), target);
    }
    return SUCCEEDED(hr) && SUCCEEDED(rewind(target));
}

bool writeMobileProperties(IStorage* storage, const ZrnMobileProperties& properties)
{
    // Each text's length must fit its 16-bit length word.
    if (storage == nullptr || properties.versionDirectory.size() > kMaxText
        || properties.writerText.size() > kMaxText) {
        return false;
    }
    std::vector<BYTE> bytes;
    // Header plus the two length words plus the texts: "V1" and "" give 8 + 2 + 2 + 2 + 0 = 14
    // bytes.
    bytes.reserve(kMobileHeader + 4 + properties.versionDirectory.size() + properties.writerText.size());
    protocol::ByteWriter out(bytes);
    out.u32(properties.esn).u16(properties.mobileModel).u8(properties.nvMajorVersion).u8(properties.nvMinorVersion);
    for (const std::string* text : {&properties.versionDirectory, &properties.writerText}) {
        out.u16(static_cast<WORD>(text->size())).chars(*text);
    }
    return SUCCEEDED(writeWholeStream(storage, kMobilePropertiesName, bytes));
}

bool readMobileProperties(IStorage* storage, ZrnMobileProperties& properties)
{
    std::vector<BYTE> bytes;
    if (storage == nullptr || FAILED(readWholeStream(storage, kMobilePropertiesName, kMaxMobileProperties, bytes))) {
        return false;
    }
    // Decoded into a local and moved out only when every field was read, so the caller's
    // properties are untouched on failure.
    ZrnMobileProperties read;
    protocol::ByteReader fields(bytes);
    read.esn = fields.readU32();
    read.mobileModel = fields.readU16();
    read.nvMajorVersion = fields.readU8();
    read.nvMinorVersion = fields.readU8();
    if (!fields.ok() || !readText(fields, read.versionDirectory) || !readText(fields, read.writerText)) {
        return false;
    }
    properties = std::move(read);
    return true;
}

bool writeFeatureMask(IStorage* storage, const BYTE* mask, WORD length)
{
    // A null mask is allowed only with length 0; a length of 3 gives a 5-byte stream.
    if (storage == nullptr || (mask == nullptr && length != 0)) {
        return false;
    }
    std::vector<BYTE> bytes;
    bytes.reserve(2u + length);
    protocol::ByteWriter(bytes).u16(length).bytes(mask, length);
    return SUCCEEDED(writeWholeStream(storage, kFeatureMaskName, bytes));
}

StoredFeatureMask readStoredFeatureMask(IStorage* storage)
{
    StoredFeatureMask stored;
    std::vector<BYTE> bytes;
    if (storage == nullptr) {
        return stored;
    }
    // A stream longer than a length word and 65535 bytes still yields its
    // first bytes; only the opening decides "cannot be opened".
    ComPtr<IStream> stream;
    if (FAILED(storage->OpenStream(kFeatureMaskName, nullptr, kReadElement, 0, stream.GetAddressOf()))) {
        return stored;
    }
    // Set as soon as the stream opens, so featureMaskLength can tell a missing stream (-1) from an
    // unreadable one (0).
    stored.opened = true;
    ULONGLONG size = 0;
    if (FAILED(streamSize(stream.Get(), &size))) {
        return stored;
    }
    bytes.resize(static_cast<std::size_t>(std::min<ULONGLONG>(size, kMaxFeatureMask)));
    ULONG read = 0;
    if (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) || read < 2) {
        return stored;
    }
    stored.hasLength = true;
    stored.length = protocol::loadU16(bytes.data());
    // The stored bytes can be fewer than the length word claims; the callers compare the two.
    stored.bytes.assign(bytes.begin() + 2, bytes.begin() + read);
    return stored;
}

bool featureMaskCopy(IStorage* storage, std::vector<BYTE>& mask, WORD wanted)
{
    const StoredFeatureMask stored = readStoredFeatureMask(storage);
    const std::size_t count = std::min(stored.length, wanted);
    if (!stored.hasLength || stored.bytes.size() < count) {
        return false;
    }
    // Stored length 4 with 4 bytes: wanted 6 gives six bytes, the last two zero; wanted 2 gives
    // four bytes, only the first two copied. On failure `mask` is left as it was.
    mask.assign(std::max(stored.length, wanted), 0);
    std::copy_n(stored.bytes.begin(), count, mask.begin());
    return true;
}

bool featureMaskInto(IStorage* storage, BYTE* buffer, WORD length)
{
    if (buffer == nullptr && length != 0) {
        return false;
    }
    const StoredFeatureMask stored = readStoredFeatureMask(storage);
    if (!stored.opened) {
        return false;
    }
    if (length != 0) {
        // Zeroed before the length check, so a stream shorter than its length word still leaves a
        // zeroed buffer when false is returned.
        std::memset(buffer, 0, length);
    }
    // Stored length 10 with 3 bytes and length 8: count is 8, more than 3, so the result is false.
    const std::size_t count = std::min(stored.length, length);
    if (!stored.hasLength || stored.bytes.size() < count) {
        return false;
    }
    std::copy_n(stored.bytes.begin(), count, buffer);
    return true;
}

int featureMaskLength(IStorage* storage)
{
    const StoredFeatureMask stored = readStoredFeatureMask(storage);
    if (!stored.opened) {
        // A null storage gives 0, not -1.
        return storage == nullptr ? 0 : -1;
    }
    return stored.hasLength ? stored.length : 0;
}

} // namespace vemo::backup
