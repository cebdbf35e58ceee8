// The one poll for a phone that comes back after a reset: a look at the
// phone's mode once a period until the caller's test accepts it, an abort
// or the limit. Each caller keeps its own period wait, limit, test and way
// of failing. Runs on the calling (operation) thread.
#pragma once

#include <chrono>

#include "interfaces/orvel_phone.h"
#include "platform/waitable.h"

namespace vemo::download {

enum class PhoneBack { back, aborted, timedOut };

// Each look waits a period (`pause`), stops on an abort before it calls the
// phone, reads the mode (no phone or a failed read counts as modeNone) and
// asks `back` about it. The answer comes before the limit: a phone that
// answers in the look that ends past the limit is back; only a look that is
// not back and ends past the limit times the wait out.
template <class Clock = std::chrono::steady_clock, class Pause, class Aborted, class Back>
PhoneBack pollPhoneMode(IOrvelPhone* phone, platform::Milliseconds limit, Pause&& pause, Aborted&& aborted, Back&& back)
{
    const auto start = Clock::now();
    for (;;) {
        pause();
        if (aborted()) {
            return PhoneBack::aborted;
        }
        enPhoneMode mode = modeNone;
        if (phone == nullptr || FAILED(phone->get_PhoneMode(&mode))) {
            mode = modeNone;
        }
        if (back(mode)) {
            return PhoneBack::back;
        }
        if (Clock::now() - start > limit) {
            return PhoneBack::timedOut;
        }
    }
}

} // namespace vemo::download
