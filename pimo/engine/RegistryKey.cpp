/*
 * Wraps one open registry key and records the result, type and size of recording calls for later
 * inspection. The open and create methods replace the held key on success and on failure alike,
 * closing the previous one, and the read and write methods act on the held key. Collections and
 * shapes are stored as binary values in an archive form: ArchiveWriter builds it and ArchiveReader
 * reads it back. In that form, counts and string lengths grow through escape markers, and every
 * read stops at the end of the bytes.
 */
#include "pimo/engine/RegistryKey.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

#include "protocol/byte_io.h"

namespace vemo::pimo {

namespace {

// The most bytes a collection value is read into; a larger stored value makes the query fail with
// ERROR_MORE_DATA.
constexpr std::size_t kObjectBuffer = 4096;
// ReadString's buffer size in bytes, including the terminator.
constexpr std::size_t kStringBuffer = 200;
// A rectangle or a point is stored as a five-element double-word array,
// 2 + 5 * 4 = 22 bytes, so both read into 30 bytes.
constexpr std::size_t kShapeBuffer = 30;
constexpr std::size_t kShapeWords = 5;

// The archive form of the collections: an element count (16 bits, or
// 0xFFFF and 32 bits), then the elements little-endian; a string is its
// length (8 bits, or 0xFF and 16 bits, or 0xFF 0xFFFF and 32 bits), then
// its bytes.
class ArchiveWriter {
public:
    void count(std::size_t n)
    {
        // Example: 10 elements give 0A 00; 70000 give FF FF, then 70 11 01 00.
        if (n < 0xFFFF) {
            put(static_cast<WORD>(n));
        } else {
            put(WORD{0xFFFF});
            put(static_cast<DWORD>(n));
        }
    }
    template <class T> void put(T value)
    {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "the archive's fields are 8, 16 or 32 bits");
        protocol::ByteWriter out(bytes);
        const auto field = static_cast<std::uint32_t>(value);
        // Each field is widened to 32 bits and written by the writer call that matches its width,
        // so a BYTE goes out as one byte.
        sizeof(T) == 1 ? out.u8(field) : sizeof(T) == 2 ? out.u16(field) : out.u32(field);
    }
    void put(const std::string& text)
    {
        // Example: a 3-character string is 03 and then its bytes; a 300-character string is FF, 2C
        // 01 and then its bytes.
        if (text.size() < 0xFF) {
            put(static_cast<BYTE>(text.size()));
        } else if (text.size() < 0xFFFE) {
            put(BYTE{0xFF});
            put(static_cast<WORD>(text.size()));
        } else {
            put(BYTE{0xFF});
            put(WORD{0xFFFF});
            put(static_cast<DWORD>(text.size()));
        }
        bytes.insert(bytes.end(), text.begin(), text.end());
    }

    std::vector<BYTE> bytes;
};

class ArchiveReader {
public:
    explicit ArchiveReader(const std::vector<BYTE>& bytes)
        : bytes_(bytes)
    {
    }
    template <class T> std::optional<T> get()
    {
        // Checked before the read: when fewer bytes are left than the field needs, the result is
        // nullopt and the position does not move.
        if (bytes_.size() - position_ < sizeof(T)) {
            return std::nullopt;
        }
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "the archive's fields are 8, 16 or 32 bits");
        const BYTE* at = bytes_.data() + position_;
        const std::uint32_t value = sizeof(T) == 1 ? at[0]
            : sizeof(T) == 2                       ? protocol::loadU16(at)
                                                   : protocol::loadU32(at);
        position_ += sizeof(T);
        return static_cast<T>(value);
    }
    std::optional<std::size_t> count()
    {
        auto small = get<WORD>();
        // A missing word, or any count below 0xFFFF, is returned as it is; only 0xFFFF means a
        // 32-bit count follows.
        if (!small || *small != 0xFFFF) {
            return small;
        }
        return get<DWORD>();
    }
    std::optional<std::string> text()
    {
        std::optional<std::size_t> length = get<BYTE>();
        // Comparing an empty optional with a number gives false, so a missing length byte falls
        // through to the final check and yields nullopt.
        if (length == 0xFF) {
            length = get<WORD>();
            if (length == 0xFFFF) {
                length = get<DWORD>();
            }
        }
        if (!length || bytes_.size() - position_ < *length) {
            return std::nullopt;
        }
        std::string value(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
            bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + *length));
        position_ += *length;
        return value;
    }

private:
    const std::vector<BYTE>& bytes_;
    std::size_t position_ = 0;
};

template <class Container> std::vector<BYTE> store(const Container& items)
{
    ArchiveWriter writer;
    writer.count(items.size());
    for (const auto& item : items) {
        writer.put(item);
    }
    return std::move(writer.bytes);
}

// The stored elements, as many as the count says and the bytes hold.
template <class Element> std::vector<Element> load(const std::vector<BYTE>& bytes)
{
    ArchiveReader reader(bytes);
    std::vector<Element> items;
    // A missing count reads as zero elements, giving an empty result.
    const std::size_t count = reader.count().value_or(0);
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<Element> item;
        if constexpr (std::is_same_v<Element, std::string>) {
            item = reader.text();
        } else {
            item = reader.template get<Element>();
        }
        if (!item) {
            break;
        }
        items.push_back(std::move(*item));
    }
    return items;
}

} // namespace

CRegistryKey::CRegistryKey(HKEY root)
    : key_(root)
{
}

// Calls that record send their result through here, so lastResult_, lastType_ and lastSize_
// describe the latest such call. Type and size are what the caller passes, which is not always
// what the registry returned.
bool CRegistryKey::record(LONG result, DWORD type, DWORD size)
{
    lastResult_ = result;
    lastType_ = type;
    lastSize_ = size;
    return result == ERROR_SUCCESS;
}

bool CRegistryKey::replaceKey(LONG result, HKEY opened)
{
    // The key held before is closed, whatever the open gave (a leaked
    // handle per call would add up in a long run).
    key_.reset(result == ERROR_SUCCESS ? opened : nullptr);
    return result == ERROR_SUCCESS;
}

// Unlike OpenKey, it changes the recorded result only on failure and does not store the subkey
// name.
bool CRegistryKey::Open(HKEY parent, const std::string& subKey)
{
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyEx(parent, subKey.c_str(), 0, KEY_ALL_ACCESS, &opened);
    if (result != ERROR_SUCCESS) {
        record(result, 0, 0);
    }
    return replaceKey(result, opened);
}

bool CRegistryKey::OpenKey(HKEY parent, const std::string& subKey)
{
    subKeyName_ = subKey;
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyEx(parent, subKey.c_str(), 0, KEY_ALL_ACCESS, &opened);
    record(result, 0, 0);
    return replaceKey(result, opened);
}

// Opens relative to the held key and then replaces the held key with the subkey, so the parent is
// closed.
bool CRegistryKey::OpenSubKey(const std::string& subKey)
{
    HKEY opened = nullptr;
    const LONG result = RegOpenKeyEx(key_.get(), subKey.c_str(), 0, KEY_ALL_ACCESS, &opened);
    record(result, 0, 0);
    return replaceKey(result, opened);
}

// REG_OPTION_VOLATILE keeps the key in memory only, so it is gone after the system restarts. An
// existing key is opened instead, and disposition, which tells which of the two happened, is not
// read.
bool CRegistryKey::CreateVolatile(HKEY parent, const std::string& subKey)
{
    HKEY opened = nullptr;
    DWORD disposition = 0;
    const LONG result = RegCreateKeyEx(parent, subKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
        &opened, &disposition);
    record(result, 0, 0);
    return replaceKey(result, opened);
}

void CRegistryKey::Close()
{
    key_.reset();
}

bool CRegistryKey::ValueExists(const char* name)
{
    // Queries for presence only, with no type or data buffers, so a value of any type counts.
    return record(RegQueryValueEx(key_.get(), name, nullptr, nullptr, nullptr, nullptr), 0, 0);
}

bool CRegistryKey::ReadDWord(const char* name, int& value)
{
    DWORD type = 0;
    DWORD number = 0;
    DWORD size = sizeof number;
    const LONG result = RegQueryValueEx(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
    if (record(result, type, size)) {
        value = static_cast<int>(number);
    }
    return result == ERROR_SUCCESS;
}

bool CRegistryKey::ReadString(const char* name, std::string& value)
{
    DWORD type = 0;
    char buffer[kStringBuffer] = {};
    DWORD size = sizeof buffer;
    const LONG result = RegQueryValueEx(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (record(result, type, size)) {
        // strnlen bounds the text by the returned size, so a value stored without a terminator
        // still ends inside the buffer. A value over 200 bytes fails the query.
        value.assign(buffer, strnlen(buffer, size));
    }
    return result == ERROR_SUCCESS;
}

bool CRegistryKey::WriteDWord(const char* name, int value)
{
    // Records REG_DWORD and 4 whatever the outcome.
    return record(SetDWord(name, value), REG_DWORD, 4);
}

LONG CRegistryKey::SetDWord(const char* name, int value)
{
    const DWORD number = static_cast<DWORD>(value);
    return RegSetValueEx(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

bool CRegistryKey::WriteString(const char* name, const std::string& text)
{
    // The size includes the terminating zero, so a 5-character text is stored as 6 bytes.
    const DWORD size = static_cast<DWORD>(text.size() + 1);
    return record(RegSetValueEx(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size), REG_SZ,
        size);
}

// Always stored as REG_BINARY. recordedType is only what lastType_ shows afterwards: 3 for
// collections, 1 for rectangles and 2 for points.
bool CRegistryKey::writeBinary(const char* name, const std::vector<BYTE>& bytes, DWORD recordedType)
{
    const DWORD size = static_cast<DWORD>(bytes.size());
    return record(RegSetValueEx(key_.get(), name, 0, REG_BINARY, bytes.data(), size), recordedType, size);
}

bool CRegistryKey::readBinary(const char* name, std::size_t capacity, std::vector<BYTE>& bytes)
{
    bytes.assign(capacity, 0);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(capacity);
    const LONG result = RegQueryValueEx(key_.get(), name, nullptr, &type, bytes.data(), &size);
    record(result, type, size);
    // A value of another type is rejected after its result is recorded, so lastResult_ can be
    // ERROR_SUCCESS while this returns false.
    if (result != ERROR_SUCCESS || type != REG_BINARY) {
        return false;
    }
    // Shrinks the buffer to the bytes the query returned.
    bytes.resize(size);
    return true;
}

bool CRegistryKey::WriteObject(const char* name, const CStringList& list)
{
    return writeBinary(name, store(list), 3);
}
bool CRegistryKey::WriteObject(const char* name, const CStringArray& array)
{
    return writeBinary(name, store(array), 3);
}
bool CRegistryKey::WriteObject(const char* name, const CByteArray& array)
{
    return writeBinary(name, store(array), 3);
}
bool CRegistryKey::WriteObject(const char* name, const CWordArray& array)
{
    return writeBinary(name, store(array), 3);
}
bool CRegistryKey::WriteObject(const char* name, const CDWordArray& array)
{
    return writeBinary(name, store(array), 3);
}

template <class Array> bool CRegistryKey::readArray(const char* name, Array& array, std::size_t capacity)
{
    std::vector<BYTE> bytes;
    if (readBinary(name, capacity, bytes)) {
        // The caller's size stays: the first stored elements, padded.
        const std::size_t size = array.size();
        auto stored = load<typename Array::value_type>(bytes);
        stored.resize(size);
        array.assign(stored.begin(), stored.end());
    }
    // The result reflects the registry query and not the type check, so a value of the wrong type
    // leaves the array unchanged and still returns true.
    return lastResult_ == ERROR_SUCCESS;
}

bool CRegistryKey::ReadObject(const char* name, CStringList& list)
{
    std::vector<BYTE> bytes;
    // Unlike the arrays, the list takes every stored string, so its contents and size are
    // replaced.
    if (readBinary(name, kObjectBuffer, bytes)) {
        auto stored = load<std::string>(bytes);
        list.assign(stored.begin(), stored.end());
    }
    return lastResult_ == ERROR_SUCCESS;
}

bool CRegistryKey::ReadObject(const char* name, CStringArray& array)
{
    return readArray(name, array, kObjectBuffer);
}
bool CRegistryKey::ReadObject(const char* name, CByteArray& array)
{
    return readArray(name, array, kObjectBuffer);
}
bool CRegistryKey::ReadObject(const char* name, CWordArray& array)
{
    return readArray(name, array, kObjectBuffer);
}
bool CRegistryKey::ReadObject(const char* name, CDWordArray& array)
{
    return readArray(name, array, kObjectBuffer);
}

bool CRegistryKey::writeShape(const char* name, DWORD recordedType, std::initializer_list<LONG> fields)
{
    // Five words, with zeros after the given fields: a point uses two and a rectangle four.
    CDWordArray values(kShapeWords);
    std::transform(fields.begin(), fields.end(), values.begin(), [](LONG field) { return static_cast<DWORD>(field); });
    return writeBinary(name, store(values), recordedType);
}

bool CRegistryKey::readShape(const char* name, DWORD recordedType, DWORD recordedSize,
    std::initializer_list<LONG*> fields)
{
    std::vector<BYTE> bytes;
    const bool read = readBinary(name, kShapeBuffer, bytes);
    const LONG result = lastResult_;
    // lastType_ and lastSize_ are then replaced by the shape's type and fixed size, while the
    // registry result is kept.
    record(result, recordedType, recordedSize);
    if (read) {
        auto values = load<DWORD>(bytes);
        // Padding to five words gives zeros for any fields a short stored value lacks, instead of
        // reading past the vector.
        values.resize(kShapeWords);
        auto value = values.begin();
        for (LONG* field : fields) {
            *field = static_cast<LONG>(*value++);
        }
    }
    return result == ERROR_SUCCESS;
}

bool CRegistryKey::WriteRect(const char* name, const CRect& rect)
{
    // The stored order is top, bottom, left, right, and ReadRect reads the fields back in that
    // order.
    return writeShape(name, 1, {rect.top, rect.bottom, rect.left, rect.right});
}

bool CRegistryKey::ReadRect(const char* name, CRect& rect)
{
    return readShape(name, 1, 16, {&rect.top, &rect.bottom, &rect.left, &rect.right});
}

bool CRegistryKey::WritePoint(const char* name, const CPoint& point)
{
    return writeShape(name, 2, {point.x, point.y});
}

bool CRegistryKey::ReadPoint(const char* name, CPoint& point)
{
    return readShape(name, 2, 8, {&point.x, &point.y});
}

bool CRegistryKey::DeleteValue(const char* name)
{
    return record(RegDeleteValue(key_.get(), name), 0, 0);
}

bool CRegistryKey::DeleteKey(HKEY parent, const std::string& subKey)
{
    // RegDeleteKey removes only a key that has no subkeys; for any other key the failure is
    // recorded.
    return record(RegDeleteKey(parent, subKey.c_str()), 0, 0);
}

} // namespace vemo::pimo
