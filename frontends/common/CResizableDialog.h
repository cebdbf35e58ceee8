// CResizableDialog: the base of a dialog with a sizing border and, when
// asked for at construction, a one-pane status bar along its bottom edge
// that follows every resize. It neither moves nor sizes the dialog's other
// controls and sets no minimum or maximum size. The model keeps the status
// bar's place (dialog units); a view shows it at the bottom. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/dialog_model.h"

class CResizableDialog : public vemo::ui::DialogModel {
public:
    // The status bar's control id and its height in dialog units.
    static constexpr int kStatusBarId = 59393;
    static constexpr int kStatusBarHeight = 10;

    // `controls` is the dialog's table; the status bar joins it (hidden
    // until OnInitDialog made it) when `statusBar` is set.
    CResizableDialog(std::string caption, std::vector<vemo::ui::ControlSpec> controls, bool statusBar);

    // To be called first by a derived dialog's initialisation: the sizing
    // border, then the status bar; when the bar cannot be made, the message
    // "Error - Statusbar" and the dialog goes on without it.
    virtual bool OnInitDialog(vemo::ui::Prompts& prompts);
    // The client area's new size (dialog units): the status bar follows
    // the bottom edge; a size of 0 by 0 (minimised) repositions nothing.
    void OnSize(int width, int height);

    bool HasSizingBorder() const { return m_bSizingBorder; }
    bool HasStatusBar() const { return m_bStatusBar && m_bStatusBarMade; }
    // The one pane's text.
    void SetStatusText(std::string text);

protected:
    // Makes the status bar; false when it cannot be made.
    virtual bool CreateStatusBar();

private:
    void RepositionBars(int width, int height);

    bool m_bStatusBar;
    bool m_bStatusBarMade = false;
    bool m_bSizingBorder = false;
};
