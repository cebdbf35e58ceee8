// The port list's property page "Port List Properties" (dialog 138): one
// check box per column switch of the port lists it is given
// (controls/server/switch_property_page.h); the State box is shown but
// stands for no switch. Activate makes no face when it refuses an object
// that is not a port list. UI thread only.
#pragma once

#include <tuple>
#include <vector>

#include "com/registration.h"
#include "controls/server/switch_property_page.h"
#include "interfaces/orvel_uitools.h"

namespace vemo::controls::ports {

class CPortListProps : public SwitchPropertyPage<CPortListProps> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_PortListProps, "OrvelUITools.PortListProps.1",
        "OrvelUITools.PortListProps", "PortListProps Class", "Apartment"};

    static constexpr int kTemplate = 138;
    enum Box { Port = 220, Label = 221, Baud = 222, Phone = 223, PortErrors = 224, State = 225 };

    static constexpr const char* kTitle = "Port List Properties";
    static constexpr SIZE kPageSize{180, 120};
    static constexpr bool kKeepsFaceOnRefusal = false;
    using Kinds = std::tuple<IOrvelPortList>;
    template <class I>
    static constexpr PageSwitch<I> kLoad[] = {
        {Port, &I::get_ShowPortNumberLabel, &I::put_ShowPortNumberLabel},
        {Label, &I::get_ShowPortLabel, &I::put_ShowPortLabel},
        {Baud, &I::get_ShowBaudLabel, &I::put_ShowBaudLabel},
        {Phone, &I::get_ShowPhoneLabel, &I::put_ShowPhoneLabel},
        {PortErrors, &I::get_ShowPortErrorLabel, &I::put_ShowPortErrorLabel},
    };
    // Written in the order they are read (no kApply).
    static std::vector<ui::ControlSpec> faceControls();
};

} // namespace vemo::controls::ports
