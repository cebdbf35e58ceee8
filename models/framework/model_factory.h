// The class objects and registration of the model classes a module serves:
// one class object per class description (every object it makes runs that
// description), created alone or inside an aggregate, and the registry
// entries of each class (ProgIDs, CurVer, InprocServer32 "Free", TypeLib).
// Thread-safe; the class objects live as long as the module.
#pragma once

#include <span>
#include <string>

#include "com/unknown.h"
#include "models/framework/model_class.h"

namespace vemo::models {

// What a class's registration names, derived from its name: the ProgID
// "Tarrow.<name>.1", the version-independent ProgID "Tarrow.<name>" and the
// description "<name> Class" (every class of the library follows the rule).
struct ClassStrings {
    std::string progId;
    std::string versionIndependentProgId;
    std::string description;
};
ClassStrings registrationStrings(const ModelClass& model);

// The class object of the class in `classes` whose class id is `clsid`;
// CLASS_E_CLASSNOTAVAILABLE for any other.
HRESULT getModelClassObject(std::span<const ModelClass* const> classes, REFCLSID clsid, REFIID iid, void** out);
HRESULT registerModelClasses(std::span<const ModelClass* const> classes, const char* modulePath);
HRESULT unregisterModelClasses(std::span<const ModelClass* const> classes);

} // namespace vemo::models
