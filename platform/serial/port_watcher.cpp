/*
 * Keeps the port map in line with discovery. synchronisePortMap enumerates the ports present once
 * and hands them to PortMap::synchronise. PortWatcher::start routes each hot-plug event into
 * PortMap::portAdded or PortMap::portRemoved before the owner's listener sees it. Map failures in
 * the event path are logged, not returned.
 */
#include "platform/serial/port_watcher.h"

#include "platform/log.h"
#include "platform/serial/port_map.h"

namespace vemo::platform {

Status synchronisePortMap()
{
    auto ports = enumerateSerialPorts();
    if (!ports) {
        return ports.error();
    }
    return PortMap::synchronise(*ports);
}

Result<std::unique_ptr<PortWatcher>> PortWatcher::start(Listener listener)
{
    std::unique_ptr<PortWatcher> watcher(new PortWatcher);
    // The monitor starts first, so that no port plugged in during the
    // synchronisation is missed; applying an add twice does no harm.
    auto monitor = PortMonitor::start([listener = std::move(listener)](const PortEvent& event) {
        Status applied;
        if (event.change == PortChange::Added) {
            if (auto number = PortMap::portAdded(event.port); !number) {
                applied = number.error();
            }
        } else {
            applied = PortMap::portRemoved(event.port);
        }
        if (!applied) {
            VEMO_LOG_WARN("port map: %s", applied.error().message().c_str());
        }
        if (listener) {
            // The listener runs after the map change even when that change failed, so it can see
            // an event the map did not take.
            listener(event);
        }
    });
    if (!monitor) {
        return monitor.error();
    }
    watcher->monitor_ = std::move(monitor.value());
    if (auto status = synchronisePortMap(); !status) {
        return status.error();
    }
    return watcher;
}

} // namespace vemo::platform
