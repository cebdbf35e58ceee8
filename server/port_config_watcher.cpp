// The waiting queue and the watch thread, which follows the port map and
// the server's settings.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/serial/port_map.h"
#include "platform/time_scale.h"
#include "platform/waitable.h"
#include "server/port_config.h"
#include "server/port_config_registry.h"
#include "server/server_trace.h"

namespace vemo::server {

void COrvelPortConfig::queueWaiting(SHORT portId)
{
    std::lock_guard guard(queueMutex_);
    if (std::find(waiting_.begin(), waiting_.end(), portId) == waiting_.end()) {
        waiting_.push_back(portId);
    }
}

void COrvelPortConfig::unqueue(SHORT portId)
{
    std::lock_guard guard(queueMutex_);
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), portId), waiting_.end());
}

std::deque<SHORT> COrvelPortConfig::waiting() const
{
    std::lock_guard guard(queueMutex_);
    return waiting_;
}

bool COrvelPortConfig::watcherRunning() const
{
    return watcherRunning_.load();
}

bool COrvelPortConfig::deviceListed(const std::string& name) const
{
    return deviceMap_.Contains(name);
}

// A running port whose device has left the port map (a phone unplugged)
// is stopped and waits for the device to come back.
void COrvelPortConfig::WaitForLostDevices()
{
    std::vector<SHORT> lost;
    {
        platform::CriticalSectionLock lock(tableLock_);
        for (const auto& [id, record] : records_) {
            if (record.state == portConfigRunning && !deviceMap_.Contains(record.name)) {
                lost.push_back(id);
            }
        }
    }
    for (const SHORT id : lost) {
        TraceMessage("    port %04li lost its device", static_cast<long>(id));
        StopPort(id);
        {
            platform::CriticalSectionLock lock(tableLock_);
            Record* record = find(id);
            if (record == nullptr || record->state != portConfigStopped) {
                continue;
            }
            record->state = portConfigWaitForPort;
        }
        event(serverEventUpdateListPortConfigs, id);
        queueWaiting(id);
    }
}

bool COrvelPortConfig::StartWaitingPorts()
{
    // The queue stays whole while its ports are tried: a port leaves it only
    // once it has started or no longer waits, so whoever looks at it in the
    // meantime sees every port that still waits.
    std::deque<SHORT> queue;
    {
        std::lock_guard guard(queueMutex_);
        queue = waiting_;
    }
    std::vector<SHORT> settled;
    bool retry = false;
    for (const SHORT id : queue) {
        const auto record = copyOf(id);
        if (!record || record->state != portConfigWaitForPort) {
            settled.push_back(id);
            continue;
        }
        if (!deviceMap_.Contains(record->name)) {
            continue;
        }
        // The device needs a moment after it appears; a stop ends the wait.
        if (stop_.wait(platform::scaled(options_.startDelay))) {
            stop_.set();
            break;
        }
        const auto now = copyOf(id);
        if (!now || now->state != portConfigWaitForPort) {
            settled.push_back(id);
            continue;
        }
        // A port that fails to start waits on: the next change of the
        // port map, or the watcher's next try, starts it.
        if (FAILED(StartPort(id))) {
            TraceMessage("    port %s waits on", now->name.c_str());
            retry = true;
        } else {
            settled.push_back(id);
        }
    }
    retryListed_.store(retry);
    std::lock_guard guard(queueMutex_);
    for (const SHORT id : settled) {
        // A port queued again meanwhile (its device lost at once) waits on.
        const auto record = copyOf(id);
        if (!record || record->state != portConfigWaitForPort) {
            waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), id), waiting_.end());
        }
    }
    return !waiting_.empty();
}

namespace {
constexpr DWORD kWatchFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
}

void COrvelPortConfig::closeWatchedKeys()
{
    for (HKEY* key : {&deviceKey_, &settingsKey_}) {
        if (*key != nullptr) {
            RegCloseKey(std::exchange(*key, nullptr));
        }
    }
}

void COrvelPortConfig::startWatcher()
{
    if (watcher_) {
        return;
    }
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, platform::PortMap::kDeviceMapKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
            KEY_READ | KEY_NOTIFY, nullptr, &deviceKey_, nullptr)
            != ERROR_SUCCESS
        || RegCreateKeyEx(HKEY_LOCAL_MACHINE, PortConfigRegistry::kServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
               KEY_READ | KEY_NOTIFY, nullptr, &settingsKey_, nullptr)
            != ERROR_SUCCESS
        || RegNotifyChangeKeyValue(deviceKey_, TRUE, kWatchFilter, &deviceChanged_, TRUE) != ERROR_SUCCESS
        || RegNotifyChangeKeyValue(settingsKey_, TRUE, kWatchFilter, &settingsChanged_, TRUE) != ERROR_SUCCESS) {
        TraceMessage("    the port watcher cannot follow the settings");
        closeWatchedKeys();
        return;
    }
    watcherRunning_.store(true);
    watcher_ = std::make_unique<platform::Thread>("PortWatch", [this] {
        const DWORD code = watch();
        watcherRunning_.store(false);
        closeWatchedKeys();
        return code;
    });
}

// Follows the port map and the server's settings until the stop.
DWORD COrvelPortConfig::watch()
{
    for (;;) {
        const std::array<platform::Waitable*, 4> objects{&stop_, &recheck_, &deviceChanged_, &settingsChanged_};
        const auto result = platform::waitForAny(objects,
            retryListed_.load() ? platform::scaled(options_.startDelay) : platform::kInfinite);
        if (result.status == platform::WaitStatus::Timeout) {
            StartWaitingPorts();
            continue;
        }
        if (!result.signaled()) {
            return 2;
        }
        switch (result.index) {
        case 0: return 0;
        case 1: StartWaitingPorts(); break;
        // The notification is armed again before the key is read: a change
        // made while this round reads and starts ports wakes the next round.
        case 2:
            if (RegNotifyChangeKeyValue(deviceKey_, TRUE, kWatchFilter, &deviceChanged_, TRUE) != ERROR_SUCCESS) {
                return 2;
            }
            deviceMap_.Read();
            WaitForLostDevices();
            StartWaitingPorts();
            break;
        default:
            if (RegNotifyChangeKeyValue(settingsKey_, TRUE, kWatchFilter, &settingsChanged_, TRUE) != ERROR_SUCCESS) {
                return 2;
            }
            LoadNewPorts();
            break;
        }
        if (stop_.isSet()) {
            return 0;
        }
    }
}

} // namespace vemo::server
