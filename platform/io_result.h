// The outcome of a read, a write or a wait on a device or a socket of the
// platform layer. Plain value types.
#pragma once

#include <cstddef>

#include "platform/result.h"

namespace vemo::platform {

// DeviceLost means the other end has gone (a device unplugged, the far end
// of a pseudo-terminal or a socket closed): EIO, ENXIO, a hang-up or a read
// of 0 bytes. It does not come back; close the device or socket.
enum class IoStatus { Ok, Timeout, Cancelled, DeviceLost, Failed };

struct IoResult {
    IoStatus status = IoStatus::Ok;
    std::size_t count = 0; // bytes moved, also on a partial failure
    SystemError error; // set for DeviceLost and Failed

    bool ok() const { return status == IoStatus::Ok; }
};

} // namespace vemo::platform
