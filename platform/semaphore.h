// A counting semaphore with a maximum count. A wait takes one unit; a
// release that would pass the maximum fails and changes nothing.
// Thread-safe.
#pragma once

#include <cstdint>

#include "platform/waitable.h"

namespace vemo::platform {

class Semaphore final : public Waitable {
public:
    Semaphore(std::int32_t initialCount, std::int32_t maximumCount);

    // Adds `count` units; false (and no change) when count is not positive
    // or the total would exceed the maximum. `previous` receives the count
    // before the release.
    bool release(std::int32_t count = 1, std::int32_t* previous = nullptr);
    bool acquire(Milliseconds timeout = kInfinite) { return waitFor(*this, timeout).signaled(); }
    std::int32_t count() const;

private:
    bool isSignaledLocked() const override { return count_ > 0; }
    void acquireLocked() override { --count_; }

    std::int32_t count_;
    const std::int32_t maximum_;
};

} // namespace vemo::platform
