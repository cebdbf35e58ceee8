// The Qt view of Pondel's main dialog: the shared dialog view with the
// About entry ("&About Pondel...", command 16) in its context menu, since a
// title bar's system menu cannot be extended portably; the entry goes to
// the model's OnSysCommand as the system menu's did. The Restore handler's
// message pump over Qt's loop. GUI thread only.
#pragma once

#include <functional>

#include "frontends/restore/CPondelDlg.h"
#include "ui/qt/dialog_view.h"

class QContextMenuEvent;

class PondelDlgView : public vemo::ui::qt::DialogView {
public:
    explicit PondelDlgView(CPondelDlg& dialog);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CPondelDlg& dialog_;
};

// Serves Qt's loop until `done` holds: posted work and the user's input run
// meanwhile, as the Restore handler's dispatching did.
void pumpQtEvents(const std::function<bool()>& done);
