// An owned key handle for our own code (the system's code calls the Win32
// functions itself), and typed reads and writes on any key. A UniqueHKey
// belongs to one owner; the functions are thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace vemo::platform {

class UniqueHKey {
public:
    UniqueHKey() = default;
    explicit UniqueHKey(HKEY key)
        : key_(key)
    {
    }
    ~UniqueHKey() { reset(); }
    UniqueHKey(UniqueHKey&& other) noexcept
        : key_(std::exchange(other.key_, nullptr))
    {
    }
    UniqueHKey& operator=(UniqueHKey&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.key_, nullptr));
        }
        return *this;
    }
    UniqueHKey(const UniqueHKey&) = delete;
    UniqueHKey& operator=(const UniqueHKey&) = delete;

    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    // Closes the key held and hands out the slot for an opening call.
    HKEY* put()
    {
        reset();
        return &key_;
    }
    HKEY release() { return std::exchange(key_, nullptr); }
    void reset(HKEY key = nullptr)
    {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
        key_ = key;
    }

private:
    HKEY key_ = nullptr;
};

// A string value with its terminator (REG_SZ, REG_EXPAND_SZ).
LONG regSetString(HKEY key, const char* name, std::string_view text, DWORD type = REG_SZ);
LONG regSetDword(HKEY key, const char* name, DWORD number);
// The value when it exists with the right type (a 4-byte REG_DWORD; a
// string type, read up to its first terminator).
std::optional<DWORD> regGetDword(HKEY key, const char* name);
// Which values a DWORD read accepts: only REG_DWORD, or any four bytes.
enum class DwordType { Checked, Any };
// A DWORD value of the key `subKey` under `root`, opened for this read
// alone; nothing when the key or value is missing, the data is not four
// bytes or (Checked) its type is not REG_DWORD.
std::optional<DWORD> regGetDwordIn(HKEY root, const char* subKey, const char* name, DwordType type);
std::optional<std::string> regGetString(HKEY key, const char* name);

// The stored name of the key (its last component, in the case it was
// created with); "" for a root.
LONG regKeyName(HKEY key, std::string& name);
LONG regKeyIsVolatile(HKEY key, bool& isVolatile);
// Makes the key `subKey` of `root`, every key above it and every key under
// it ordinary (non-volatile) keys, making the missing ones above: a
// volatile key moves into its hive's file with its values (handles open on
// it report it deleted, as after a delete and a new key of the same name).
// No Win32 call changes a key's kind; the settings editor and vemo-register
// mend with it keys that a program made volatile where ordinary ones
// belong. `madePersistent` receives the paths under `root` of the keys that
// were volatile, the path top first, then those under the key, parents
// first, in the names they were made with; `disposition` says whether the
// key itself was made.
// ERROR_CHILD_MUST_BE_VOLATILE when `root` is a volatile key.
LONG regMakeKeyPersistent(HKEY root, const char* subKey, std::vector<std::string>& madePersistent,
    DWORD* disposition = nullptr);
// The predefined root for a full or abbreviated root name, else null.
HKEY regRootKey(std::string_view name);
// A short text for a result of the registry calls.
std::string regErrorText(LONG result);

} // namespace vemo::platform
