// Qt Widgets views of the toolkit-free models: a dialog that shows a
// ui::DialogModel (texts, buttons, lists by control id, placed as the
// model's layout says or else in id order), follows every change of the
// model and hands clicks back to it (Escape and the close box as IDCANCEL),
// and the Prompts that ask through message boxes. GUI thread only.
#pragma once

#include <map>

#include <QDialog>

#include "ui/dialog_model.h"

class QBoxLayout;
class QLabel;
class QWidget;

namespace vemo::ui::qt {

class DialogView : public QDialog {
public:
    explicit DialogView(DialogModel& model, QWidget* parent = nullptr);

    // The widget that shows control `id`; null for an id the model lacks.
    QWidget* widget(int id) const;

    // Escape and the close box: the model decides (IDCANCEL); the view
    // closes only when the model ends.
    void reject() override;

private:
    struct Made {
        QWidget* widget;
        QLabel* caption; // a text control's caption, or null
    };
    Made make(int id, const Control& control);
    // One maker for each kind of control: the widget, its caption, and the
    // connections that report to the model.
    Made makeText(const Control& control);
    Made makeList(int id, const Control& control);
    Made makeButton(int id, const Control& control);
    Made makeChoice(int id, const Control& control);
    Made makeEdit(int id, const Control& control);
    Made makeCombo(int id, const Control& control);
    Made makeProgress(const Control& control);
    void placeInIdOrder(QBoxLayout& layout, const std::vector<int>& ids);
    void placeByLayout(QBoxLayout& layout, const DialogLayout& placement);
    void update(int id, Change what);

    DialogModel& model_;
    std::map<int, QWidget*> widgets_; // owned by Qt's parent chain
    Subscription changes_;
    Subscription ends_;
};

class QtPrompts : public Prompts {
public:
    explicit QtPrompts(QWidget* owner = nullptr)
        : owner_(owner)
    {
    }
    Answer askQuestion(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) override;
    int runModal(DialogModel& dialog) override;
    void beep() override;
    void showMessage(const std::string& text, const std::string& caption, Icon icon, bool systemModal) override;
    // Qt's own (not the platform's) file and folder pickers, so that the
    // system's filters keep their texts and match without regard to case.
    std::optional<std::string> chooseFile(const FileRequest& request) override;
    FolderChoice chooseFolder(const FolderRequest& request) override;

private:
    QWidget* owner_;
};

} // namespace vemo::ui::qt
