/*
 * The constructor arms the guard only when the phone offers IOrvelPhone2 and its two switch bytes
 * can be read; the destructor writes the kept bytes back only for an armed guard.
 */
#include "component/dip_switch_guard.h"

namespace vemo::component {

DipSwitchGuard::DipSwitchGuard(IOrvelPhone* phone)
{
    if (phone == nullptr || FAILED(phone->QueryInterface(IID_IOrvelPhone2, phone_.ReleaseAndGetVoidAddressOf()))
        || !phone_) {
        return;
    }
    if (FAILED(phone_->GetDipSwitches(kept_))) {
        return;
    }
    // Armed before the write and whatever it returns, so the kept bytes are written back even if
    // setting the bit failed; kept {0x12, 0x40} becomes {0x12, 0x41}.
    active_ = true;
    CHAR changed[2] = {kept_[0], static_cast<CHAR>(kept_[1] | 1)};
    phone_->SetDipSwitches(changed);
}

DipSwitchGuard::~DipSwitchGuard()
{
    if (active_) {
        phone_->SetDipSwitches(kept_);
    }
}

} // namespace vemo::component
