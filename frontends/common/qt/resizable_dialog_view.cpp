#include "frontends/common/qt/resizable_dialog_view.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QStatusBar>

namespace vemo::frontends::qt {

ResizableDialogView::ResizableDialogView(CResizableDialog& model, QWidget* parent)
    : DialogView(model, parent)
    , model_(model)
{
    setSizeGripEnabled(false); // the status bar has its own grip
    QWidget* pane = widget(CResizableDialog::kStatusBarId);
    auto* box = qobject_cast<QBoxLayout*>(layout());
    if (pane == nullptr || box == nullptr) {
        return;
    }
    statusBar_ = new QStatusBar(this);
    pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    statusBar_->addWidget(pane, 1); // moves the pane out of the dialog's rows
    statusBar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    statusBar_->setVisible(model.HasStatusBar());
    // The controls keep their places; the bar sits on the bottom edge.
    box->addStretch(1);
    box->addWidget(statusBar_);
    QMargins margins = box->contentsMargins();
    margins.setBottom(0);
    box->setContentsMargins(margins);
    barShown_ = model.observe([this](int id, ui::Change what) {
        if (id == CResizableDialog::kStatusBarId && what == ui::Change::Hidden) {
            statusBar_->setVisible(model_.HasStatusBar());
        }
    });
}

void ResizableDialogView::resizeEvent(QResizeEvent* event)
{
    DialogView::resizeEvent(event);
    // Pixels to dialog units with the dialog's font, as the system converts.
    const QFontMetrics metrics(font());
    const int baseWidth =
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1)
        / 2;
    const QSize size = event->size();
    model_.OnSize(size.width() * 4 / std::max(baseWidth, 1), size.height() * 8 / std::max(metrics.height(), 1));
}

} // namespace vemo::frontends::qt
