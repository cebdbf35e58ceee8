// The phone list's property page "Phone List" (dialog 204): one check box
// per display switch of the phone lists and phone-server composites it is
// given (controls/server/switch_property_page.h). Activate keeps the boxes
// it filled before an object of neither kind. UI thread only.
#pragma once

#include <tuple>
#include <vector>

#include "com/registration.h"
#include "controls/server/switch_property_page.h"
#include "interfaces/orvel_uitools.h"

namespace vemo::controls::composite {

class CPhoneListProps : public SwitchPropertyPage<CPhoneListProps> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_PhoneListProps, "OrvelUITools.PhoneListProps.1",
        "OrvelUITools.PhoneListProps", "PhoneListProps Class", "Apartment"};

    static constexpr int kTemplate = 204;
    enum Box { Server = 201, PhoneType = 202, Esn = 203, Banner = 204, Port = 205, Number = 207 };

    static constexpr const char* kTitle = "Phone List";
    // Dialog 204's 271 by 105 dialog units in its font (6 by 13 pixels).
    static constexpr SIZE kPageSize{271 * 6 / 4, 105 * 13 / 8};
    static constexpr bool kKeepsFaceOnRefusal = true;
    // Both interfaces carry the six switches in the same slots.
    using Kinds = std::tuple<IOrvelPhoneList, IOrvelPhoneServerCtrl>;
    template <class I>
    static constexpr PageSwitch<I> kLoad[] = {
        {Banner, &I::get_ShowBannerLabel, &I::put_ShowBannerLabel},
        {PhoneType, &I::get_ShowPhoneTypeLabel, &I::put_ShowPhoneTypeLabel},
        {Esn, &I::get_ShowESNLabel, &I::put_ShowESNLabel},
        {Number, &I::get_ShowNumberLabel, &I::put_ShowNumberLabel},
        {Port, &I::get_ShowPortLabel, &I::put_ShowPortLabel},
        {Server, &I::get_ShowServerLabel, &I::put_ShowServerLabel},
    };
    // Writing order: the server switch before the port switch.
    template <class I>
    static constexpr PageSwitch<I> kApply[] = {kLoad<I>[0], kLoad<I>[1], kLoad<I>[2], kLoad<I>[3], kLoad<I>[5],
        kLoad<I>[4]};
    static std::vector<ui::ControlSpec> faceControls();
    static ui::DialogLayout faceLayout();
};

} // namespace vemo::controls::composite
