/*
 * Writes and removes class registrations under HKEY_CLASSES_ROOT. registerAll checks the server
 * path, then hands each class to registerOne, which writes the class key, its subkeys and the
 * ProgID keys in a fixed order, stops at the first failed write and removes that class again
 * through unregisterOne. Removal deletes a ProgID key only while its CLSID value still names the
 * class, and treats keys that are already absent as removed. Registration and removal both end by
 * calling classRegistrationChanged, whether or not they succeeded.
 */
#include "com/registration.h"

#include <cstring>
#include <string>

#include "com/activation.h"
#include "com/class_store.h"
#include "platform/registry/registry.h"

namespace vemo::com {
namespace {

LONG writeDefault(const std::string& path, const std::string& text)
{
    return class_store::writeValue(path, nullptr, text.c_str());
}

// A null ProgID passes because the field is optional and callers test for null themselves; an
// empty name or one containing a backslash is refused, so that a ProgID is always a single key
// directly under the root.
bool validProgId(const char* progId)
{
    // A ProgID is one key name.
    return progId == nullptr || (progId[0] != '\0' && std::strchr(progId, '\\') == nullptr);
}

LONG deleteTree(const std::string& path)
{
    // ERROR_FILE_NOT_FOUND is mapped to success, so removing a tree that is already gone does not
    // count as a failure.
    const LONG error = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

// Removes a ProgID key when it still names `clsid`.
LONG deleteProgId(const char* progId, const std::string& clsid)
{
    if (progId == nullptr || !validProgId(progId)) {
        return ERROR_SUCCESS;
    }
    // If the ProgID now belongs to another class (its CLSID value differs) or has no CLSID value,
    // it is left in place and success is returned.
    const auto named = class_store::readDefault(std::string(progId) + "\\CLSID");
    if (!named || *named != clsid) {
        return ERROR_SUCCESS;
    }
    return deleteTree(progId);
}

LONG unregisterOne(const ClassInfo& info)
{
    const std::string clsid = formatGuid(*info.clsid);
    // All three deletions run even when an earlier one fails. The error returned is the first
    // failure, checked in the order ProgID, version-independent ProgID, class key.
    LONG error = deleteProgId(info.progId, clsid);
    const LONG independent = deleteProgId(info.versionIndependentProgId, clsid);
    const LONG own = deleteTree("CLSID\\" + clsid);
    if (error == ERROR_SUCCESS) {
        error = independent;
    }
    return error == ERROR_SUCCESS ? own : error;
}

LONG registerOne(const ClassInfo& info, const char* serverKey, const char* path)
{
    // Checked before any write, so an invalid entry leaves the store untouched and never reaches
    // the cleanup below.
    if (info.clsid == nullptr || !validProgId(info.progId) || !validProgId(info.versionIndependentProgId)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string clsid = formatGuid(*info.clsid);
    const std::string classKey = "CLSID\\" + clsid;
    if (info.replaceClassKey) {
        // The result of this deletion is ignored; a problem with the key surfaces through the
        // writes that follow.
        deleteTree(classKey);
    }
    LONG error = class_store::writeValue(classKey, nullptr, info.description);
    if (error == ERROR_SUCCESS && info.progId != nullptr) {
        error = writeDefault(classKey + "\\ProgID", info.progId);
    }
    if (error == ERROR_SUCCESS && info.versionIndependentProgId != nullptr) {
        error = writeDefault(classKey + "\\VersionIndependentProgID", info.versionIndependentProgId);
    }
    if (error == ERROR_SUCCESS) {
        const std::string server = classKey + "\\" + serverKey;
        error = class_store::writeValue(server, nullptr, path);
        // ThreadingModel is written only for in-process servers; a LocalServer32 key holds just
        // the program path.
        if (error == ERROR_SUCCESS && std::strcmp(serverKey, "InprocServer32") == 0 && info.threadingModel != nullptr) {
            error = class_store::writeValue(server, "ThreadingModel", info.threadingModel);
        }
    }
    if (error == ERROR_SUCCESS && info.typeLib != nullptr) {
        error = writeDefault(classKey + "\\TypeLib", info.typeLib);
    }
    if (error == ERROR_SUCCESS && info.progId != nullptr) {
        error = class_store::writeValue(info.progId, nullptr, info.description);
        if (error == ERROR_SUCCESS) {
            error = writeDefault(std::string(info.progId) + "\\CLSID", clsid);
        }
    }
    if (error == ERROR_SUCCESS && info.versionIndependentProgId != nullptr) {
        const std::string independent = info.versionIndependentProgId;
        error = class_store::writeValue(independent, nullptr, info.description);
        if (error == ERROR_SUCCESS) {
            error = writeDefault(independent + "\\CLSID", clsid);
        }
        if (error == ERROR_SUCCESS && info.progId != nullptr) {
            error = writeDefault(independent + "\\CurVer", info.progId);
        }
    }
    if (error != ERROR_SUCCESS) {
        // The partly written class is removed again, including ProgID keys that already name it.
        // The error returned is the failed write's, not the cleanup's.
        unregisterOne(info);
    }
    return error;
}

HRESULT registerAll(std::span<const ClassInfo> classes, const char* serverKey, const char* path) noexcept
{
    // Only a path starting with '/' is accepted, so a relative path is refused before anything is
    // written.
    if (path == nullptr || path[0] != '/') {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    try {
        for (const ClassInfo& info : classes) {
            if (const LONG error = registerOne(info, serverKey, path); error != ERROR_SUCCESS) {
                hr = HRESULT_FROM_WIN32(error);
                break;
            }
        }
    } catch (...) {
        // Exceptions, such as a failed string allocation, are reported as E_OUTOFMEMORY.
        hr = E_OUTOFMEMORY;
    }
    // Runs on failure too, because the writes and their removal may already have changed the
    // store.
    classRegistrationChanged();
    return hr;
}

} // namespace

HRESULT registerInprocClasses(std::span<const ClassInfo> classes, const char* modulePath) noexcept
{
    return registerAll(classes, "InprocServer32", modulePath);
}

HRESULT registerLocalServerClasses(std::span<const ClassInfo> classes, const char* programPath) noexcept
{
    return registerAll(classes, "LocalServer32", programPath);
}

HRESULT registerImplementedCategory(REFCLSID clsid, REFGUID catid) noexcept
{
    try {
        // The key is written with no value; its presence alone is the mark that
        // classImplementsCategory looks for.
        const LONG error = class_store::writeValue("CLSID\\" + formatGuid(clsid) + "\\Implemented Categories\\"
                + formatGuid(catid),
            nullptr, nullptr);
        return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

bool classImplementsCategory(REFCLSID clsid, REFGUID catid) noexcept
{
    try {
        HKEY key = nullptr;
        const std::string path = "CLSID\\" + formatGuid(clsid) + "\\Implemented Categories\\" + formatGuid(catid);
        // Opening the key is the only check made; no value is read.
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    } catch (...) {
        return false;
    }
}

HRESULT unregisterClasses(std::span<const ClassInfo> classes) noexcept
{
    HRESULT hr = S_OK;
    try {
        for (const ClassInfo& info : classes) {
            // Removal goes on past a failing class so that the rest are still removed; only the
            // first error is kept.
            if (const LONG error = unregisterOne(info); error != ERROR_SUCCESS && SUCCEEDED(hr)) {
                hr = HRESULT_FROM_WIN32(error);
            }
        }
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    classRegistrationChanged();
    return hr;
}

} // namespace vemo::com
