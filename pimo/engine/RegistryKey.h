// One open key of the settings store with the outcome of its last
// operation (result, value type, data size), for the front end's server
// values of a run. Strings, DWORDs, and whole collections (string lists and
// arrays, byte, word and double-word arrays, rectangles, points) stored as
// REG_BINARY in the archive form of those collections (README, Formats).
// Key paths come from the program, never from outside input. One owner
// thread.
#pragma once

#include <initializer_list>
#include <list>
#include <string>
#include <vector>

#include "platform/registry/registry_key.h"

namespace vemo::pimo {

using CStringList = std::list<std::string>;
using CStringArray = std::vector<std::string>;
using CByteArray = std::vector<BYTE>;
using CWordArray = std::vector<WORD>;
using CDWordArray = std::vector<DWORD>;

struct CRect {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct CPoint {
    LONG x = 0, y = 0;
};

class CRegistryKey {
public:
    // Holds the root; opens nothing.
    explicit CRegistryKey(HKEY root);
    virtual ~CRegistryKey() { Close(); }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Each open replaces the key held and closes it (roots stay open).
    bool Open(HKEY parent, const std::string& subKey);
    bool OpenKey(HKEY parent, const std::string& subKey);
    bool OpenSubKey(const std::string& subKey);
    // The key lives in the store's volatile part; an existing key is opened.
    bool CreateVolatile(HKEY parent, const std::string& subKey);
    void Close();

    bool ValueExists(const char* name);
    bool ReadDWord(const char* name, int& value);
    // Values up to 200 bytes with the terminator.
    bool ReadString(const char* name, std::string& value);
    bool WriteDWord(const char* name, int value);
    // The raw result; the last-operation fields stay as they were.
    LONG SetDWord(const char* name, int value);
    bool WriteString(const char* name, const std::string& text);

    bool WriteObject(const char* name, const CStringList& list);
    bool WriteObject(const char* name, const CStringArray& array);
    bool WriteObject(const char* name, const CByteArray& array);
    bool WriteObject(const char* name, const CWordArray& array);
    bool WriteObject(const char* name, const CDWordArray& array);
    // A list is replaced by the stored one; an array keeps its size: the
    // first stored elements, padded with zero elements.
    bool ReadObject(const char* name, CStringList& list);
    bool ReadObject(const char* name, CStringArray& array);
    bool ReadObject(const char* name, CByteArray& array);
    bool ReadObject(const char* name, CWordArray& array);
    bool ReadObject(const char* name, CDWordArray& array);
    bool WriteRect(const char* name, const CRect& rect);
    bool ReadRect(const char* name, CRect& rect);
    bool WritePoint(const char* name, const CPoint& point);
    bool ReadPoint(const char* name, CPoint& point);

    bool DeleteValue(const char* name);
    bool DeleteKey(HKEY parent, const std::string& subKey);

    LONG GetLastResult() const { return lastResult_; }
    DWORD GetLastType() const { return lastType_; }
    DWORD GetLastSize() const { return lastSize_; }
    HKEY GetKey() const { return key_.get(); }
    const std::string& GetSubKeyName() const { return subKeyName_; }

private:
    bool record(LONG result, DWORD type, DWORD size);
    bool writeBinary(const char* name, const std::vector<BYTE>& bytes, DWORD recordedType);
    // Reads a REG_BINARY value into a buffer of `capacity` bytes; records
    // result, type and size.
    bool readBinary(const char* name, std::size_t capacity, std::vector<BYTE>& bytes);
    template <class Array> bool readArray(const char* name, Array& array, std::size_t capacity);
    // A rectangle's or a point's five double words: `fields` in order,
    // zeros after them. A rectangle is top, bottom, left, right; a point
    // x, y. Writing records the given type; reading records the given type
    // and size and sets `fields` only when the value was read.
    bool writeShape(const char* name, DWORD recordedType, std::initializer_list<LONG> fields);
    bool readShape(const char* name, DWORD recordedType, DWORD recordedSize, std::initializer_list<LONG*> fields);
    bool replaceKey(LONG result, HKEY opened);

    LONG lastResult_ = ERROR_SUCCESS;
    DWORD lastType_ = 0;
    DWORD lastSize_ = 0;
    platform::UniqueHKey key_;
    std::string subKeyName_;
};

} // namespace vemo::pimo
