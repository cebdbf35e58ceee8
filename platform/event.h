// An event object: manual-reset events stay signalled until reset and
// release every waiter; auto-reset events release exactly one waiter and
// reset themselves. Thread-safe.
#pragma once

#include "platform/waitable.h"

namespace vemo::platform {

class Event final : public Waitable {
public:
    enum class Reset { Manual, Auto };

    explicit Event(Reset reset, bool initiallySignaled = false);

    void set();
    void reset();
    bool isSet() const;

    bool wait(Milliseconds timeout = kInfinite) { return waitFor(*this, timeout).signaled(); }

private:
    bool isSignaledLocked() const override { return signaled_; }
    void acquireLocked() override;

    const Reset reset_;
    bool signaled_;
};

} // namespace vemo::platform
