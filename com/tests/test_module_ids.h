// The classes of the test module.
#pragma once

#include "com/guid.h"

inline constexpr CLSID CLSID_TestWidget = vemo::com::makeGuid("6C1D7A10-2E45-4B8F-9D3A-5F0E1B2C3D4E");
inline constexpr CLSID CLSID_TestGadget = vemo::com::makeGuid("6C1D7A11-2E45-4B8F-9D3A-5F0E1B2C3D4E");
