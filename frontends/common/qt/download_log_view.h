// The Qt view of the download progress dialog: the dialog's view with the
// status line painted as its blinking label resolves its colours (again
// whenever its text changes, as a new text asks for its colours), and the
// window shown, hidden and raised as the model asks. A modeless window:
// made on the GUI thread with its model and destroyed before it.
#pragma once

#include "frontends/common/CDownloadLog.h"
#include "ui/qt/dialog_view.h"

namespace vemo::frontends::qt {

class DownloadLogView : public ui::qt::DialogView {
public:
    explicit DownloadLogView(CDownloadLog& model, QWidget* parent = nullptr);
    ~DownloadLogView() override;

private:
    void follow(CDownloadLog::WindowRequest request);

    CDownloadLog& model_;
    ui::Subscription statusPainted_;
};

} // namespace vemo::frontends::qt
