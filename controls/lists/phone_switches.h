// The phone list's six display switches as properties: the phone list's
// interface and the phone-server composite's carry them in the same slots,
// and both controls take the twelve members from here. A control derives
// from PhoneSwitches<Control, Base> in place of Base (the class that
// implements its interface) and names
//   HRESULT getSwitch(PhoneSwitch which, LONG* value) const;
//   HRESULT putSwitch(PhoneSwitch which, LONG value);
// Calls run on the caller's thread, as the interface's members do.
#pragma once

#include "com/hresult.h"

namespace vemo::controls::lists {

// The display switches, in the order of their properties: one type for both
// controls, so the composite hands its switches on to its phone list as
// they are.
enum PhoneSwitch { PhoneType, Esn, Banner, Port, Server, Number, SwitchCount };

template <class Control, class Base> class PhoneSwitches : public Base {
public:
    using Switch = PhoneSwitch;

    HRESULT get_ShowPhoneTypeLabel(LONG* value) override { return control().getSwitch(PhoneType, value); }
    HRESULT put_ShowPhoneTypeLabel(LONG value) override { return control().putSwitch(PhoneType, value); }
    HRESULT get_ShowESNLabel(LONG* value) override { return control().getSwitch(Esn, value); }
    HRESULT put_ShowESNLabel(LONG value) override { return control().putSwitch(Esn, value); }
    HRESULT get_ShowBannerLabel(LONG* value) override { return control().getSwitch(Banner, value); }
    HRESULT put_ShowBannerLabel(LONG value) override { return control().putSwitch(Banner, value); }
    HRESULT get_ShowPortLabel(LONG* value) override { return control().getSwitch(Port, value); }
    HRESULT put_ShowPortLabel(LONG value) override { return control().putSwitch(Port, value); }
    HRESULT get_ShowServerLabel(LONG* value) override { return control().getSwitch(Server, value); }
    HRESULT put_ShowServerLabel(LONG value) override { return control().putSwitch(Server, value); }
    HRESULT get_ShowNumberLabel(LONG* value) override { return control().getSwitch(Number, value); }
    HRESULT put_ShowNumberLabel(LONG value) override { return control().putSwitch(Number, value); }

protected:
    using Base::Base;

private:
    Control& control() { return static_cast<Control&>(*this); }
};

} // namespace vemo::controls::lists
