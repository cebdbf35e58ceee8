/*
 * Copies a key's subtree out of the registry into a TextDocument, and writes a TextDocument back
 * into the registry. Export opens the requested key one component at a time to learn each
 * component's stored spelling. exportKey then walks the tree depth first, appending each key
 * before its subkeys and keeping every value's raw type and exact bytes. Import first opens one
 * batch for each hive the document names. It then applies the keys in document order, deleting
 * trees and values or creating keys and setting values, and commits the batches only after every
 * entry has succeeded.
 */
#include "platform/registry/registry_transfer.h"

#include <memory>
#include <optional>
#include <vector>

#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"

namespace vemo::platform {

namespace {

// Joins root and path for messages: ("HKEY_CURRENT_USER", "Software\Test") gives
// HKEY_CURRENT_USER\Software\Test, and an empty path gives the root name alone.
std::string describe(std::string_view root, std::string_view path)
{
    std::string text(root);
    if (!path.empty()) {
        text += '\\';
        text += path;
    }
    return text;
}

// Appends `key` and then, recursively, each of its subkeys to `document`, so a parent always comes
// before its children and siblings follow the store's enumeration order. It stops at the first
// failure; the keys already appended stay in the document and `failure` holds the message.
LONG exportKey(HKEY key, const std::string& root, const std::string& path, TextDocument& document, std::string& failure)
{
    // Builds the message and returns the code, so each failing step can simply `return fail(...)`.
    auto fail = [&](const char* doing, LONG result) {
        failure = std::string(doing) + " " + describe(root, path) + ": " + regErrorText(result);
        return result;
    };
    TextKey entry;
    entry.root = root;
    entry.path = path;
    LONG result = regKeyIsVolatile(key, entry.isVolatile);
    if (result != ERROR_SUCCESS) {
        return fail("reading", result);
    }
    // The longest value name (without its terminator) and the largest data size size both buffers
    // up front, so most keys need no retry. The name buffer gets one extra byte for the terminator
    // that RegEnumValue writes.
    DWORD maxName = 0, maxData = 0;
    if ((result = RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
             &maxData, nullptr, nullptr))
        != ERROR_SUCCESS) {
        return fail("reading", result);
    }
    std::string name(maxName + 1, '\0');
    std::string data(maxData, '\0');
    // The index advances only after a value has been read, so an ERROR_MORE_DATA retry reads the
    // same value again with the larger buffers.
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        result = RegEnumValue(key, index, name.data(), &nameLength, nullptr, &type,
            reinterpret_cast<BYTE*>(data.data()), &size);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result == ERROR_MORE_DATA) {
            // Another process made a value larger meanwhile.
            name.resize(std::max<std::size_t>(name.size() * 2, kRegMaxValueNameLength + 1));
            // On ERROR_MORE_DATA, `size` holds the number of bytes the value needs, so the data
            // buffer grows to exactly that when it is too small.
            data.resize(std::max<std::size_t>(size, data.size()));
            continue;
        }
        if (result != ERROR_SUCCESS) {
            return fail("reading the values of", result);
        }
        // After the call, nameLength excludes the terminator and size is the data's real length,
        // so the value keeps its exact bytes and raw type; the text form decides later how to
        // write them.
        entry.values.push_back(TextValue{std::string(name.data(), nameLength), false, type, data.substr(0, size)});
        ++index;
    }
    document.keys.push_back(std::move(entry));

    // Holds one subkey name plus its terminator; `length` is reset for every index because the
    // call overwrites it.
    char childName[kRegMaxKeyNameLength + 1];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof childName;
        result = RegEnumKeyEx(key, index, childName, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (result != ERROR_SUCCESS) {
            return fail("reading the subkeys of", result);
        }
        UniqueHKey child;
        if ((result = RegOpenKeyEx(key, childName, 0, KEY_READ, child.put())) == ERROR_FILE_NOT_FOUND) {
            continue; // deleted meanwhile
        }
        // The child path is built before the result check so that an open failure can name the
        // child; under an empty parent path the child name stands alone.
        const std::string childPath = path.empty() ? std::string(childName) : path + '\\' + childName;
        if (result != ERROR_SUCCESS) {
            failure = "opening " + describe(root, childPath) + ": " + regErrorText(result);
            return result;
        }
        // A failure deeper in the tree has already filled `failure`, so only its code is passed
        // up.
        if ((result = exportKey(child.get(), root, childPath, document, failure)) != ERROR_SUCCESS) {
            return result;
        }
    }
}

} // namespace

// An unknown root fails with ERROR_INVALID_PARAMETER before anything is opened. The document is
// cleared only once the start key is open, so when opening fails it keeps its previous contents.
LONG exportSettings(std::string_view root, std::string_view path, TextDocument& document, std::string& failure)
{
    HKEY rootKey = regRootKey(root);
    if (rootKey == nullptr) {
        failure = "unknown root " + std::string(root);
        return ERROR_INVALID_PARAMETER;
    }
    // Written into every TextKey, so HKLM and HKEY_LOCAL_MACHINE give the same export.
    const std::string rootName = canonicalRootName(root);
    // The stored spelling of every component, so the text does not depend
    // on how the caller spelt the path.
    std::string stored;
    UniqueHKey key;
    // Opening the root with a null subkey gives a handle to the root itself, where the walk
    // starts; with an empty path the loop never runs and the whole root is exported.
    LONG result = RegOpenKeyEx(rootKey, nullptr, 0, KEY_READ, key.put());
    for (std::size_t begin = 0; result == ERROR_SUCCESS && begin < path.size();) {
        auto end = path.find('\\', begin);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string component(path.substr(begin, end - begin));
        begin = end + 1;
        if (component.empty()) {
            continue;
        }
        UniqueHKey next;
        std::string name;
        // Each step opens the next component relative to the previous key and asks for its stored
        // name. For example, a caller's software\test becomes Software\Test in the document if the
        // keys were made with that spelling.
        if ((result = RegOpenKeyEx(key.get(), component.c_str(), 0, KEY_READ, next.put())) == ERROR_SUCCESS
            && (result = regKeyName(next.get(), name)) == ERROR_SUCCESS) {
            stored += stored.empty() ? name : '\\' + name;
            key = std::move(next);
        }
    }
    if (result != ERROR_SUCCESS) {
        // The message shows the path as the caller gave it, because stored spellings are known
        // only for the components already opened.
        failure = "opening " + describe(rootName, path) + ": " + regErrorText(result);
        return result;
    }
    document.keys.clear();
    return exportKey(key.get(), rootName, stored, document, failure);
}

// Applies the entries in document order and stops at the first failure, with a message in
// `failure`. Values inside a key are handled in their listed order, so a later entry for the same
// name overrides or deletes an earlier one.
LONG importSettings(const TextDocument& document, std::string& failure)
{
    // One transaction per hive touched; the batches roll back unless all
    // of the document was applied.
    std::optional<Hive::Batch> batches[2];
    // First pass: every needed batch is opened before any write, so a hive that cannot be opened
    // ends the import before anything has been written.
    for (const auto& key : document.keys) {
        // Only HKEY_CURRENT_USER goes to the user hive. HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT,
        // which the tests show living under the machine's SOFTWARE\Classes, share the machine
        // batch.
        const int kind = key.root == "HKEY_CURRENT_USER" ? 1 : 0;
        // A hive already opened for an earlier key is not opened again.
        if (batches[kind]) {
            continue;
        }
        Hive* hive = nullptr;
        LONG result = RegistryStore::instance().hive(kind == 1 ? HiveKind::User : HiveKind::Machine, hive);
        if (result == ERROR_SUCCESS) {
            batches[kind].emplace(*hive);
            result = batches[kind]->begun();
        }
        if (result != ERROR_SUCCESS) {
            failure = "opening the " + std::string(kind == 1 ? "user" : "machine") + " hive: " + regErrorText(result);
            return result;
        }
    }
    for (const auto& key : document.keys) {
        HKEY root = regRootKey(key.root);
        const std::string where = describe(key.root, key.path);
        if (key.remove) {
            LONG result = RegDeleteTree(root, key.path.c_str());
            // Deleting a key that is already missing counts as success, so the same deletion can
            // be imported twice.
            if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
                failure = "deleting " + where + ": " + regErrorText(result);
                return result;
            }
            continue;
        }
        UniqueHKey handle;
        // The volatile option takes effect only when the key is created; an existing key opens as
        // it is, whatever the document says.
        LONG result = RegCreateKeyEx(root, key.path.c_str(), 0, nullptr,
            key.isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, handle.put(),
            nullptr);
        if (result != ERROR_SUCCESS) {
            failure = "creating " + where + ": " + regErrorText(result);
            return result;
        }
        for (const auto& value : key.values) {
            if (value.remove) {
                result = RegDeleteValue(handle.get(), value.name.c_str());
                // A missing value counts as removed, as with keys above.
                if (result == ERROR_FILE_NOT_FOUND) {
                    result = ERROR_SUCCESS;
                }
            } else {
                result = RegSetValueEx(handle.get(), value.name.c_str(), 0, value.type,
                    reinterpret_cast<const BYTE*>(value.data.data()), static_cast<DWORD>(value.data.size()));
            }
            if (result != ERROR_SUCCESS) {
                failure = "writing \"" + value.name + "\" in " + where + ": " + regErrorText(result);
                return result;
            }
        }
    }
    // Batches commit in array order, machine first and then user.
    for (auto& batch : batches) {
        if (batch) {
            if (LONG result = batch->commit(); result != ERROR_SUCCESS) {
                failure = "saving the import: " + regErrorText(result);
                return result;
            }
        }
    }
    return ERROR_SUCCESS;
}

} // namespace vemo::platform
