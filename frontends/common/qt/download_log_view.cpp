/*
 * Connects the download progress model to its Qt window. The status label is repainted on each
 * blink tick and each text change, and the model's window requests are turned into show, hide and
 * raise calls. The hooks set on the model here are cleared in the destructor.
 */
#include "frontends/common/qt/download_log_view.h"

#include <QLabel>

#include "frontends/common/qt/blinking_label_view.h"

namespace vemo::frontends::qt {

DownloadLogView::DownloadLogView(CDownloadLog& model, QWidget* parent)
    : DialogView(model, parent)
    , model_(model)
{
    setModal(false);
    if (auto* status = qobject_cast<QLabel*>(widget(CDownloadLog::kStatus))) {
        // The callbacks capture the label's pointer, so they must not run after the view is gone.
        model.StatusLabel().SetRepaint([&model, status] { paintBlinkingLabel(*status, model.StatusLabel()); });
        // It is painted once now, so the label matches the model before any tick or text change
        // arrives.
        paintBlinkingLabel(*status, model.StatusLabel());
        statusPainted_ = model.observe([&model, status](int id, ui::Change what) {
            if (id == CDownloadLog::kStatus && what == ui::Change::Text) {
                paintBlinkingLabel(*status, model.StatusLabel());
            }
        });
    }
    model.SetWindowRequests([this](CDownloadLog::WindowRequest request) { follow(request); });
}

DownloadLogView::~DownloadLogView()
{
    // Clearing both hooks keeps the model, which outlives the view, from calling into a deleted
    // label or window.
    model_.StatusLabel().SetRepaint(nullptr);
    model_.SetWindowRequests(nullptr);
}

void DownloadLogView::follow(CDownloadLog::WindowRequest request)
{
    using Request = CDownloadLog::WindowRequest;
    switch (request) {
    case Request::Hide: hide(); break;
    case Request::ShowNoActivate:
        // The attribute is set only around this show, so a later Show or Activate request
        // activates the window again.
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        break;
    case Request::Show:
    case Request::Activate:
        show();
        raise();
        activateWindow();
        break;
    }
}

} // namespace vemo::frontends::qt
