#include "frontends/update/qt/marlet_dlg_view.h"

#include <QLabel>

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
    });
    paintStatus();
}

void MarletDlgView::paintStatus()
{
    if (auto* label = qobject_cast<QLabel*>(widget(marlet_ids::kStatus))) {
        paintBlinkingLabel(*label, dialog_.StatusLabel());
    }
}

} // namespace vemo::frontends::qt
