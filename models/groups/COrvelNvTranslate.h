// The translation object the models create once each and hand to every
// group call. The stand-in groups do not call it; it carries no state.
// Not aggregatable. Thread-safe (it has nothing to guard).
#pragma once

#include "com/object.h"
#include "com/registration.h"
#include "interfaces/orvel_tarrow.h"
#include "models/groups/group_controls.h"

namespace vemo::models::groups {

class COrvelNvTranslate : public com::ComObjectRoot, public IOrvelNvTranslate {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelNvTranslate>>;
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelNvTranslate, "Vemo.OrvelNvTranslate.1",
        "Vemo.OrvelNvTranslate", "OrvelNvTranslate Class", "Free"};

    // Its creation goes to the call log as kind 0.
    HRESULT FinalConstruct()
    {
        logCall(0, "create translator");
        return S_OK;
    }
};

} // namespace vemo::models::groups
