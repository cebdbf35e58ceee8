// The module "tarrow": the phone-model classes whose descriptions are
// complete, handed out by class id and registered.
#include "com/class_factory.h"
#include "models/framework/model_factory.h"
#include "models/tarrow/tarrow_classes.h"

VEMO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return vemo::models::getModelClassObject(vemo::models::tarrowClasses(), clsid, iid, out);
}

VEMO_COM_EXPORT HRESULT DllCanUnloadNow()
{
    return vemo::com::currentModule().canUnloadNow();
}

VEMO_COM_EXPORT HRESULT DllRegisterServer()
{
    return vemo::models::registerModelClasses(vemo::models::tarrowClasses(), vemo::com::currentModulePath());
}

VEMO_COM_EXPORT HRESULT DllUnregisterServer()
{
    return vemo::models::unregisterModelClasses(vemo::models::tarrowClasses());
}
