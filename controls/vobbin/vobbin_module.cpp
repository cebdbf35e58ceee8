// Vobbin: the module containers load the UI controls from by class id.
// Its classes are registered with the apartment threading model, marked as
// controls, and never with the server-component mark, so the phone server
// refuses to create them.
#include <string>

#include "com/class_factory.h"
#include "com/class_store.h"
#include "controls/composite/COrvelPhoneServerCtrl.h"
#include "controls/composite/COrvelPortViewCtrl.h"
#include "controls/composite/COrvelServerCombo.h"
#include "controls/composite/CPhoneListProps.h"
#include "controls/lists/COrvelClientList.h"
#include "controls/lists/COrvelObjectList.h"
#include "controls/lists/COrvelPhoneList.h"
#include "controls/ports/COrvelPortConfigCtrl.h"
#include "controls/ports/COrvelPortList.h"
#include "controls/ports/CPortListProps.h"
#include "controls/tools/CZRMobModelTools.h"
#include "controls/tools/CZRNvTools.h"

namespace {

using Classes = vemo::com::ClassTable<vemo::controls::lists::COrvelClientList, vemo::controls::lists::COrvelObjectList,
    vemo::controls::lists::COrvelPhoneList, vemo::controls::ports::COrvelPortList,
    vemo::controls::ports::COrvelPortConfigCtrl, vemo::controls::ports::CPortListProps,
    vemo::controls::tools::CZRNvTools, vemo::controls::tools::CZRMobModelTools,
    vemo::controls::composite::COrvelServerCombo, vemo::controls::composite::COrvelServerButton,
    vemo::controls::composite::COrvelPhoneServerCtrl, vemo::controls::composite::CPhoneListProps,
    vemo::controls::composite::COrvelPortViewCtrl>;

// The keys a container reads of a control beside its server (the tools
// objects are no controls and have none).
struct ControlKeys {
    const CLSID* clsid;
    int toolboxBitmap;
};
constexpr ControlKeys kControls[] = {
    {&CLSID_OrvelClientList, 143},
    {&CLSID_OrvelObjectList, 145},
    {&CLSID_OrvelPhoneList, 101},
    {&CLSID_OrvelPortList, 122},
    {&CLSID_OrvelPortConfigCtrl, 139},
    {&CLSID_OrvelServerCombo, 120},
    {&CLSID_OrvelServerButton, 116},
    {&CLSID_OrvelPhoneServerCtrl, 109},
    {&CLSID_OrvelPortViewCtrl, 150},
};

HRESULT writeControlKeys(const ControlKeys& control)
{
    namespace store = vemo::com::class_store;
    const std::string key = "CLSID\\" + vemo::com::formatGuid(*control.clsid);
    const std::string library = vemo::com::formatGuid(LIBID_OrvelUITools);
    const std::string bitmap = std::string(vemo::com::currentModulePath()) + ", "
        + std::to_string(control.toolboxBitmap);
    const std::pair<std::string, const char*> keys[] = {
        {key + "\\Programmable", nullptr},
        {key + "\\Control", nullptr},
        {key + "\\Insertable", nullptr},
        {key + "\\ToolboxBitmap32", bitmap.c_str()},
        {key + "\\MiscStatus", "0"},
        {key + "\\MiscStatus\\1", "131473"},
        {key + "\\TypeLib", library.c_str()},
        {key + "\\Version", "1.0"},
    };
    for (const auto& [path, value] : keys) {
        const LONG error = store::writeValue(path, nullptr, value);
        if (error != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(error);
        }
    }
    return S_OK;
}

} // namespace

VEMO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return Classes::getClassObject(clsid, iid, out);
}

VEMO_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return vemo::com::currentModule().canUnloadNow();
}

VEMO_COM_EXPORT HRESULT DllRegisterServer()
{
    HRESULT hr = Classes::registerServer();
    for (const auto& control : kControls) {
        if (SUCCEEDED(hr)) {
            hr = writeControlKeys(control);
        }
    }
    if (FAILED(hr)) {
        Classes::unregisterServer();
    }
    return hr;
}

VEMO_COM_EXPORT HRESULT DllUnregisterServer()
{
    return Classes::unregisterServer();
}
