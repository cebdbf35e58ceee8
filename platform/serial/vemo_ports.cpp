// vemo-ports: shows and keeps the port map ("COMn" -> device) by hand.
//   vemo-ports list               the map: class, description, USB identity
//   vemo-ports sync               bring the map in line with the ports present
//   vemo-ports watch              keep it current until interrupted
//   vemo-ports register PATH [N]  link a device to COMN (or the first free)
//   vemo-ports unregister PATH
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/command_line.h"
#include "platform/serial/port_inventory.h"
#include "platform/serial/port_map.h"
#include "platform/serial/port_watcher.h"

using namespace vemo::platform;

namespace {

// Why `path` cannot be a phone port ("" when it can): it must be the full
// path of a terminal device that the kernel drives as a serial line (its
// class in sysfs is tty) or a pseudo-terminal. /dev/tty, /dev/console and
// /dev/ptmx are aliases, not lines. The device is not opened: opening a
// serial line raises its modem lines.
std::string serialDeviceProblem(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        return path + " is not a full path (it must start with /)";
    }
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) {
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISCHR(info.st_mode)) {
        return path + " is not a character device";
    }
    const unsigned major = ::major(info.st_rdev);
    const unsigned minor = ::minor(info.st_rdev);
    constexpr unsigned kTtyAliasMajor = 5;
    constexpr unsigned kFirstPtyMajor = 136; // the kernel's Unix98 pseudo-terminal range
    constexpr unsigned kLastPtyMajor = 143;
    if (major >= kFirstPtyMajor && major <= kLastPtyMajor) {
        return "";
    }
    std::error_code error;
    const auto subsystem = std::filesystem::read_symlink("/sys/dev/char/" + std::to_string(major) + ":"
            + std::to_string(minor) + "/subsystem",
        error);
    if (error || subsystem.filename() != "tty" || major == kTtyAliasMajor) {
        return path + " is not a serial port (not a terminal line)";
    }
    return "";
}

int fail(const SystemError& error)
{
    std::fprintf(stderr, "vemo-ports: %s\n", error.message().c_str());
    return 1;
}

// One line a port: name, device, class, description, USB identity
// (vendor:product, interface, instance), how it is known.
int list()
{
    auto inventory = listPortInventory();
    if (!inventory) {
        return fail(inventory.error());
    }
    std::map<std::string, std::string> identities;
    if (auto discovered = enumerateSerialPorts()) {
        for (auto& port : *discovered) {
            identities[port.devicePath] = port.identity;
        }
    }
    for (const auto& port : *inventory) {
        std::printf("%-6s %s  %s  \"%s\"", port.name.c_str(), port.devicePath.c_str(), port.deviceClass.c_str(),
            port.description.c_str());
        if (port.usb) {
            std::printf("  usb %04x:%04x if %02x instance %s", port.usb->vendorId, port.usb->productId,
                static_cast<unsigned>(port.usb->interfaceNumber), port.usb->instance.c_str());
        }
        if (port.declared) {
            std::printf("  [declared]");
        } else if (const auto it = identities.find(port.devicePath); it != identities.end()) {
            std::printf("  (%s)", it->second.c_str());
        }
        // Only USB ports are mapped by discovery; anything else a user (or a
        // simulated phone) registered.
        std::printf("%s\n", port.usb ? "" : "  [not USB]");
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
    CLI::App app("Shows and keeps the port map, which gives each phone port a \"COMn\" name that the server's "
                 "Ports settings and client programs use. USB ports are named on their own when they appear; "
                 "other ports only when registered here.",
        "vemo-ports");
    app.require_subcommand(1);
    auto* listCommand = app.add_subcommand("list", "show the map: each port's class, description and USB identity");
    auto* syncCommand = app.add_subcommand("sync", "bring the map in line with the ports present, then list it");
    auto* watchCommand = app.add_subcommand("watch", "keep the map current as ports come and go, until interrupted");
    auto* registerCommand = app.add_subcommand("register", "link a device to COMN (without N: the first free number)");
    std::string path;
    int number = 0;
    registerCommand->add_option("PATH", path, "the device, e.g. /dev/ttyUSB0")
        ->required()
        ->check(checkedBy("", serialDeviceProblem));
    registerCommand->add_option("N", number, "the port number")
        ->check(CLI::Range(PortMap::kFirstPort, PortMap::kLastPort));
    auto* unregisterCommand = app.add_subcommand("unregister", "remove a device's link");
    unregisterCommand->add_option("PATH", path, "the device as the map holds it")->required();
    if (const auto exit = parseCommandLine(app, argc, argv)) {
        return *exit;
    }

    if (*listCommand) {
        return list();
    }
    if (*syncCommand) {
        const Status status = synchronisePortMap();
        return status ? list() : fail(status.error());
    }
    if (*watchCommand) {
        return watch();
    }
    if (*registerCommand) {
        auto registered = PortMap::registerDevice(path, number);
        if (!registered) {
            return fail(registered.error());
        }
        std::printf("%s\n", PortMap::portName(*registered).c_str());
        return 0;
    }
    auto ports = PortMap::list();
    if (!ports) {
        return fail(ports.error());
    }
    const auto mapped = std::find_if(ports->begin(), ports->end(),
        [&](const MappedPort& port) { return port.devicePath == path; });
    if (mapped == ports->end()) {
        std::fprintf(stderr, "vemo-ports: %s is not in the port map\n", path.c_str());
        return 1;
    }
    if (const Status status = PortMap::unregisterDevice(path); !status) {
        return fail(status.error());
    }
    std::printf("vemo-ports: %s is no longer %s\n", path.c_str(), mapped->name.c_str());
    return 0;
}
