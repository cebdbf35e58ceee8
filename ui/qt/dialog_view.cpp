#include "ui/qt/dialog_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vemo::ui::qt {

namespace {
QString text(const std::string& value) { return QString::fromUtf8(value.data(), static_cast<int>(value.size())); }
} // namespace

DialogView::DialogView(DialogModel& model, QWidget* parent)
    : QDialog(parent)
    , model_(model)
{
    setWindowTitle(text(model.caption()));
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    for (const auto& [id, control] : model.controls()) {
        switch (control.kind) {
        case Control::Kind::Text: {
            auto* label = new QLabel(text(control.text), this);
            label->setWordWrap(true);
            layout->addWidget(label);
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
            for (const auto& row : control.rows) {
                QStringList cells;
                for (const auto& cell : row) {
                    cells << text(cell);
                }
                list->addTopLevelItem(new QTreeWidgetItem(cells));
            }
            layout->addWidget(list);
            break;
        }
        case Control::Kind::Button: {
            auto* button = new QPushButton(text(control.text), this);
            button->setEnabled(control.enabled);
            connect(button, &QPushButton::clicked, this, [this, id = id] { model_.clicked(id); });
            buttons->addWidget(button);
            break;
        }
        }
    }
    layout->addLayout(buttons);
    model_.onEnd = [this](int result) { done(result); };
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

void QtPrompts::beep() { QApplication::beep(); }

} // namespace vemo::ui::qt
