/*
 * Builds the Phone List page's face: a "Show Label:" text and six buttons, one per display switch,
 * laid out as one group.
 */
#include "controls/composite/CPhoneListProps.h"

namespace vemo::controls::composite {

std::vector<ui::ControlSpec> CPhoneListProps::faceControls()
{
    return {{0, {ui::Control::Kind::Text, "Show Label:"}},
        {Server, {ui::Control::Kind::Button, "&Server", true, false}},
        {PhoneType, {ui::Control::Kind::Button, "&Phone Type", true, false}},
        {Esn, {ui::Control::Kind::Button, "&ESN", true, false}},
        {Number, {ui::Control::Kind::Button, "&Number", true, false}},
        {Banner, {ui::Control::Kind::Button, "&Banner", true, false}},
        {Port, {ui::Control::Kind::Button, "Po&rt", true, false}}};
}

ui::DialogLayout CPhoneListProps::faceLayout()
{
    // A 271 by 105 dialog with a single group that orders the boxes Server, Phone Type, ESN,
    // Number, Banner, Port.
    return {271, 105, {{"Show Label:", {Server, PhoneType, Esn, Number, Banner, Port}, 0}}};
}

} // namespace vemo::controls::composite
