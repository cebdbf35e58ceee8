// Runs a phone engine on a link: one thread reads what arrives, feeds the
// engine, and writes the engine's due writes, sleeping in the link's read
// until the next write is due. It ends when the link is lost or the phone
// unplugs. The engine must run on the real (steady) clock. Owned by the
// phone's host; stop() and the waits may be called from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "platform/event.h"
#include "platform/thread.h"
#include "sim/link.h"
#include "sim/phone_engine.h"

namespace vemo::sim {

class PhoneRunner {
public:
    // Starts the thread at once.
    PhoneRunner(PhoneEngine& engine, Link& link, std::string name = "phonesim");
    ~PhoneRunner();
    PhoneRunner(const PhoneRunner&) = delete;
    PhoneRunner& operator=(const PhoneRunner&) = delete;

    void stop();
    // The link went away or the phone unplugged itself.
    bool unplugged() const { return ended_.isSet() && !stopping_; }
    bool waitEnded(Milliseconds timeout) { return ended_.wait(timeout); }

private:
    DWORD run();

    PhoneEngine& engine_;
    Link& link_;
    std::atomic<bool> stopping_{false};
    platform::Event ended_{platform::Event::Reset::Manual};
    std::unique_ptr<platform::Thread> thread_;
};

} // namespace vemo::sim
