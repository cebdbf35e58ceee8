/*
 * Implements the three port dialogs. Each constructor builds its control table from the values it
 * is given. On IDOK, clicked copies the edited value into a member and then ends. On IDCANCEL it
 * ends at once, so the member keeps the value from the constructor. The port list reads portId,
 * label, value or option after the modal run returns.
 */
#include "controls/ports/PortDialogs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vemo::controls::ports {

namespace {

std::vector<ui::ControlSpec> propertiesTable(const CPortRow* row)
{
    using D = CPortPropertiesDlg;
    // The label is the one value the user edits.
    ui::ControlSpec label = ui::boldValue(D::Label, "Port Label:", row != nullptr ? row->portLabel : "");
    // Only the label is switched to an edit. The other values stay as boldValue makes them.
    label.control.kind = ui::Control::Kind::Edit;
    return {
        ui::boldValue(D::PortName, "Port:", row != nullptr ? row->portName : "Unavailable"),
        std::move(label),
        ui::boldValue(D::Phone, "Connected Phone:", row != nullptr ? row->phoneText : ""),
        ui::boldValue(D::State, "Port State:", row != nullptr ? row->stateText : ""),
        ui::boldValue(D::Baud, "Baud Rate:", row != nullptr ? row->baudText : ""),
        {IDOK, {ui::Control::Kind::Button, "OK"}},
        {IDCANCEL, {ui::Control::Kind::Button, "Cancel"}},
    };
}

std::string tracePrompt(const std::string& portName)
{
    std::string text = "Please specify the new Port Tracing value for the port " + portName
        + ".  Note: Set to 0 to turn off port tracing.";
    // The whole sentence, port name included, is cut to 255 by ui::cutText, so a long name can
    // lose its tail and the note.
    return ui::cutText(text, 255);
}

} // namespace

CPortPropertiesDlg::CPortPropertiesDlg(const CPortRow* row)
    : DialogModel("Port Properties", propertiesTable(row))
    , portId_(row != nullptr ? row->portId : 0)
{
    // The port on top, its values under "Information", the buttons under
    // them; wide enough for a value on one line.
    setLayout({200, 130, {{"", {PortName}}, {"Information", {Label, Phone, State, Baud}}, {"", {IDOK, IDCANCEL}}}});
}

void CPortPropertiesDlg::clicked(int id)
{
    if (id == IDOK) {
        // Example: a 200-byte label comes back as its first 127 bytes at most, cut by cutText at
        // kLabelLimit.
        label_ = ui::cutText(control(Label).text, kLabelLimit);
        end(IDOK);
    } else if (id == IDCANCEL) {
        end(IDCANCEL);
    }
}

CPortTraceDlg::CPortTraceDlg(const std::string& portName, LONG value)
    : DialogModel("Port Trace",
        {{Prompt, {ui::Control::Kind::Text, tracePrompt(portName)}},
            {Value, {ui::Control::Kind::Edit, std::to_string(value), true, false, {}, {}, "Trace Value:"}},
            {IDOK, {ui::Control::Kind::Button, "OK"}}, {IDCANCEL, {ui::Control::Kind::Button, "Cancel"}}})
    , value_(value)
{
}

LONG CPortTraceDlg::ParseTraceValue(const std::string& text)
{
    // strtol's reading, then the conversion to the 32-bit long the dialog
    // stores: a value beyond it keeps strtol's clamp at the 32-bit ends.
    const long value = std::strtol(ui::cutText(text, 255).c_str(), nullptr, 10);
    // With a 64-bit long, "3000000000" reads as 3000000000 and gives 2147483647. "12abc" gives 12
    // and "abc" gives 0. Where long is 32 bits, these checks never hold.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<LONG>(value);
}

void CPortTraceDlg::clicked(int id)
{
    if (id == IDOK) {
        value_ = ParseTraceValue(control(Value).text);
        end(IDOK);
    } else if (id == IDCANCEL) {
        end(IDCANCEL);
    }
}

CPortShutdownDlg::CPortShutdownDlg(portShutdown option)
    : DialogModel("Port Shutdown Options",
        {{0, {ui::Control::Kind::Text, "Action to take when Vemo shuts down"}},
            {DataMode, {ui::Control::Kind::Button, "Attempt to restore data services mode."}},
            {Release, {ui::Control::Kind::Button, "Send release port command."}},
            {Nothing, {ui::Control::Kind::Button, "Do nothing."}}, {IDOK, {ui::Control::Kind::Button, "OK"}},
            {IDCANCEL, {ui::Control::Kind::Button, "Cancel"}}})
    , option_(option)
{
    // Any other option leaves all three unchecked. OK then falls through to portShutdownNothing.
    switch (option) {
    case portShutdownDataMode: setChecked(DataMode, true); break;
    case portShutdownRelease: setChecked(Release, true); break;
    case portShutdownNothing: setChecked(Nothing, true); break;
    default: break;
    }
}

void CPortShutdownDlg::clicked(int id)
{
    // The three are a group of radio buttons: a click checks one only.
    if (id == DataMode || id == Release || id == Nothing) {
        for (const int radio : {DataMode, Release, Nothing}) {
            setChecked(radio, radio == id);
        }
    } else if (id == IDOK) {
        // DataMode is tested first, then Release. With neither checked, the result is Nothing.
        option_ = control(DataMode).checked ? portShutdownDataMode
            : control(Release).checked      ? portShutdownRelease
                                            : portShutdownNothing;
        end(IDOK);
    } else if (id == IDCANCEL) {
        end(IDCANCEL);
    }
}

} // namespace vemo::controls::ports
