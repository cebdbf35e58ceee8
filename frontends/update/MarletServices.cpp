/*
 * Fills each empty member of the dialog's services with a default and leaves every member already
 * set, so the program or a test can replace any one of them beforehand. Helpers in the anonymous
 * namespace back four of the defaults: the USB phone scan, the exclusive hold of the device a
 * "COMn" number maps to, the search for the process holding that device, and the settings read of
 * the default service programming code. The default serveUntil copies serve as it stands at that
 * point, so a serve set by the caller must be in place before this call. choosePort gets a default
 * only when both prompts and timers are set.
 */
#include "frontends/update/MarletServices.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "frontends/common/CSerialConfigDlg.h"
#include "frontends/common/port_registration.h"
#include "frontends/common/port_scans.h"
#include "frontends/common/program_folder.h"
#include "platform/process.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"
#include "platform/serial/device_text.h"
#include "platform/serial/phone_ports.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial_device.h"
#include "platform/tick.h"

namespace vemo::marlet {
namespace {

// Ten tries with a 50 ms pause after each failed one: about 500 ms of pauses before the hold gives
// up.
constexpr int kHoldTries = 10;
constexpr DWORD kHoldPauseMs = 50;

// A failed scan gives nothing, which differs from a scan that succeeds and finds no phone (an
// empty list).
std::optional<std::vector<UsbPhonePorts>> scanUsbPhones()
{
    BYTE triples[128] = {};
    int count = 0;
    int size = sizeof triples;
    if (!ListUsbPhonePorts(triples, &count, &size)) {
        return std::nullopt;
    }
    std::vector<UsbPhonePorts> phones;
    for (int i = 0; i < count; ++i) {
        // The scan fills a flat buffer with three port bytes per phone, so with a count of 2 the
        // phones are bytes 0 to 2 and bytes 3 to 5.
        phones.push_back({triples[i * 3], triples[i * 3 + 1], triples[i * 3 + 2]});
    }
    return phones;
}

// The device the port map links to "COMn", taken exclusively (flock and the
// exclusive mode) with its line settings untouched.
ModemPortHold holdMappedPort(int port)
{
    const auto path = platform::PortMap::devicePath(port);
    // A port the map does not know gives null at once, without any tries.
    if (!path.ok()) {
        return nullptr;
    }
    auto device = std::make_shared<platform::SerialDevice>();
    for (int attempt = 0; attempt < kHoldTries; ++attempt) {
        if (device->hold(*path).ok()) {
            return device;
        }
        Sleep(kHoldPauseMs);
    }
    return nullptr;
}

std::string mappedPortHolder(int port)
{
    const auto path = platform::PortMap::devicePath(port);
    // An unmapped port and a device with no holder found both give an empty text.
    if (!path.ok()) {
        return {};
    }
    const auto holder = platform::findDeviceHolder(*path);
    if (!holder) {
        return {};
    }
    // The name is the process's own choice: shown as data, never as control.
    return "process " + std::to_string(holder->pid) + " (" + platform::boundedDeviceText(holder->name) + ")";
}

std::string machineSpc()
{
    platform::UniqueHKey key;
    // A missing key and a missing value both give an empty code.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    return platform::regGetString(key.get(), kDefaultSpcValue).value_or(std::string());
}

} // namespace

void fillDefaultMarletServices(MarletServices& services)
{
    if (!services.phone) {
        services.phone = makeSarnMarletPhone();
    }
    if (services.programFolder.empty()) {
        std::error_code error;
        // The error_code overload returns an empty path instead of throwing when the current
        // folder cannot be read.
        services.programFolder = std::filesystem::current_path(error);
    }
    if (!services.serve) {
        services.serve = [](int) {};
    }
    if (!services.runPhone) {
        services.runPhone = makeSarnMarletRunPhone();
    }
    if (!services.serveUntil) {
        // Captures serve by value, so a later change to services.serve does not reach this loop.
        services.serveUntil = [serve = services.serve](const std::function<bool()>& done) {
            while (!done()) {
                // done is checked only between passes, so the end can be noticed up to about 50 ms
                // late.
                serve(50);
            }
        };
    }
    if (!services.listUsbPhones) {
        services.listUsbPhones = scanUsbPhones;
    }
    if (!services.describeNoPhone) {
        services.describeNoPhone = DescribeNoKnownUsbPhone;
    }
    if (!services.notice) {
        services.notice = [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
    }
    if (!services.warning) {
        services.warning = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    }
    if (!services.registerPorts) {
        // Interface-1 ports carry no description here: each is registered.
        services.registerPorts = [](const std::vector<int>& ports) { RegisterPortsWithServer(ports, {}); };
    }
    if (!services.holdModemPort) {
        services.holdModemPort = holdMappedPort;
    }
    if (!services.modemPortHolder) {
        services.modemPortHolder = mappedPortHolder;
    }
    // Without prompts or timers the dialog cannot be built, so choosePort stays empty.
    if (!services.choosePort && services.prompts != nullptr && services.timers != nullptr) {
        services.choosePort = [prompts = services.prompts, timers = services.timers]() -> std::optional<int> {
            CSerialConfigDlg dialog(*prompts, *timers);
            if (dialog.DoModal() != CSerialConfigDlg::kOk) {
                return std::nullopt;
            }
            std::string text;
            return dialog.GetSelectedPort(text);
        };
    }
    if (!services.openDocument) {
        services.openDocument = openWithDesktop;
    }
    if (!services.startProgram) {
        services.startProgram = [](const std::filesystem::path& program) {
            // An empty path starts nothing, and the start's result is ignored.
            if (!program.empty()) {
                (void)platform::startDetachedProcess(program, {});
            }
        };
    }
    if (!services.useServerMode) {
        services.useServerMode = useServerMode;
    }
    if (!services.defaultSpc) {
        services.defaultSpc = machineSpc;
    }
    if (!services.serverRegistered) {
        services.serverRegistered = platform::phoneServerRegistered;
    }
}

} // namespace vemo::marlet
