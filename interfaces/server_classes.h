// The class ids of the phone server's own objects: OrvelServer, the class
// clients activate, and the internal singletons it creates. Written here
// beside the generated headers (which hold the coclass ids of the component
// libraries) because the server's IDL declares no library of coclasses;
// client programs and the server share these. Constant data.
#pragma once

#include "com/guid.h"

inline constexpr CLSID CLSID_OrvelServer = vemo::com::makeGuid("73E70492-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelResources = vemo::com::makeGuid("73E70493-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelServerFactory = vemo::com::makeGuid("73E70495-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelClient = vemo::com::makeGuid("73E70496-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelPortConfig = vemo::com::makeGuid("73E70499-EED3-11D3-A096-00805F9B0C38");
