/*
 * Runs a thread that calls look_, waits up to the time it returns on three events (stop, the
 * Server key's change notification and the server's changed event), and then calls look_ again.
 * The constructor arms the key notification before the thread starts. The destructor sets stop,
 * ends the thread by resetting it and only then closes the key, so the key is not closed while the
 * thread might re-arm it.
 */
#include "server/shutdown_watch.h"

#include <array>
#include <utility>

#include "server/port_config_registry.h"
#include "server/server_trace.h"

namespace vemo::server {

namespace {
constexpr DWORD kWatchFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
}

ShutdownWatch::ShutdownWatch(Look look, platform::Event& changed)
    : look_(std::move(look))
    , changed_(changed)
{
    // Made with create true, so a missing Server key is created here.
    if (!armKey(true)) {
        TraceMessage("    the shutdown watch cannot follow the server's settings");
    }
    thread_ = std::make_unique<platform::Thread>("ShutdownWatch", [this] { return run(); });
}

ShutdownWatch::~ShutdownWatch()
{
    stop_.set();
    thread_.reset();
    closeKey();
}

bool ShutdownWatch::armKey(bool create)
{
    if (key_ == nullptr) {
        const LONG opened = create
            ? RegCreateKeyEx(HKEY_LOCAL_MACHINE, PortConfigRegistry::kServerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                KEY_READ | KEY_NOTIFY, nullptr, &key_, nullptr)
            : RegOpenKeyEx(HKEY_LOCAL_MACHINE, PortConfigRegistry::kServerKey, 0, KEY_READ | KEY_NOTIFY, &key_);
        if (opened != ERROR_SUCCESS) {
            key_ = nullptr;
            return false;
        }
    }
    // The notification is asynchronous and fires once per arming; it must be armed again after
    // each signal.
    if (RegNotifyChangeKeyValue(key_, FALSE, kWatchFilter, &keyChanged_, TRUE) != ERROR_SUCCESS) {
        // A failed arming closes the key, so the next armKey opens it anew.
        closeKey();
        return false;
    }
    return true;
}

void ShutdownWatch::closeKey()
{
    if (key_ != nullptr) {
        RegCloseKey(std::exchange(key_, nullptr));
    }
}

DWORD ShutdownWatch::run()
{
    platform::Milliseconds wait = look_();
    for (;;) {
        // The order fixes the indexes: 0 is stop, 1 is the key and 2 is changed.
        const std::array<platform::Waitable*, 3> objects{&stop_, &keyChanged_, &changed_};
        const auto result = platform::waitForAny(objects, wait);
        if (result.signaled() && result.index == 0) {
            return 0;
        }
        // Any outcome other than a timeout or a signal ends the thread with 2.
        if (result.status != platform::WaitStatus::Timeout && !result.signaled()) {
            return 2;
        }
        if (result.signaled() && result.index == 1) {
            // Armed again before the setting is read, so that no change
            // made meanwhile is missed. A key deleted under the watch is
            // opened again when it is back; while it is gone the setting
            // reads as on.
            if (!armKey(false)) {
                // The failed attempt closed the key, so the second attempt opens it again before
                // arming.
                armKey(false);
            }
        }
        // Reached after a timeout, a key change or the server's changed event, each of which leads
        // to a new look.
        wait = look_();
    }
}

} // namespace vemo::server
