// The version the server's objects report (the class ids of the server's
// objects are in interfaces/server_classes.h, shared with its clients).
#pragma once

namespace vemo::server {

inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 7;
inline constexpr int kVersionBuild = 231;

} // namespace vemo::server
