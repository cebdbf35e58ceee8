// The Qt view of the update program's main dialog: the resizable dialog's
// view with the status line painted in the colours its blinking label
// resolves. GUI thread only.
#pragma once

#include "frontends/common/qt/resizable_dialog_view.h"
#include "frontends/update/CMarletDlg.h"

namespace vemo::frontends::qt {

class MarletDlgView : public ResizableDialogView {
public:
    explicit MarletDlgView(CMarletDlg& model, QWidget* parent = nullptr);

private:
    void paintStatus();
    void shrinkLater();

    CMarletDlg& dialog_;
    ui::Subscription status_;
    bool shrinkPending_ = false;
};

} // namespace vemo::frontends::qt
