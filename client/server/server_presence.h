// Where the client library finds the phone server: whether the local server
// runs, and this machine's name as the server lists it; the server's class
// id (CLSID_OrvelServer) comes with it.
#pragma once

#include <string>

#include "interfaces/server_classes.h"

namespace vemo::client {

// Whether the local server runs now: the program registered for the class
// answers on its socket (the check the server itself makes). False when no
// program is registered.
bool localServerRuns();

// The computer name in lower case, at most 15 characters; empty when it
// cannot be read.
std::string localMachineName();

} // namespace vemo::client
