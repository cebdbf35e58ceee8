// CPimoDlgLite: the model of the reduced dialog (template 136) that a
// "-LITE" run shows: the message list whose line 0 is the activity line,
// the progress bar, the port field with its drop-down list of the phones'
// ports, and the buttons Update and Cancel, with the user's actions on
// them. Controls keep the template's ids. The dialog module makes it on its
// module thread and is its only user (ui's thread rule); other threads
// (the view on the main thread, the engine's callbacks) reach it through
// the dialog module's UI loop. Each message line inserted below the
// activity line also goes, once, to the line sink (the text view of a run
// without a display writes it to standard output).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pimo/frontend/MessageLines.h"
#include "platform/win32_types.h"
#include "ui/dialog_model.h"

namespace vemo::pimo {

class CPimoDlgLite : public ui::DialogModel {
public:
    static constexpr int kProgress = 1028;
    static constexpr int kMessages = 1048;
    static constexpr int kCancel = 1000;
    static constexpr int kUpdate = 1001;
    // The port combo box: its text is the field, its rows the drop-down list.
    static constexpr int kPort = 1029;
    // Longest message kept on one line.
    static constexpr std::size_t kLineLimit = 64;

    // What the handlers need of the module that shows the dialog (the
    // dialog module). Called on the model's thread.
    class Host {
    public:
        virtual ~Host() = default;
        // The engine-driving module's m_bBusy and m_bEngineOpen.
        virtual bool IsBusy() const = 0;
        virtual bool IsEngineOpen() const = 0;
        // PimoEngine_Abort, then the pause after it (blocks this thread).
        virtual void AbortEngine() = 0;
        virtual void PauseAfterAbort() = 0;
        // WM_CLOSE to the application's main window.
        virtual void CloseMainWindow() = 0;
        // The USB phone scan into the dialog module's port buffer; false
        // when it failed, else the phones' interface-1 ports in scan order.
        virtual bool ScanPhonePorts(std::vector<int>& interfaceOnePorts) = 0;
        // The engine-driving module's m_nConnectState back to 0.
        virtual void ResetConnectState() = 0;
        // The port into the dialog module's port setting, then its
        // RunOperation (which checks the port conflict first).
        virtual void RunOperationOn(const std::string& port) = 0;
    };

    // `host` may be null (the dialog alone: its actions then only change it).
    explicit CPimoDlgLite(Host* host = nullptr);

    // Shows a text below the activity line (a long one as two lines).
    void AddMessage(const std::string& text);
    void SetProgressRange(int range);
    void SetProgressPos(int position);
    // The Cancel button now reads "Close".
    void SetCloseText();

    // The user's actions (the view posts them here; a test's driver calls
    // them): the buttons, the close box (IDCANCEL), the port field's
    // typing, drop-down and selection.
    void clicked(int id) override;
    void edited(int id, const std::string& text) override;
    void droppedDown(int id) override;
    void rowSelected(int id, int row) override;

    void OnCancel();
    void OnUpdate();
    // The window's close: Cancel, then the program's end.
    void OnClose();
    // Field and list emptied, the scan's interface-1 ports listed (as text,
    // sorted as text).
    void RefreshPortList();

    // The list, line 0 first.
    const std::vector<std::string>& Lines() const { return m_Lines.Lines(); }
    std::string ActivityLine() const { return m_Lines.ActivityLine(); }
    // Line 0 replaced (deleted, then the text inserted at 0).
    void SetActivityLine(const std::string& text);
    int ProgressRange() const { return m_nRange; }
    int ProgressPos() const { return m_nPos; }
    // The port field's text and its drop-down list.
    const std::string& PortField() const { return control(kPort).text; }
    std::vector<std::string> PortList() const;

    // Receives each message line once, in reading order.
    std::function<void(const std::string& line)> m_LineSink;
    // The port text bound to the combo box (UpdateData's member).
    std::string m_strPort = "1";

private:
    void Publish();

    Host* m_pHost;
    MessageLines m_Lines{kLineLimit};
    int m_nRange = 100;
    int m_nPos = 0;
};

// The text view of a run without a display: each message line on standard
// output, at once.
void WriteLineToStdout(const std::string& line);

} // namespace vemo::pimo
