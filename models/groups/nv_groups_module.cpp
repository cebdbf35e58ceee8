// The module of the NV-group stand-ins and the translation object: the
// entry points that hand out their class objects and register every class
// id of the table.
#include "com/class_factory.h"
#include "models/groups/nv_group_factory.h"

VEMO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return vemo::models::groups::getGroupClassObject(clsid, iid, out);
}

VEMO_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return vemo::com::currentModule().canUnloadNow();
}

VEMO_COM_EXPORT HRESULT DllRegisterServer()
{
    const auto infos = vemo::models::groups::classInfos();
    return vemo::com::registerInprocClasses(infos, vemo::com::currentModulePath());
}

VEMO_COM_EXPORT HRESULT DllUnregisterServer()
{
    const auto infos = vemo::models::groups::classInfos();
    return vemo::com::unregisterClasses(infos);
}
