#include "ui/qt/dialog_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vemo::ui::qt {

namespace {
QString text(const std::string& value)
{
    return QString::fromUtf8(value.data(), static_cast<int>(value.size()));
}

void fillRows(QTreeWidget& list, const Control& control)
{
    const QSignalBlocker quiet(&list); // a refill chooses no row
    list.clear();
    for (const auto& row : control.rows) {
        QStringList cells;
        for (const auto& cell : row) {
            cells << text(cell);
        }
        list.addTopLevelItem(new QTreeWidgetItem(cells));
    }
}
} // namespace

DialogView::DialogView(DialogModel& model, QWidget* parent)
    : QDialog(parent)
    , model_(model)
{
    setWindowTitle(text(model.caption()));
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, control] : model.controls()) {
        QWidget* shown = nullptr;
        switch (control.kind) {
        case Control::Kind::Text: {
            auto* label = new QLabel(text(control.text), this);
            label->setWordWrap(true);
            if (control.bold) {
                QFont font = label->font();
                font.setBold(true);
                label->setFont(font);
            }
            if (control.label.empty()) {
                layout->addWidget(label);
            } else {
                auto* row = new QHBoxLayout;
                auto* caption = new QLabel(text(control.label), this);
                caption->setMinimumWidth(110);
                row->addWidget(caption);
                row->addWidget(label, 1);
                layout->addLayout(row);
            }
            shown = label;
            break;
        }
        case Control::Kind::List: {
            auto* list = new QTreeWidget(this);
            list->setRootIsDecorated(false);
            QStringList headers;
            for (const auto& column : control.columns) {
                headers << text(column);
            }
            list->setHeaderLabels(headers);
            fillRows(*list, control);
            connect(list, &QTreeWidget::currentItemChanged, this, [this, list, id = id](QTreeWidgetItem* item) {
                if (item != nullptr) {
                    model_.rowSelected(id, list->indexOfTopLevelItem(item));
                }
            });
            layout->addWidget(list);
            shown = list;
            break;
        }
        case Control::Kind::Button: {
            auto* button = new QPushButton(text(control.text), this);
            button->setCheckable(control.checked);
            button->setChecked(control.checked);
            connect(button, &QPushButton::clicked, this, [this, id = id] { model_.clicked(id); });
            buttons->addWidget(button);
            shown = button;
            break;
        }
        }
        shown->setEnabled(control.enabled);
        widgets_[id] = shown;
    }
    layout->addLayout(buttons);
    changes_ = model_.observe([this](int id, Change what) { update(id, what); });
    ends_ = model_.observeEnd([this](int result) { done(result); });
}

QWidget* DialogView::widget(int id) const
{
    const auto found = widgets_.find(id);
    return found == widgets_.end() ? nullptr : found->second;
}

void DialogView::update(int id, Change what)
{
    QWidget* shown = widget(id);
    if (!shown) {
        return;
    }
    const Control& control = model_.control(id);
    switch (what) {
    case Change::Text:
        if (auto* label = qobject_cast<QLabel*>(shown)) {
            label->setText(text(control.text));
        } else if (auto* button = qobject_cast<QAbstractButton*>(shown)) {
            button->setText(text(control.text));
        }
        break;
    case Change::Enabled: shown->setEnabled(control.enabled); break;
    case Change::Checked:
        if (auto* button = qobject_cast<QAbstractButton*>(shown)) {
            button->setCheckable(button->isCheckable() || control.checked);
            button->setChecked(control.checked);
        }
        break;
    case Change::Rows:
        if (auto* list = qobject_cast<QTreeWidget*>(shown)) {
            fillRows(*list, control);
        }
        break;
    }
}

bool QtPrompts::askYesNo(const std::string& question, const std::string& caption)
{
    return QMessageBox::warning(owner_, text(caption), text(question), QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

int QtPrompts::runModal(DialogModel& dialog)
{
    DialogView view(dialog, owner_);
    return view.exec();
}

void QtPrompts::beep()
{
    QApplication::beep();
}

void QtPrompts::showMessage(const std::string& message, const std::string& caption, Icon icon, bool systemModal)
{
    static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::NoIcon, QMessageBox::Information, QMessageBox::Warning,
        QMessageBox::Critical};
    QMessageBox box(kIcons[static_cast<int>(icon)], text(caption), text(message), QMessageBox::Ok, owner_);
    if (systemModal) {
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    }
    box.exec();
}

} // namespace vemo::ui::qt
