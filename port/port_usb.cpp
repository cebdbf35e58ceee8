// The USB monitor of a USB port: it notices the device going (the receive
// loop loses it: hang-up, end of file, I/O error) and coming back (the
// serial device map lists the port's name again, or the check timer finds
// it), takes the port down and brings it back up with new threads, without
// the server noticing. Runs on its own thread; PortClose stops it first.
#include <filesystem>

#include "component/CTraceLog.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/tick.h"
#include "platform/time_scale.h"
#include "port/COrvelSerialPort.h"

namespace vemo::port {

namespace {

using namespace std::chrono_literals;

constexpr DWORD kNotifyFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

} // namespace

bool COrvelSerialPort::portListed()
{
    std::string name;
    {
        com::ObjectLock guard(*this);
        name = portName_;
    }
    const auto path = platform::PortMap::devicePath(name);
    std::error_code error;
    return path.ok() && std::filesystem::exists(*path, error);
}

void COrvelSerialPort::usbMonitorThread()
{
    component::CTraceLog::ThreadScope scope(trace_, "USB");
    COMPONENT_TRACE("%s: USBMonitorThread starting...\n", component::timeStamp());
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, platform::PortMap::kDeviceMapKey, 0, KEY_READ | KEY_NOTIFY, &key)
        != ERROR_SUCCESS) {
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, platform::PortMap::kDeviceMapKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
            KEY_READ | KEY_NOTIFY, nullptr, &key, nullptr);
    }
    platform::Event changed(platform::Event::Reset::Auto);
    if (key == nullptr || RegNotifyChangeKeyValue(key, TRUE, kNotifyFilter, &changed, TRUE) != ERROR_SUCCESS) {
        if (key != nullptr) {
            RegCloseKey(key);
        }
        return;
    }
    // The check timer: armed when `checkArmed`, due at `checkAt`.
    bool checkArmed = false;
    auto checkAt = std::chrono::steady_clock::now();
    for (;;) {
        platform::Waitable* objects[] = {&usbExitEvent_, &changed, &deviceGone_};
        const auto wait = checkArmed ? std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    checkAt - std::chrono::steady_clock::now()),
                              std::chrono::milliseconds(0))
                                     : platform::kInfinite;
        const auto result = platform::waitForAny(objects, wait);
        if (result.status == platform::WaitStatus::Failed) {
            COMPONENT_TRACE("%s: USBMonitorThread error while waiting\n", component::timeStamp());
            break;
        }
        if (result.status == platform::WaitStatus::Signaled && result.index == 0) {
            COMPONENT_TRACE("%s: USBMonitorThread received exit event\n", component::timeStamp());
            break;
        }
        if (result.status == platform::WaitStatus::Signaled && result.index == 1) {
            COMPONENT_TRACE("%s: USBMonitorThread received registry change event\n", component::timeStamp());
            if (portListed()) {
                checkArmed = false;
                if (!takenDown_.load()) {
                    COMPONENT_TRACE("%s: USBMonitorThread error, registry change on open port\n",
                        component::timeStamp());
                } else {
                    COMPONENT_TRACE("%s: USBMonitorThread restarting port and threads\n", component::timeStamp());
                    bringUp();
                }
            } else {
                COMPONENT_TRACE("%s: USBMonitorThread port not in registry\n", component::timeStamp());
            }
            if (RegNotifyChangeKeyValue(key, TRUE, kNotifyFilter, &changed, TRUE) != ERROR_SUCCESS) {
                break;
            }
            continue;
        }
        if (result.status == platform::WaitStatus::Signaled && result.index == 2) {
            if (takenDown_.load()) {
                continue;
            }
            COMPONENT_TRACE("%s: USBMonitorThread received device removal event with event code %d\n",
                component::timeStamp(), 1);
            COMPONENT_TRACE("%s: USBMonitorThread closing port\n", component::timeStamp());
            takeDown();
            checkAt = std::chrono::steady_clock::now() + platform::scaled(20000ms);
            checkArmed = true;
            continue;
        }
        // The check timer.
        checkArmed = false;
        COMPONENT_TRACE("%s: USBMonitorThread check registry timer expired\n", component::timeStamp());
        if (!takenDown_.load()) {
            COMPONENT_TRACE("%s: USBMonitorThread timer discovered port already running\n", component::timeStamp());
        } else if (!portListed()) {
            COMPONENT_TRACE("%s: USBMonitorThread device not ready\n", component::timeStamp());
        } else {
            COMPONENT_TRACE("%s: USBMonitorThread timer found device registry entry, restarting port and threads\n",
                component::timeStamp());
            bringUp();
        }
    }
    COMPONENT_TRACE("%s: USBMonitorThread exiting\n", component::timeStamp());
    RegCloseKey(key);
}

void COrvelSerialPort::takeDown()
{
    pollingEnabled_ = false;
    {
        com::ObjectLock guard(*this);
        open_ = false;
        active_ = false;
    }
    takenDown_ = true;
    stopPollingThread();
    stopTransmitThread();
    // The descriptor closes only once the receive thread has ended.
    stopReceiveThread();
    {
        std::lock_guard device(deviceLock_);
        device_.close();
    }
    // Every thread that could report this going has stopped: a report left
    // over belongs to it, not to the device brought up next.
    deviceGone_.reset();
    failQueuedPackets(E_FAIL);
    clearInFlight();
    {
        com::ObjectLock guard(*this);
        appliedBaud_ = -1;
        status_ = phoneStatusNone;
        mode_ = modeNone;
        leftDiagnostic_ = false;
        appliedKind_ = 0;
        lastHeard_ = GetTickCount() - 100;
    }
    endDetectionRun(false);
    commandInProgress_ = false;
    detectionMethod_ = 0;
    BroadcastPacket({std::vector<std::uint8_t>(256, 0), eventPhoneControl, phoneStatusNone, -1, modeNone});
    // The phone is gone, and said so: nobody waits for it until it returns.
    markFirstDetection(true);
}

bool COrvelSerialPort::bringUp()
{
    bool reopened = false;
    {
        com::ObjectLock guard(*this);
        for (int attempt = 0; attempt < 10 && !reopened; ++attempt) {
            const auto path = platform::PortMap::devicePath(portName_);
            if (path.ok()) {
                std::lock_guard device(deviceLock_);
                reopened = static_cast<bool>(device_.open(*path));
            }
            if (!reopened && usbExitEvent_.wait(platform::scaled(500ms))) {
                break; // the close is under way
            }
        }
        if (reopened) {
            configureLine();
        }
        open_ = true;
        pollingEnabled_ = true;
    }
    takenDown_ = false;
    // The phone that came back is detected afresh before operations read
    // its mode.
    markFirstDetection(false);
    // The threads run even when the device did not come back: their
    // requests fail and detection reports no phone until the next return.
    startPortThreads();
    return reopened;
}

} // namespace vemo::port
