// The "Add New Port" dialog (142): the machine's COM ports that the server
// does not monitor yet, with their kinds (only plain serial and USB
// diagnostic ports while its box is checked), the port and label edits
// under the prompt and the note on the baud rate; OK gives the port name
// upper-cased and the label. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "controls/ports/CConfiguredPorts.h"
#include "controls/ports/PortEnumeration.h"
#include "ui/dialog_model.h"

namespace vemo::controls::ports {

class CAddNewPortDlg : public ui::DialogModel {
public:
    static constexpr int kTemplate = 142;
    static constexpr std::size_t kItemLimit = 49;
    // The prompt's frame and the note have no id in the template; the model
    // gives them ids of their own.
    enum Field {
        Ports = 260,
        OnlySerialAndDiagnostic = 264,
        PortName = 236,
        Label = 231,
        Prompt = -1,
        BaudNote = -2,
    };

    // `inventory` and `deviceMapRoot` are where the machine's ports are
    // read (the platform's inventory and the machine hive by default).
    explicit CAddNewPortDlg(CUsbPortMap::Source inventory = {}, HKEY deviceMapRoot = HKEY_LOCAL_MACHINE);

    // The configured ports, which the list leaves out; the caller loads it
    // before the dialog is shown.
    CConfiguredPorts& configuredPorts() { return configured_; }
    // Fills the list (the dialog's start; the box's click does it again).
    void Fill(bool onlySerialAndDiagnostic);
    // A list item was selected.
    void SelectItem(int index);
    void clicked(int id) override;
    void rowSelected(int id, int row) override
    {
        if (id == Ports) {
            SelectItem(row);
        }
    }

    const std::string& portName() const { return portName_; }
    const std::string& label() const { return label_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    CConfiguredPorts configured_;
    CUsbPortMap::Source inventory_;
    HKEY deviceMapRoot_;
    std::vector<std::string> names_; // the port behind each list item
    std::string portName_;
    std::string label_;
};

} // namespace vemo::controls::ports
