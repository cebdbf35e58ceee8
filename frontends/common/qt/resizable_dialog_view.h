// The Qt view of a CResizableDialog: the dialog's view with a sizing
// border and, when the model made one, a status bar along the bottom that
// holds the bar's one pane and follows every resize. Each resize is told
// to the model in dialog units. Qt paints double-buffered, so there is
// nothing to do against flicker. GUI thread only.
#pragma once

#include "frontends/common/CResizableDialog.h"
#include "ui/qt/dialog_view.h"

class QStatusBar;

namespace vemo::frontends::qt {

class ResizableDialogView : public ui::qt::DialogView {
public:
    explicit ResizableDialogView(CResizableDialog& model, QWidget* parent = nullptr);
    QStatusBar* statusBar() const { return statusBar_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CResizableDialog& model_;
    QStatusBar* statusBar_ = nullptr;
    ui::Subscription barShown_;
};

} // namespace vemo::frontends::qt
