// ShutdownWatch: the thread that looks again at an automatic stop left
// waiting. Once the last client has gone, the stop may wait for the "Auto
// Server Shutdown" setting to be on again, for an operation to end or for
// a client that has just been handed the server to register; the watch
// follows the Server key (its change notification reaches this process
// from any other, so whichever program puts the setting back) and wakes
// when the server says a wait has changed or at the time `look` names.
// Made and destroyed by COrvelServer's Start and Stop; `look` runs on the
// watch's thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/event.h"
#include "platform/registry/registry.h"
#include "platform/thread.h"

namespace vemo::server {

class ShutdownWatch {
public:
    // Looks at the stop again; returns how long the watch may wait at most
    // before the next look (kInfinite: until a change).
    using Look = std::function<platform::Milliseconds()>;

    // `changed` is set by the server when what the stop waits for changed
    // (a client handed the server); the watch looks again each time.
    ShutdownWatch(Look look, platform::Event& changed);
    // Ends the thread and waits for it.
    ~ShutdownWatch();
    ShutdownWatch(const ShutdownWatch&) = delete;
    ShutdownWatch& operator=(const ShutdownWatch&) = delete;

private:
    DWORD run();
    // Opens the Server key (made when missing if `create`) and arms its
    // notification; false when it cannot (the watch then follows only the
    // server's waits).
    bool armKey(bool create);
    void closeKey();

    Look look_;
    platform::Event& changed_;
    platform::Event stop_{platform::Event::Reset::Manual};
    platform::Event keyChanged_{platform::Event::Reset::Auto};
    HKEY key_ = nullptr;
    std::unique_ptr<platform::Thread> thread_;
};

} // namespace vemo::server
