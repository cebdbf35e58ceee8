#include "com/registration.h"

#include <cstring>
#include <string>

#include "com/activation.h"
#include "com/class_store.h"
#include "platform/registry/registry.h"

namespace vemo::com {
namespace {

// A key opened (or made) under HKEY_CLASSES_ROOT, closed with its owner.
class Key {
public:
    ~Key()
    {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    LONG create(const std::string& path)
    {
        return RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
            nullptr, &key_, nullptr);
    }
    LONG set(const char* name, const std::string& text)
    {
        return RegSetValueEx(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
            static_cast<DWORD>(text.size() + 1));
    }

private:
    HKEY key_ = nullptr;
};

LONG writeKey(const std::string& path, const char* description)
{
    Key key;
    LONG error = key.create(path);
    if (error == ERROR_SUCCESS && description != nullptr) {
        error = key.set(nullptr, description);
    }
    return error;
}

LONG writeDefault(const std::string& path, const std::string& text)
{
    Key key;
    LONG error = key.create(path);
    return error == ERROR_SUCCESS ? key.set(nullptr, text) : error;
}

bool validProgId(const char* progId)
{
    // A ProgID is one key name.
    return progId == nullptr || (progId[0] != '\0' && std::strchr(progId, '\\') == nullptr);
}

LONG deleteTree(const std::string& path)
{
    const LONG error = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

// Removes a ProgID key when it still names `clsid`.
LONG deleteProgId(const char* progId, const std::string& clsid)
{
    if (progId == nullptr || !validProgId(progId)) {
        return ERROR_SUCCESS;
    }
    const auto named = class_store::readDefault(std::string(progId) + "\\CLSID");
    if (!named || *named != clsid) {
        return ERROR_SUCCESS;
    }
    return deleteTree(progId);
}

LONG unregisterOne(const ClassInfo& info)
{
    const std::string clsid = formatGuid(*info.clsid);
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
    if (info.clsid == nullptr || !validProgId(info.progId) || !validProgId(info.versionIndependentProgId)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string clsid = formatGuid(*info.clsid);
    const std::string classKey = "CLSID\\" + clsid;
    LONG error = writeKey(classKey, info.description);
    if (error == ERROR_SUCCESS && info.progId != nullptr) {
        error = writeDefault(classKey + "\\ProgID", info.progId);
    }
    if (error == ERROR_SUCCESS && info.versionIndependentProgId != nullptr) {
        error = writeDefault(classKey + "\\VersionIndependentProgID", info.versionIndependentProgId);
    }
    if (error == ERROR_SUCCESS) {
        Key server;
        error = server.create(classKey + "\\" + serverKey);
        if (error == ERROR_SUCCESS) {
            error = server.set(nullptr, path);
        }
        if (error == ERROR_SUCCESS && std::strcmp(serverKey, "InprocServer32") == 0 && info.threadingModel != nullptr) {
            error = server.set("ThreadingModel", info.threadingModel);
        }
    }
    if (error == ERROR_SUCCESS && info.progId != nullptr) {
        error = writeKey(info.progId, info.description);
        if (error == ERROR_SUCCESS) {
            error = writeDefault(std::string(info.progId) + "\\CLSID", clsid);
        }
    }
    if (error == ERROR_SUCCESS && info.versionIndependentProgId != nullptr) {
        const std::string independent = info.versionIndependentProgId;
        error = writeKey(independent, info.description);
        if (error == ERROR_SUCCESS) {
            error = writeDefault(independent + "\\CLSID", clsid);
        }
        if (error == ERROR_SUCCESS && info.progId != nullptr) {
            error = writeDefault(independent + "\\CurVer", info.progId);
        }
    }
    if (error != ERROR_SUCCESS) {
        unregisterOne(info);
    }
    return error;
}

HRESULT registerAll(std::span<const ClassInfo> classes, const char* serverKey, const char* path) noexcept
{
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
        hr = E_OUTOFMEMORY;
    }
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

HRESULT unregisterClasses(std::span<const ClassInfo> classes) noexcept
{
    HRESULT hr = S_OK;
    try {
        for (const ClassInfo& info : classes) {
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
