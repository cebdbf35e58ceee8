// The class ids of the server's own objects.
#pragma once

#include "com/guid.h"

namespace vemo::server {

inline constexpr CLSID CLSID_OrvelServer = com::makeGuid("73E70492-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelResources = com::makeGuid("73E70493-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelServerFactory = com::makeGuid("73E70495-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelClient = com::makeGuid("73E70496-EED3-11D3-A096-00805F9B0C38");
inline constexpr CLSID CLSID_OrvelPortConfig = com::makeGuid("73E70499-EED3-11D3-A096-00805F9B0C38");

// The version the server's objects report.
inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 7;
inline constexpr int kVersionBuild = 231;

} // namespace vemo::server
