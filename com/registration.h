// Class registration in the settings store, as DllRegisterServer,
// DllUnregisterServer and a local server's "RegServer" write it under
// HKEY_CLASSES_ROOT:
//
//   CLSID\{clsid}                          = description
//   CLSID\{clsid}\ProgID                   = "Maker.Class.1"
//   CLSID\{clsid}\VersionIndependentProgID = "Maker.Class"
//   CLSID\{clsid}\InprocServer32           = module path, ThreadingModel = "Free"
//     (or LocalServer32 = program path)
//   Maker.Class.1                          = description, \CLSID = {clsid}
//   Maker.Class                            = description, \CLSID = {clsid}, \CurVer = "Maker.Class.1"
//   CLSID\{clsid}\TypeLib                = "{libid}" (a class that names its type library)
//   CLSID\{clsid}\Implemented Categories\{catid}  (a class that names its category)
//
// Thread-safe; every call is a short run of store writes.
#pragma once

#include <span>

#include "com/guid.h"

namespace vemo::com {

struct ClassInfo {
    const CLSID* clsid;
    const char* progId; // "Maker.Class.1", or null
    const char* versionIndependentProgId; // "Maker.Class", or null
    const char* description; // default value of the keys
    const char* threadingModel; // "Free", "Apartment", "Both"; in-process servers only
    const char* typeLib = nullptr; // CLSID\{clsid}\TypeLib = "{libid}", or null
    bool replaceClassKey = false; // CLSID\{clsid} is removed whole before it is written
};

// Writes the keys of every class for the in-process server at `modulePath`
// (absolute). A class that fails is removed again; the first failure is
// returned and the classes after it are not written.
HRESULT registerInprocClasses(std::span<const ClassInfo> classes, const char* modulePath) noexcept;
// The same for classes served by the program at `programPath`.
HRESULT registerLocalServerClasses(std::span<const ClassInfo> classes, const char* programPath) noexcept;
// Removes those keys; ProgID keys go only while they still name the class.
// Keys already absent are no failure.
HRESULT unregisterClasses(std::span<const ClassInfo> classes) noexcept;

// Marks a registered class as implementing the category `catid` (a
// program that creates classes on a caller's request lets the mark decide
// which classes it may create).
HRESULT registerImplementedCategory(REFCLSID clsid, REFGUID catid) noexcept;
// Whether the machine's registration marks `clsid` with `catid`.
bool classImplementsCategory(REFCLSID clsid, REFGUID catid) noexcept;

} // namespace vemo::com
