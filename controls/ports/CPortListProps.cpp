/*
 * Lists the face of the port list's property page: a caption under id 0 and six check buttons
 * keyed by the Box ids, five of which kLoad pairs with the list's switch properties.
 */
#include "controls/ports/CPortListProps.h"

namespace vemo::controls::ports {

std::vector<ui::ControlSpec> CPortListProps::faceControls()
{
    // The "&Port" and "&Port &Errors" texts both use P as their mnemonic.
    return {{0, {ui::Control::Kind::Text, "Show Label:"}}, {Port, {ui::Control::Kind::Button, "&Port", true, false}},
        {Label, {ui::Control::Kind::Button, "Port &Label", true, false}},
        {Baud, {ui::Control::Kind::Button, "&Baud", true, false}},
        {Phone, {ui::Control::Kind::Button, "Pho&ne", true, false}},
        {PortErrors, {ui::Control::Kind::Button, "&Port &Errors", true, false}},
        {State, {ui::Control::Kind::Button, "&State", true, false}}};
}

} // namespace vemo::controls::ports
