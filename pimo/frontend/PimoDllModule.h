// CPimoDllModule: the module "PIMO_DLL", which drives the script engine on
// its own thread. Here it carries what start-up and exit need: whether the
// engine is open and the engine's last status code, which the application
// makes the exit code. The dialog module and the application read these
// fields directly (atomics: another thread reads them while this one
// may still write); they change only on this module's thread.
#pragma once

#include <atomic>

#include "pimo/engine/ModuleBaseNew.h"
#include "platform/win32_types.h"

namespace vemo::pimo {

class CPimoDllModule : public CModuleBaseNew {
public:
    static constexpr const char* kName = "PIMO_DLL";

    explicit CPimoDllModule(const std::string& name)
        : CModuleBaseNew(name)
    {
    }

    // The attached USB phones as byte triples (the port numbers of their
    // interfaces 0, 1 and 2): *size holds the capacity on entry and the
    // bytes written on return, *phoneCount the complete triples. False
    // (last error ERROR_CALL_NOT_IMPLEMENTED) when the ports cannot be
    // listed; true also with no phone.
    static bool ListUsbPhonePorts(BYTE* buffer, int* phoneCount, int* size);

    // The engine's current status code: 0 or a code of its error table.
    int LastStatusCode() const { return m_nLastStatusCode.load(); }

    std::atomic<bool> m_bEngineOpen{false};

protected:
    std::atomic<int> m_nLastStatusCode{0};
};

} // namespace vemo::pimo
