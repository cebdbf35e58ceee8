/*
 * Turns the agent's port and phone records into the display texts of one port-list row, and orders
 * rows by the list's sort codes. The constructor takes the state text and picture from
 * portStateLook, then chooses the baud text from that look, the state and the USB flag;
 * phoneTextOf builds the phone column. ComparePortRows reads only the finished text and state
 * fields.
 */
#include "controls/ports/PortRow.h"

#include <cstdio>
#include <strings.h>
#include <utility>

#include "com/bstr.h"
#include "controls/lists/PhoneDescription.h"

namespace vemo::controls::ports {

namespace {

// 32-bit value of an ESN's decimal digits, as the phone column shows it.
unsigned long esnValue(BSTR esn)
{
    const std::string text(com::bstrView(esn));
    // Parsing stops at the first non-digit, so "2882400018" gives 2882400018, which phoneTextOf
    // prints as ABCDEF12. The mask keeps 32 bits where unsigned long is wider.
    return std::strtoul(text.c_str(), nullptr, 10) & 0xFFFFFFFFul;
}

std::string rateText(const stPortConfig& port)
{
    return std::to_string(port.PortRate);
}

std::string phoneTextOf(const stPhone& phone, bool found)
{
    const bool msp = phone.mspPresent != 0;
    // Without a phone record, the MSP flag alone decides the text.
    if (!found) {
        return msp ? "MSP" : "N/A";
    }
    // Download mode is checked before the type index, so such a phone shows neither its ESN nor
    // MSP.
    if (lists::inDownloadMode(phone.PhoneMode)) {
        return "Ts/Mendle-XXX (Download)";
    }
    if (phone.PhoneTypeIndex != 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%lX", esnValue(phone.Esn));
        return lists::phoneText(phone.PhoneTypeStr) + " (" + number + ")" + (msp ? " w/MSP" : "");
    }
    return msp ? "MSP" : "No Phone";
}

} // namespace

PortStateLook portStateLook(SHORT state)
{
    switch (state) {
    case portConfigStopped: return {"Not Available", false, kPictureStopped};
    case portConfigRunning: return {"Enabled", true, kPictureConnector};
    case portConfigPendingDisable: return {"Pending", true, kPicturePending};
    case portConfigDisabled: return {"Disabled", false, kPictureStopped};
    case portConfigWaitForPort: return {"Waiting", false, kPictureConnector};
    default: return {"Unknown", true, kPictureConnector};
    }
}

CPortRow::CPortRow(const stPortConfig& port, const stPhone& phone, bool phoneFound)
    : portId(port.PortId)
    , portName(lists::phoneText(port.PortName))
    , portLabel(lists::phoneText(port.PortLabel))
    , phoneText(phoneTextOf(phone, phoneFound))
    , portState(static_cast<SHORT>(port.PortState))
    , usb(port.IsUSBPort != 0)
{
    const PortStateLook look = portStateLook(portState);
    stateText = look.text;
    picture = look.picture;
    // Only these two states turn a USB port's rate into "USB". Any other state whose look shows
    // the rate, such as an unknown one, shows the number even for a USB port.
    const bool known = portState == portConfigRunning || portState == portConfigPendingDisable;
    if (!look.showsRate) {
        baudText = "N/A";
    } else if (known && usb) {
        baudText = "USB";
    } else {
        baudText = rateText(port);
    }
}

int ComparePortRows(const CPortRow& first, const CPortRow& second, int code)
{
    const CPortRow* a = &first;
    const CPortRow* b = &second;
    // Swapping the operands reverses the order, so -2 sorts by state descending.
    if (code < 0) {
        std::swap(a, b);
        code = -code;
    }
    switch (code) {
    case 1: return lists::comparePortNames(a->portName, b->portName);
    // Both SHORTs promote to int, so the difference cannot overflow.
    case 2: return a->portState - b->portState;
    case 3: return ::strcasecmp(a->labelOrName().c_str(), b->labelOrName().c_str());
    case 4: return ::strcasecmp(a->phoneText.c_str(), b->phoneText.c_str());
    case 5: return ::strcasecmp(a->baudText.c_str(), b->baudText.c_str());
    default: return 0;
    }
}

} // namespace vemo::controls::ports
