/*
 * Turns the server's port status into one line about a missing device: only a port that waits for
 * its device gets text, naming the platform's reason when one is found.
 */
#include "client/server/gone_device.h"

#include "client/core/device_presence.h"

namespace vemo::client {

std::string describeGoneDevice(IOrvelPortConfig* config, SHORT portId, const std::string& portName)
{
    enPortConfigStatus status = portConfigNone;
    // A null config, a failed status query and every other status all give the same empty string.
    if (config == nullptr || FAILED(config->get_status(portId, &status)) || status != portConfigWaitForPort) {
        return std::string();
    }
    const std::string reason = missingDeviceReason(portName);
    if (reason.empty()) {
        return portName + ": the VEMO Server waits for its device";
    }
    return portName + ": the device is gone (" + reason + ")";
}

} // namespace vemo::client
