// Qt views of the serial configuration dialog and the override warning:
// the shared dialog view with the list box's look (no header), its chosen
// row kept across the model's refills, and each template's default button
// (OK; Cancel for the warning). PortDialogsQtPrompts runs these two in their
// views and any other dialog as QtPrompts does. GUI thread only.
#pragma once

#include "frontends/common/COverrideWrnDlg.h"
#include "frontends/common/CSerialConfigDlg.h"
#include "ui/qt/dialog_view.h"

namespace vemo::frontends::qt {

class SerialConfigDlgView : public ui::qt::DialogView {
public:
    explicit SerialConfigDlgView(CSerialConfigDlg& dialog, QWidget* parent = nullptr);

private:
    void showSelection();

    CSerialConfigDlg& dialog_;
    ui::Subscription refills_;
};

class OverrideWrnDlgView : public ui::qt::DialogView {
public:
    explicit OverrideWrnDlgView(COverrideWrnDlg& dialog, QWidget* parent = nullptr);
};

class PortDialogsQtPrompts : public ui::qt::QtPrompts {
public:
    explicit PortDialogsQtPrompts(QWidget* owner = nullptr)
        : QtPrompts(owner)
        , owner_(owner)
    {
    }
    int runModal(ui::DialogModel& dialog) override;

private:
    QWidget* owner_;
};

} // namespace vemo::frontends::qt
