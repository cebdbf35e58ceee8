// The category that marks a class as a server component in the machine's
// class registration. A component module's DllRegisterServer writes it
// (every class built on CComponentBase names it), and the server creates
// on a client's request only classes that carry it.
#pragma once

#include "com/guid.h"

namespace vemo::component {

inline constexpr GUID CATID_OrvelServerComponent = com::makeGuid("E7527DC2-DCD4-471B-9DD3-B511DA299F31");

} // namespace vemo::component
