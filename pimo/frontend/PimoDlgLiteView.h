// CPimoDlgLiteView: the reduced dialog's window (template 136) in Qt
// Widgets: the controls at the template's positions and sizes (dialog
// units converted with the dialog font's metrics, as the system lays a
// template out), showing a mirror of CPimoDlgLite (ui::ModelMirror) and
// handing the user's actions to it. On showing, the caption "PIMO" becomes
// "PIMO :<instance number>". Escape does nothing (the dialog has no
// IDCANCEL button); the close box is the dialog's close. GUI thread only.
#pragma once

#include <map>
#include <memory>

#include <QDialog>

#include "ui/dialog_model.h"

class QComboBox;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace vemo::pimo {

class CPimoDlgLiteView : public QDialog {
public:
    CPimoDlgLiteView(ui::DialogModel& model, int instance, QWidget* parent = nullptr);

    // The widget of a control id of the template (null for others).
    QWidget* control(int id) const;
    // A rectangle of the template, in dialog units, as pixels.
    QRect mapDialogRect(int x, int y, int width, int height) const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override { }

private:
    void update(int id, ui::Change what);
    void showProgress(const std::string& text);

    ui::DialogModel& m_Model;
    int m_nInstance;
    int m_nBaseX = 0;
    int m_nBaseY = 0;
    QProgressBar* m_pProgress = nullptr;
    QListWidget* m_pMessages = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pUpdate = nullptr;
    QComboBox* m_pPort = nullptr;
    ui::Subscription m_Changes;
};

// Made on the GUI thread for a ui::ModelMirror: the window, shown.
std::shared_ptr<void> ShowLiteDialogView(ui::DialogModel& mirror, int instance);

} // namespace vemo::pimo
