/*
 * Qt views for the serial configuration dialog and the override warning, plus a prompts class that
 * picks the view from the model's dynamic type. Each view marks its default button, and the serial
 * view also shows the model's chosen row again after every refill of the list.
 */
#include "frontends/common/qt/port_dialog_views.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace vemo::frontends::qt {

namespace {

void makeDefault(QWidget* button)
{
    // A missing widget, or a widget that is not a push button, casts to null and is left as it is.
    if (auto* push = qobject_cast<QPushButton*>(button)) {
        push->setDefault(true);
    }
}

} // namespace

SerialConfigDlgView::SerialConfigDlgView(CSerialConfigDlg& dialog, QWidget* parent)
    : DialogView(dialog, parent)
    , dialog_(dialog)
{
    if (auto* list = qobject_cast<QTreeWidget*>(widget(CSerialConfigDlg::kPortList))) {
        list->setHeaderHidden(true); // a list box: one column, no header
    }
    makeDefault(widget(CSerialConfigDlg::kOk));
    // The base view refills the list first (it observes the model first),
    // which chooses no row; the model's choice is shown again after it.
    refills_ = dialog.observe([this](int id, ui::Change what) {
        if (id == CSerialConfigDlg::kPortList && what == ui::Change::Rows) {
            showSelection();
        }
    });
    showSelection();
}

void SerialConfigDlgView::showSelection()
{
    auto* list = qobject_cast<QTreeWidget*>(widget(CSerialConfigDlg::kPortList));
    if (list == nullptr) {
        return;
    }
    // Signals are blocked, so setting the current item here does not report a row selection back
    // to the model.
    const QSignalBlocker quiet(list);
    const int row = dialog_.GetCurSel();
    // A row past the end of the list gives a null item and clears the selection, the same as -1.
    QTreeWidgetItem* item = row >= 0 ? list->topLevelItem(row) : nullptr;
    if (item != nullptr) {
        list->setCurrentItem(item);
    } else {
        list->clearSelection();
        list->setCurrentItem(nullptr);
    }
}

OverrideWrnDlgView::OverrideWrnDlgView(COverrideWrnDlg& dialog, QWidget* parent)
    : DialogView(dialog, parent)
{
    // A DefaultButton() of 0 names no button, so Cancel becomes the default.
    makeDefault(widget(dialog.DefaultButton() != 0 ? dialog.DefaultButton() : COverrideWrnDlg::kCancel));
}

int PortDialogsQtPrompts::runModal(ui::DialogModel& dialog)
{
    // Each view lives on the stack for the duration of exec(), and its result becomes the dialog's
    // result.
    if (auto* serialConfig = dynamic_cast<CSerialConfigDlg*>(&dialog)) {
        SerialConfigDlgView view(*serialConfig, owner_);
        return view.exec();
    }
    if (auto* warning = dynamic_cast<COverrideWrnDlg*>(&dialog)) {
        OverrideWrnDlgView view(*warning, owner_);
        return view.exec();
    }
    return QtPrompts::runModal(dialog);
}

} // namespace vemo::frontends::qt
