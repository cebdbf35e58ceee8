// Qt Widgets views of the toolkit-free models: a dialog that shows a
// ui::DialogModel (texts, buttons, lists by control id, in id order) and
// hands clicks back to it, and the Prompts that ask through message boxes.
#pragma once

#include <QDialog>

#include "ui/dialog_model.h"

namespace vemo::ui::qt {

class DialogView : public QDialog {
public:
    explicit DialogView(DialogModel& model, QWidget* parent = nullptr);

private:
    DialogModel& model_;
};

class QtPrompts : public Prompts {
public:
    explicit QtPrompts(QWidget* owner = nullptr)
        : owner_(owner)
    {
    }
    bool askYesNo(const std::string& text, const std::string& caption) override;
    int runModal(DialogModel& dialog) override;
    void beep() override;

private:
    QWidget* owner_;
};

} // namespace vemo::ui::qt
