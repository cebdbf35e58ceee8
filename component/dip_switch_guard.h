// The DIP-switch guard that the agents arm around a transfer that must not
// be disturbed by the phone's own switches: it sets bit 0 of the second
// byte for its lifetime and writes the kept bytes back at its end. Inert
// for a phone without IOrvelPhone2 or whose switches cannot be read; every
// failure is ignored. Lives on the thread that made it.
#pragma once

#include "com/com_ptr.h"
#include "interfaces/orvel_phone.h"

namespace vemo::component {

class DipSwitchGuard {
public:
    explicit DipSwitchGuard(IOrvelPhone* phone);
    ~DipSwitchGuard();
    DipSwitchGuard(const DipSwitchGuard&) = delete;
    DipSwitchGuard& operator=(const DipSwitchGuard&) = delete;

private:
    com::ComPtr<IOrvelPhone2> phone_;
    CHAR kept_[2] = {0, 0};
    bool active_ = false;
};

} // namespace vemo::component
