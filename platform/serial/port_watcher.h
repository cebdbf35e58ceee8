// Keeps the port map current: synchronises it with the ports present when
// it starts, then applies every hot-plug add and remove, and passes each
// event on to the owner's listener once the map holds it. Owned by whoever
// needs a live map (the phone server); the listener runs on the monitor's
// thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/result.h"
#include "platform/serial/port_discovery.h"

namespace vemo::platform {

class PortWatcher {
public:
    using Listener = std::function<void(const PortEvent&)>;

    static Result<std::unique_ptr<PortWatcher>> start(Listener listener = {});
    ~PortWatcher() = default;

private:
    PortWatcher() = default;
    std::unique_ptr<PortMonitor> monitor_;
};

// Enumerates the ports present and synchronises the map with them once.
Status synchronisePortMap();

} // namespace vemo::platform
