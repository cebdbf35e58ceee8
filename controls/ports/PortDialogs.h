// The port list's three modal dialogs: "Port Properties" (107, the port's
// texts and its label edit), "Port Trace" (216, a port's trace value) and
// "Port Shutdown Options" (231, what the server does with the port when it
// shuts down). Each shows its own copy of what it edits; the port list
// reads the result after the dialog has ended. UI thread only.
#pragma once

#include <string>

#include "controls/ports/PortRow.h"
#include "ui/dialog_model.h"

namespace vemo::controls::ports {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CPortPropertiesDlg : public ui::DialogModel {
public:
    static constexpr int kTemplate = 107;
    static constexpr std::size_t kLabelLimit = 127;
    enum Field { Icon = 210, PortName = 203, Label = 211, Phone = 204, State = 506, Baud = 206 };

    // Shows a copy of `row`; without one the port reads "Unavailable".
    explicit CPortPropertiesDlg(const CPortRow* row);
    void clicked(int id) override;

    LONG portId() const { return portId_; }
    // The label edit's text at OK, cut to 127 bytes at a whole character.
    const std::string& label() const { return label_; }

private:
    LONG portId_ = 0;
    std::string label_;
};

class CPortTraceDlg : public ui::DialogModel {
public:
    static constexpr int kTemplate = 216;
    enum Field { Prompt = 251, Value = 253 };

    CPortTraceDlg(const std::string& portName, LONG value);
    void clicked(int id) override;
    LONG value() const { return value_; }

    // The edit's text as the C library's strtol reads it in base 10, cut to
    // 32 bits; no digits give 0.
    static LONG ParseTraceValue(const std::string& text);

private:
    LONG value_ = 0;
};

class CPortShutdownDlg : public ui::DialogModel {
public:
    static constexpr int kTemplate = 231;
    enum Field { DataMode = 261, Release = 262, Nothing = 263 };

    explicit CPortShutdownDlg(portShutdown option);
    void clicked(int id) override;
    portShutdown option() const { return option_; }

private:
    portShutdown option_ = portShutdownNothing;
};

} // namespace vemo::controls::ports
