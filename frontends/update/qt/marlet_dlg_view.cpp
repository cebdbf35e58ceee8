#include "frontends/update/qt/marlet_dlg_view.h"

#include <QLabel>
#include <QTimer>

#include "frontends/common/qt/blinking_label_view.h"

namespace vemo::frontends::qt {

MarletDlgView::MarletDlgView(CMarletDlg& model, QWidget* parent)
    : ResizableDialogView(model, parent)
    , dialog_(model)
{
    status_ = model.observe([this](int id, ui::Change what) {
        if (id == marlet_ids::kStatus && what == ui::Change::Text) {
            paintStatus();
        }
        if (what == ui::Change::Size || what == ui::Change::Hidden) {
            shrinkLater();
        }
    });
    paintStatus();
    if (model.control(marlet_ids::kBrt).hidden) {
        shrinkLater();
    }
}

// The reduced layout hides most controls and makes the window shorter: the
// view keeps its own arrangement and takes the size its visible controls
// need, once the changes of one step are through.
void MarletDlgView::shrinkLater()
{
    if (!shrinkPending_) {
        shrinkPending_ = true;
        QTimer::singleShot(0, this, [this] {
            shrinkPending_ = false;
            adjustSize();
        });
    }
}

void MarletDlgView::paintStatus()
{
    if (auto* label = qobject_cast<QLabel*>(widget(marlet_ids::kStatus))) {
        paintBlinkingLabel(*label, dialog_.StatusLabel());
    }
}

} // namespace vemo::frontends::qt
