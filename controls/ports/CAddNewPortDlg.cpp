/*
 * Models the add-port dialog. It shows a list of serial ports found from the USB inventory source
 * and the device map under deviceMapRoot_, a filter checkbox, and edits for the port name and its
 * label. Fill rebuilds the list rows and names_ in step, so a row index given to SelectItem
 * indexes names_. On OK, clicked keeps the upper-cased name and the label; on Cancel it clears
 * both; in each case it ends the dialog with the button's id.
 */
#include "controls/ports/CAddNewPortDlg.h"

#include <algorithm>

#include "controls/ports/PortDialogs.h"
#include "platform/ascii_case.h"

namespace vemo::controls::ports {

CAddNewPortDlg::CAddNewPortDlg(CUsbPortMap::Source inventory, HKEY deviceMapRoot)
    : DialogModel("Add New Port",
        {{Ports, {ui::Control::Kind::List, "", true, false, {}, {"Port"}}},
            {OnlySerialAndDiagnostic,
                {ui::Control::Kind::Button, "Show Serial and USB/ZR Diagnostic ports only", true, true}},
            {PortName, {ui::Control::Kind::Edit, "", true, false, {}, {}, "Port:"}},
            {Label, {ui::Control::Kind::Edit, "", true, false, {}, {}, "Port Label:"}},
            {Prompt, {ui::Control::Kind::Group, "Please enter port to be monitored by the Vemo Server"}},
            {BaudNote, {ui::Control::Kind::Text, "Note: The baud rate for the port will be set to 38400 bps"}},
            {IDOK, {ui::Control::Kind::Button, "&OK"}}, {IDCANCEL, {ui::Control::Kind::Button, "&Cancel"}}})
    , inventory_(std::move(inventory))
    , deviceMapRoot_(deviceMapRoot)
{
    // The list and its filter; the two edits framed by the prompt; the note.
    ui::DialogLayout layout;
    // The groups appear in this order: list and filter, framed edits, note, buttons.
    layout.groups.push_back({"", {Ports, OnlySerialAndDiagnostic}});
    ui::DialogLayout::Group edits;
    edits.ids = {PortName, Label};
    edits.frame = Prompt;
    layout.groups.push_back(edits);
    layout.groups.push_back({"", {BaudNote}});
    layout.groups.push_back({"", {IDOK, IDCANCEL}});
    setLayout(std::move(layout));
}

void CAddNewPortDlg::Fill(bool onlySerialAndDiagnostic)
{
    // The USB map is built first because the serial enumeration takes it, together with
    // configured_.
    CUsbPortMap usb;
    usb.Enumerate(inventory_);
    CSerialPortMap serial;
    serial.Enumerate(usb, configured_, deviceMapRoot_);
    names_.clear();
    std::vector<std::vector<std::string>> items;
    for (const auto& [name, entry] : serial.ports()) {
        // A filtered-out port gets neither a row nor a name, which keeps names_ aligned with the
        // rows.
        if (onlySerialAndDiagnostic && !ShownWhenFiltered(entry.kind)) {
            continue;
        }
        // The row reads "name - kind", cut to kItemLimit.
        items.push_back({ui::cutText(name + " - " + PortKindText(entry.kind), kItemLimit)});
        names_.push_back(name);
    }
    setRows(Ports, std::move(items));
}

void CAddNewPortDlg::SelectItem(int index)
{
    // Ignores any out-of-range index, including -1.
    if (index < 0 || index >= static_cast<int>(names_.size())) {
        return;
    }
    // The label starts out as the port name.
    setText(PortName, names_[index]);
    setText(Label, names_[index]);
}

void CAddNewPortDlg::clicked(int id)
{
    switch (id) {
    case OnlySerialAndDiagnostic:
        // Flips the check first, then refills the list with the new state.
        setChecked(OnlySerialAndDiagnostic, !control(OnlySerialAndDiagnostic).checked);
        Fill(control(OnlySerialAndDiagnostic).checked);
        break;
    case IDOK:
        // Only the name is upper-cased; the label is kept as typed.
        portName_ = platform::upperAscii(control(PortName).text);
        label_ = control(Label).text;
        end(IDOK);
        break;
    case IDCANCEL:
        portName_.clear();
        label_.clear();
        end(IDCANCEL);
        break;
    default: break;
    }
}

} // namespace vemo::controls::ports
