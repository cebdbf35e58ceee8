// Where the client library finds the phone server: its class id, whether
// the local server runs, and this machine's name as the server lists it.
#pragma once

#include <string>

#include "com/guid.h"

namespace vemo::client {

// The server's class (a local server, one object for every client).
inline constexpr CLSID CLSID_OrvelServer = com::makeGuid("73E70492-EED3-11D3-A096-00805F9B0C38");

// Whether the local server runs now: the program registered for the class
// answers on its socket (the check the server itself makes). False when no
// program is registered.
bool localServerRuns();

// The computer name in lower case, at most 15 characters; empty when it
// cannot be read.
std::string localMachineName();

} // namespace vemo::client
