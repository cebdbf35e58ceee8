// vemo-ports: shows and keeps the port map ("COMn" -> device) by hand.
//   vemo-ports list               the map, with the USB identity of each port
//   vemo-ports sync               bring the map in line with the ports present
//   vemo-ports watch              keep it current until interrupted
//   vemo-ports register PATH [N]  link a device to COMN (or the first free)
//   vemo-ports unregister PATH
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/serial/port_map.h"
#include "platform/serial/port_watcher.h"

using namespace vemo::platform;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: vemo-ports list | sync | watch | register PATH [N] | unregister PATH\n");
    return 2;
}

int fail(const SystemError& error)
{
    std::fprintf(stderr, "vemo-ports: %s\n", error.message().c_str());
    return 1;
}

int list()
{
    auto ports = PortMap::list();
    if (!ports) {
        return fail(ports.error());
    }
    std::map<std::string, DiscoveredPort> present;
    if (auto discovered = enumerateSerialPorts()) {
        for (auto& port : *discovered) {
            present[port.devicePath] = port;
        }
    }
    for (const auto& port : *ports) {
        std::printf("%-6s %s", port.name.c_str(), port.devicePath.c_str());
        bool isUsb = false;
        if (const auto it = present.find(port.devicePath); it != present.end()) {
            if (const auto& usb = it->second.usb) {
                isUsb = true;
                std::printf("  usb %s:%s if %s%s%s", usb->vendorId.c_str(), usb->productId.c_str(),
                            usb->interfaceNumber.c_str(), usb->serial.empty() ? "" : " serial ", usb->serial.c_str());
            }
            std::printf("  (%s)", it->second.identity.c_str());
        }
        // Only USB ports are mapped by discovery; anything else a user (or a
        // simulated phone) registered.
        std::printf("%s\n", isUsb ? "" : "  [not USB]");
    }
    return 0;
}

int watch()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the monitor's thread inherits the mask
    auto watcher = PortWatcher::start([](const PortEvent& event) {
        const auto number = PortMap::devicePath(event.port.devicePath);
        std::printf("%s %s (%s)\n", event.change == PortChange::Added ? "added" : "removed",
                    event.port.devicePath.c_str(), event.port.identity.c_str());
        std::fflush(stdout);
        (void)number;
    });
    if (!watcher) {
        return fail(watcher.error());
    }
    int signal = 0;
    sigwait(&signals, &signal);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    if (command == "list" && argc == 2) {
        return list();
    }
    if (command == "sync" && argc == 2) {
        const Status status = synchronisePortMap();
        return status ? list() : fail(status.error());
    }
    if (command == "watch" && argc == 2) {
        return watch();
    }
    if (command == "register" && (argc == 3 || argc == 4)) {
        const int requested = argc == 4 ? std::atoi(argv[3]) : 0;
        auto number = PortMap::registerDevice(argv[2], requested);
        if (!number) {
            return fail(number.error());
        }
        std::printf("%s\n", PortMap::portName(*number).c_str());
        return 0;
    }
    if (command == "unregister" && argc == 3) {
        const Status status = PortMap::unregisterDevice(argv[2]);
        return status ? 0 : fail(status.error());
    }
    return usage();
}
