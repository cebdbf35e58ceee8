// The translation object the models create once each and hand to every
// group call. The stand-in groups do not call it; it carries no state.
// Not aggregatable. Thread-safe (it has nothing to guard).
#pragma once

#include "com/object.h"
#include "com/registration.h"
#include "interfaces/orvel_tarrow.h"

namespace vemo::models::groups {

class COrvelNvTranslate : public com::ComObjectRoot, public IOrvelNvTranslate {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelNvTranslate>>;
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelNvTranslate, "Vemo.OrvelNvTranslate.1",
        "Vemo.OrvelNvTranslate", "OrvelNvTranslate Class", "Free"};
};

} // namespace vemo::models::groups
