// What a client of the phone server says of a port on which the server has
// no phone: whether the port's device is gone, and why in the platform's
// words. Calls the server: on the COM worker thread.
#pragma once

#include <string>

#include "interfaces/orvel_shared.h"

namespace vemo::client {

// When the server's port `portId` waits for its device: "COM5: the device
// is gone (COM5 is not in the serial device map: No such file or
// directory)", the reason being the port map's or the file system's (a
// device the map still links, "/dev/pts/3: No such file or directory"), or
// "COM5: the VEMO Server waits for its device" while this machine's map
// still links an existing device (one the server cannot open, or a server
// of another machine). Empty otherwise: the port runs, is stopped or
// disabled, or the server cannot say.
std::string describeGoneDevice(IOrvelPortConfig* config, SHORT portId, const std::string& portName);

} // namespace vemo::client
