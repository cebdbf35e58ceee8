// The class objects of the NV-group stand-ins (one per class id of the
// table, each making groups of its row) and of the translation object, and
// the registration entries of them all. Thread-safe.
#pragma once

#include <vector>

#include "com/registration.h"
#include "com/unknown.h"

namespace vemo::models::groups {

HRESULT getGroupClassObject(REFCLSID clsid, REFIID iid, void** out);
std::vector<com::ClassInfo> classInfos();

} // namespace vemo::models::groups
