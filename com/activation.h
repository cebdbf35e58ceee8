// Finding and creating classes: ProgID and class-id lookups in the
// settings store (HKEY_CLASSES_ROOT), class objects registered by the
// running program, in-process servers loaded from their registered path
// (one load per module, kept until the module agrees to go), and the seam
// through which local-server and remote activation are reached. One
// activation state per process, shared by every module. Thread-safe.
#pragma once

#include <cstddef>

#include "com/guid.h"
#include "platform/win32_types.h"

struct IUnknown;

// Which machine to create a class on.
struct COSERVERINFO {
    DWORD dwReserved1;
    LPOLESTR pwszName; // null or empty: this machine
    void* pAuthInfo;
    DWORD dwReserved2;
};

// One interface asked for by CoCreateInstanceEx, and its answer.
struct MULTI_QI {
    const IID* pIID;
    IUnknown* pItf;
    HRESULT hr;
};

enum tagCOINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
};

enum tagREGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
};

// Every thread may use COM at once; these only count per thread (S_OK for
// the first call of a thread, S_FALSE after) so that paired calls balance.
HRESULT CoInitialize(void* pvReserved);
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
void CoUninitialize();

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, COSERVERINFO* pServerInfo,
    DWORD dwCount, MULTI_QI* pResults);

// Puts an object into its running state. No object of ours has a state
// apart from running, so it only checks its argument: E_INVALIDARG for
// none, else S_OK.
HRESULT OleRun(IUnknown* pUnknown);

// Makes a class object reachable by CoGetClassObject in this process (a
// local server registers its classes this way).
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, DWORD* lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
// A local server whose stop is decided takes no more activations from
// other processes: from now on they are answered CO_E_SERVER_STOPPING, and
// the activator waits for this process to end and starts the next server.
// The process's own requests still reach its class objects. For the rest
// of the process's life (nothing here resumes them).
HRESULT CoSuspendClassObjects();

// Unloads the in-process servers whose DllCanUnloadNow agrees and that
// have agreed for at least `dwUnloadDelay` ms (first asked at an earlier
// call; 0 unloads at once). CoFreeUnusedLibraries waits the usual ten
// minutes, on the time scale.
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

// ProgID "Maker.Class.1" -> class id; CO_E_CLASSSTRING when no class is
// registered under it.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// A braced class id, or else a ProgID.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// The ProgID registered for a class, as task memory the caller frees;
// REGDB_E_CLASSNOTREG when there is none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

namespace vemo::com {

// Creates the class registered under `progId`: REGDB_E_CLASSNOTREG when
// the ProgID is not registered.
HRESULT createInstanceByProgId(LPCOLESTR progId, IUnknown* outer, DWORD context, REFIID iid, void** out);

// The seam for classes served by another process or machine. The remote
// call layer installs one; without it such requests fail as a missing
// server would.
class OutOfProcessActivator {
public:
    // The class object of `clsid` from a local server (machine null) or
    // from the server on `machine`.
    virtual HRESULT getClassObject(REFCLSID clsid, DWORD context, const char* machine, REFIID iid, void** out) = 0;
    // Creates one object, by a local server (machine null) or on `machine`,
    // and answers every entry of `results` in one go.
    virtual HRESULT createInstance(REFCLSID clsid, DWORD context, const char* machine, DWORD count,
        MULTI_QI* results) = 0;
    // A class object was registered for other processes
    // (CoRegisterClassObject with CLSCTX_LOCAL_SERVER): they may now reach it.
    virtual void localServerClassRegistered(REFCLSID clsid) = 0;

protected:
    ~OutOfProcessActivator() = default;
};

// Installs (or with null removes) the process's activator; the caller keeps
// it alive until it removes it. Returns the one it replaces.
OutOfProcessActivator* setOutOfProcessActivator(OutOfProcessActivator* activator);

// The activator installed now, or null.
OutOfProcessActivator* outOfProcessActivator();

// The activator, loading the remote call layer (the shared object
// VEMO_COM_RPC_FILE beside this library) when none is installed yet; null
// when it cannot be loaded. Activation calls it when a request needs
// another process.
OutOfProcessActivator* remoteActivator();

// The class object that this process registered for `clsid` in a context
// that shares a bit with `context`, never anything else (the remote call
// layer answers other processes' activations with it).
// REGDB_E_CLASSNOTREG when there is none; CO_E_SERVER_STOPPING once the
// class objects are suspended.
HRESULT getRegisteredClassObject(REFCLSID clsid, DWORD context, REFIID iid, void** out);

// Answers the entries of `results` for a newly made `object` (the first
// entry's interface, in which `created` made it) or for the failure
// `created`: S_OK, CO_S_NOTALLINTERFACES, or `created`.
HRESULT answerInterfaces(HRESULT created, IUnknown* object, DWORD count, MULTI_QI* results);

// Forgets cached class and ProgID lookups at once. Registration in this
// process calls it; changes made by other processes reach the caches
// through the store's change notification.
void classRegistrationChanged();

// How many in-process server modules are loaded now (for tests and
// diagnostics).
std::size_t loadedServerCount();

} // namespace vemo::com
