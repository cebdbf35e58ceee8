/*
 * Builds a Qt dialog from a DialogModel: make() creates one widget, plus an optional caption
 * label, for each control, records it by id and wires its signals to the model's clicked, press,
 * edited, rowSelected, droppedDown and focusLost. The constructor places the widgets by the
 * model's layout when there is one, or else in the order controls() gives. It then observes
 * changes, which update() copies into the widgets, and the model's end, which closes the dialog
 * with its result. QtPrompts answers the Prompts calls with this view run modally, with message
 * boxes, and with Qt's file and folder dialogs built from FileRequest and FolderRequest.
 */
#include "ui/qt/dialog_view.h"

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt/qt_text.h"

namespace vemo::ui::qt {

namespace {

// Tells of a widget losing the keyboard focus.
class FocusOutFilter final : public QObject {
public:
    FocusOutFilter(QObject* parent, std::function<void()> lost)
        : QObject(parent)
        , lost_(std::move(lost))
    {
    }
    // Returns the base filter's answer, so the focus event still reaches the widget; the callback
    // only watches.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut) {
            lost_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> lost_;
};

void fillRows(QTreeWidget& list, const Control& control)
{
    // Without the blocker, clearing and refilling would emit currentItemChanged and report row
    // choices the user never made to the model.
    const QSignalBlocker quiet(&list); // a refill chooses no row
    list.clear();
    for (const auto& row : control.rows) {
        QStringList cells;
        for (const auto& cell : row) {
            cells << qtText(cell);
        }
        // Each row becomes one top-level item with one cell per text, so indexOfTopLevelItem gives
        // the model's row index.
        list.addTopLevelItem(new QTreeWidgetItem(cells));
    }
}

void fillItems(QComboBox& combo, const Control& control)
{
    // Blocked for the same reason; clear() also empties the edit text, so the model's text is put
    // back after the items.
    const QSignalBlocker quiet(&combo);
    combo.clear();
    for (const auto& row : control.rows) {
        // Only a row's first cell is shown; an empty row gives an empty item.
        combo.addItem(row.empty() ? QString() : qtText(row.front()));
    }
    combo.setEditText(qtText(control.text));
}

// A combo box that tells its model before its list drops down, so the
// model can refill it first.
class DropDownCombo : public QComboBox {
public:
    DropDownCombo(QWidget* parent, std::function<void()> dropping)
        : QComboBox(parent)
        , dropping_(std::move(dropping))
    {
    }
    void showPopup() override
    {
        // The callback runs before the base shows the list, so anything it changes synchronously
        // is already in the list when the list appears.
        dropping_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> dropping_;
};
} // namespace

DialogView::DialogView(DialogModel& model, QWidget* parent)
    : QDialog(parent)
    , model_(model)
{
    setWindowTitle(qtText(model.caption()));
    auto* layout = new QVBoxLayout(this);
    // A model without a layout gets all its controls stacked in the order controls() gives, with
    // the buttons in one row at the bottom.
    if (const auto& placement = model.layout()) {
        placeByLayout(*layout, *placement);
    } else {
        std::vector<int> ids;
        for (const auto& entry : model.controls()) {
            ids.push_back(entry.first);
        }
        placeInIdOrder(*layout, ids);
    }
    // Observed only after every widget exists, so update() can find them; done(result) from
    // observeEnd ends exec() with the model's result.
    changes_ = model_.observe([this](int id, Change what) { update(id, what); });
    ends_ = model_.observeEnd([this](int result) { done(result); });
}

DialogView::Made DialogView::make(int id, const Control& control)
{
    Made made{nullptr, nullptr};
    switch (control.kind) {
    case Control::Kind::Text: made = makeText(control); break;
    case Control::Kind::List: made = makeList(id, control); break;
    case Control::Kind::Button: made = makeButton(id, control); break;
    case Control::Kind::Check:
    case Control::Kind::Radio: made = makeChoice(id, control); break;
    case Control::Kind::Edit: made = makeEdit(id, control); break;
    case Control::Kind::Combo: made = makeCombo(id, control); break;
    case Control::Kind::Group: made.widget = new QGroupBox(qtText(control.text), this); break;
    case Control::Kind::Progress: made = makeProgress(control); break;
    }
    // Hidden controls hide their caption label too, so no caption shows without its control.
    made.widget->setEnabled(control.enabled);
    if (control.hidden) {
        made.widget->setVisible(false);
        if (made.caption != nullptr) {
            made.caption->setVisible(false);
        }
    }
    // This record is what lets update() find the widget and lets placeByLayout tell which controls
    // no group placed.
    widgets_[id] = made.widget;
    return made;
}

DialogView::Made DialogView::makeText(const Control& control)
{
    Made made{nullptr, nullptr};
    auto* label = new QLabel(qtText(control.text), this);
    label->setWordWrap(true);
    if (control.bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    // A non-empty label gives a caption, which the placing code puts beside the text.
    if (!control.label.empty()) {
        made.caption = new QLabel(qtText(control.label), this);
        made.caption->setMinimumWidth(110);
    }
    made.widget = label;
    return made;
}

DialogView::Made DialogView::makeList(int id, const Control& control)
{
    Made made{nullptr, nullptr};
    auto* list = new QTreeWidget(this);
    list->setRootIsDecorated(false);
    QStringList headers;
    for (const auto& column : control.columns) {
        headers << qtText(column);
    }
    list->setHeaderLabels(headers);
    fillRows(*list, control);
    // The model gets the row's top-level index; a null current item is not reported.
    connect(list, &QTreeWidget::currentItemChanged, this, [this, list, id](QTreeWidgetItem* item) {
        if (item != nullptr) {
            model_.rowSelected(id, list->indexOfTopLevelItem(item));
        }
    });
    made.widget = list;
    return made;
}

DialogView::Made DialogView::makeButton(int id, const Control& control)
{
    Made made{nullptr, nullptr};
    auto* button = new QPushButton(qtText(control.text), this);
    // A control created checked becomes a checkable button so it can show its pressed state;
    // otherwise it is a plain push button.
    button->setCheckable(control.checked);
    button->setChecked(control.checked);
    connect(button, &QPushButton::clicked, this, [this, id] { model_.clicked(id); });
    made.widget = button;
    return made;
}

DialogView::Made DialogView::makeChoice(int id, const Control& control)
{
    Made made{nullptr, nullptr};
    QAbstractButton* button = control.kind == Control::Kind::Check
        ? static_cast<QAbstractButton*>(new QCheckBox(qtText(control.text), this))
        : new QRadioButton(qtText(control.text), this);
    button->setAutoExclusive(false); // the model keeps its groups
    button->setChecked(control.checked);
    connect(button, &QAbstractButton::clicked, this, [this, id, button] {
        // press rather than clicked: the model decides the new checked state of this control and
        // of its group.
        model_.press(id);
        // A checked radio clicked again stays checked: the model's state wins.
        if (model_.result() == std::nullopt) {
            // Skipped once the press has ended the dialog (a result is set); otherwise the button
            // is set back to what the model holds.
            button->setChecked(model_.control(id).checked);
        }
    });
    made.widget = button;
    return made;
}

DialogView::Made DialogView::makeEdit(int id, const Control& control)
{
    Made made{nullptr, nullptr};
    auto* edit = new QLineEdit(qtText(control.text), this);
    edit->setEchoMode(control.masked ? QLineEdit::Password : QLineEdit::Normal);
    edit->setReadOnly(control.readOnly);
    // textEdited fires only for the user's typing, not for setText from update(), so model changes
    // are not echoed back as edits.
    connect(edit, &QLineEdit::textEdited, this,
        [this, id](const QString& typed) { model_.edited(id, typed.toStdString()); });
    // The filter is parented to the edit, so it goes with it; focusLost is reported on each loss
    // of focus.
    edit->installEventFilter(new FocusOutFilter(edit, [this, id] { model_.focusLost(id); }));
    if (!control.label.empty()) {
        made.caption = new QLabel(qtText(control.label), this);
    }
    made.widget = edit;
    return made;
}

DialogView::Made DialogView::makeCombo(int id, const Control& control)
{
    Made made{nullptr, nullptr};
    // Every drop-down first tells the model through droppedDown.
    auto* combo = new DropDownCombo(this, [this, id] { model_.droppedDown(id); });
    combo->setEditable(true);
    fillItems(*combo, control);
    // editTextChanged also fires for changes made in code, so fillItems and update() block signals
    // while they set the text.
    connect(combo, &QComboBox::editTextChanged, this,
        [this, id](const QString& typed) { model_.edited(id, typed.toStdString()); });
    // activated comes only from the user choosing an item and carries its row index.
    connect(combo, &QComboBox::activated, this, [this, id](int row) { model_.rowSelected(id, row); });
    if (!control.label.empty()) {
        made.caption = new QLabel(qtText(control.label), this);
    }
    made.widget = combo;
    return made;
}

DialogView::Made DialogView::makeProgress(const Control& control)
{
    Made made{nullptr, nullptr};
    auto* bar = new QProgressBar(this);
    // The bar runs from 0 to the model's range; a range of 0 makes Qt show a busy indicator.
    bar->setRange(0, control.range);
    bar->setValue(control.position);
    made.widget = bar;
    return made;
}

void DialogView::placeInIdOrder(QBoxLayout& layout, const std::vector<int>& ids)
{
    // All buttons of this call share one row, added last under the other controls.
    auto* buttons = new QHBoxLayout;
    for (const int id : ids) {
        const Control& control = model_.control(id);
        const Made made = make(id, control);
        // A captioned control shares its row with its caption and takes the spare width; other
        // non-button controls each fill a row alone.
        if (control.kind == Control::Kind::Button) {
            buttons->addWidget(made.widget);
        } else if (made.caption != nullptr) {
            auto* row = new QHBoxLayout;
            row->addWidget(made.caption);
            row->addWidget(made.widget, 1);
            layout.addLayout(row);
        } else {
            layout.addWidget(made.widget);
        }
    }
    layout.addLayout(buttons);
}

void DialogView::placeByLayout(QBoxLayout& layout, const DialogLayout& placement)
{
    // Each group gets a grid with captions in column 0, controls in the stretching column 1 and
    // column 2 for a button beside an edit.
    for (const auto& group : placement.groups) {
        auto* rows = new QGridLayout;
        rows->setColumnStretch(1, 1);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        bool hasButtons = false;
        int editRow = -1; // the row of the edit just placed, or -1
        for (const int id : group.ids) {
            const Made made = make(id, model_.control(id));
            const Control::Kind kind = model_.control(id).kind;
            // Ids 10 (an edit), then 11, 1 and 2 (buttons) put 11 beside the edit in column 2 and
            // 1 and 2 in the button row, since only the first button after an edit stands beside
            // it.
            if (kind == Control::Kind::Button && editRow >= 0) {
                // A button that follows an edit stands beside it ("Browse").
                rows->addWidget(made.widget, editRow, 2);
                editRow = -1;
                continue;
            }
            // Reset for any other control, so a button after a text or a list goes to the button
            // row.
            editRow = -1;
            if (kind == Control::Kind::Edit || kind == Control::Kind::Combo) {
                // rowCount() before adding is the row the edit is about to take, because its own
                // add below also uses rowCount().
                editRow = rows->rowCount();
            }
            if (kind == Control::Kind::Button) {
                buttons->addWidget(made.widget);
                hasButtons = true;
            } else if (made.caption != nullptr) {
                const int row = rows->rowCount();
                rows->addWidget(made.caption, row, 0);
                rows->addWidget(made.widget, row, 1);
            } else {
                // Uncaptioned controls span columns 0 and 1.
                rows->addWidget(made.widget, rows->rowCount(), 0, 1, 2);
            }
        }
        auto* body = new QHBoxLayout;
        // A picture control sits left of the grid, aligned to the top; 0 means the group has none.
        if (group.picture != 0) {
            body->addWidget(make(group.picture, model_.control(group.picture)).widget, 0, Qt::AlignTop);
        }
        body->addLayout(rows, 1);
        auto* column = new QVBoxLayout;
        column->addLayout(body);
        if (hasButtons) {
            column->addLayout(buttons);
        } else {
            // The unused button layout has no parent, so it is deleted here.
            delete buttons;
        }
        if (group.frame != 0) {
            // The group's frame control is made as a QGroupBox and holds the whole column; without
            // one, a non-empty caption gets a plain group box and an empty caption adds the column
            // bare.
            auto* frame = static_cast<QGroupBox*>(make(group.frame, model_.control(group.frame)).widget);
            frame->setLayout(column);
            layout.addWidget(frame);
        } else if (group.caption.empty()) {
            layout.addLayout(column);
        } else {
            auto* frame = new QGroupBox(qtText(group.caption), this);
            frame->setLayout(column);
            layout.addWidget(frame);
        }
    }
    // Controls that no group named, found by their absence from widgets_, go after the groups in
    // the order controls() gives.
    std::vector<int> rest;
    for (const auto& entry : model_.controls()) {
        if (!widgets_.contains(entry.first)) {
            rest.push_back(entry.first);
        }
    }
    if (!rest.empty()) {
        placeInIdOrder(layout, rest);
    }
    // Dialog units as the system converts them with the dialog's font.
    const QFontMetrics metrics(font());
    // Average letter width over the 52 letters, rounded: an advance of 364 pixels gives (364 / 26
    // + 1) / 2 = 7.
    const int baseWidth =
        (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1)
        / 2;
    // A dialog unit is a quarter of that width and an eighth of the line height: width 200 with
    // base 7 gives 350 pixels, and height 100 with line height 16 gives 200; the layout's minimum
    // wins where it is larger.
    const QSize size(placement.width * baseWidth / 4, placement.height * metrics.height() / 8);
    resize(size.expandedTo(layout.totalMinimumSize()));
}

QWidget* DialogView::widget(int id) const
{
    const auto found = widgets_.find(id);
    return found == widgets_.end() ? nullptr : found->second;
}

// Escape and the close button do not close the view themselves; they click the model's cancel id,
// and the view closes only when the model ends.
void DialogView::reject()
{
    model_.clicked(DialogModel::kCancelId);
}

void DialogView::update(int id, Change what)
{
    // The caption belongs to the dialog, not to a control, so it needs no widget.
    if (what == Change::Caption) {
        setWindowTitle(qtText(model_.caption()));
        return;
    }
    QWidget* shown = widget(id);
    // Changes for ids without a widget are ignored.
    if (!shown) {
        return;
    }
    const Control& control = model_.control(id);
    switch (what) {
    case Change::Text:
        if (auto* label = qobject_cast<QLabel*>(shown)) {
            label->setText(qtText(control.text));
        } else if (auto* edit = qobject_cast<QLineEdit*>(shown)) {
            // Compared first, so the model's answer to the user's own typing does not reset the
            // cursor.
            if (edit->text() != qtText(control.text)) {
                edit->setText(qtText(control.text));
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(shown)) {
            if (combo->currentText() != qtText(control.text)) {
                // Blocked because setEditText emits editTextChanged, which would report the
                // model's own text back as an edit.
                const QSignalBlocker quiet(combo);
                combo->setEditText(qtText(control.text));
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(shown)) {
            button->setText(qtText(control.text));
        }
        break;
    case Change::Enabled: shown->setEnabled(control.enabled); break;
    case Change::Checked:
        if (auto* button = qobject_cast<QAbstractButton*>(shown)) {
            // A checkable button stays checkable, and a check makes a plain button checkable so
            // the check can show.
            button->setCheckable(button->isCheckable() || control.checked);
            button->setChecked(control.checked);
        }
        break;
    case Change::Rows:
        if (auto* list = qobject_cast<QTreeWidget*>(shown)) {
            fillRows(*list, control);
        } else if (auto* combo = qobject_cast<QComboBox*>(shown)) {
            fillItems(*combo, control);
        }
        break;
    case Change::Progress:
        if (auto* bar = qobject_cast<QProgressBar*>(shown)) {
            bar->setRange(0, control.range);
            bar->setValue(control.position);
        }
        break;
    case Change::Hidden: shown->setVisible(!control.hidden); break;
    case Change::Selection:
        if (auto* edit = qobject_cast<QLineEdit*>(shown)) {
            // Qt takes a start and a length: selectionStart 2 and selectionEnd 5 select three
            // characters.
            edit->setSelection(control.selectionStart, control.selectionEnd - control.selectionStart);
        }
        break;
    // The view keeps its own arrangement; the model keeps the geometry.
    case Change::Caption:
    case Change::Size:
    case Change::Geometry: break;
    }
}

int QtPrompts::runModal(DialogModel& dialog)
{
    // The view lives only during exec(), which returns the value that the model's end passed to
    // done().
    DialogView view(dialog, owner_);
    return view.exec();
}

void QtPrompts::beep()
{
    QApplication::beep();
}

namespace {
QMessageBox::Icon messageIcon(Prompts::Icon icon)
{
    // Indexed by the Icon value, so this order must follow the order of Prompts::Icon's
    // enumerators.
    static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::NoIcon, QMessageBox::Information, QMessageBox::Warning,
        QMessageBox::Critical, QMessageBox::Question};
    return kIcons[static_cast<int>(icon)];
}
} // namespace

Prompts::Answer QtPrompts::askQuestion(const std::string& question, const std::string& caption, Icon icon,
    Buttons buttons)
{
    // Yes and No are always shown; any other way out of the box, such as Escape with Cancel shown,
    // gives Cancel.
    QMessageBox::StandardButtons shown = QMessageBox::Yes | QMessageBox::No;
    if (buttons == Buttons::YesNoCancel) {
        shown |= QMessageBox::Cancel;
    }
    QMessageBox box(messageIcon(icon), qtText(caption), qtText(question), shown, owner_);
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::Cancel;
    }
}

void QtPrompts::showMessage(const std::string& message, const std::string& caption, Icon icon, bool systemModal)
{
    QMessageBox box(messageIcon(icon), qtText(caption), qtText(message), QMessageBox::Ok, owner_);
    if (systemModal) {
        // A system-modal message blocks every window of the application and stays on top.
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    }
    box.exec();
}

namespace {
// "Ini file (*.ini; *.zsnv)|*.ini; *.zsnv|..." as Qt's name filters: each
// entry's text with its patterns, so the list shows the same texts.
QStringList nameFilters(const std::string& filter)
{
    QStringList filters;
    for (const auto& entry : parseFileFilter(filter)) {
        QStringList patterns;
        for (const auto& pattern : entry.patterns) {
            patterns << qtText(pattern);
        }
        // "Ini file|*.ini; *.zsnv" becomes "Ini file (*.ini *.zsnv)", the form from which Qt reads
        // the patterns in parentheses.
        filters << qtText(entry.text) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
    }
    return filters;
}
} // namespace

std::optional<std::string> QtPrompts::chooseFile(const FileRequest& request)
{
    const bool save = request.kind == FileRequest::Kind::Save;
    QFileDialog dialog(owner_, qtText(request.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // kOfnFileMustExist allows only existing files; otherwise any name is accepted, new ones
    // included.
    dialog.setFileMode((request.flags & kOfnFileMustExist) != 0 ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt asks before overwriting only when the request carries kOfnOverwritePrompt.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (request.flags & kOfnOverwritePrompt) == 0);
    dialog.setOption(QFileDialog::ReadOnly, (request.flags & kOfnReadOnly) != 0);
    // The system's patterns match without regard to case ("*.Zpart" finds
    // "a.zpart"): the dialog's filter must not carry QDir::CaseSensitive.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setNameFilters(nameFilters(request.filter));
    if (!request.defaultExtension.empty()) {
        std::string suffix = request.defaultExtension;
        // A leading dot is dropped, so ".pm" becomes "pm".
        if (suffix.front() == '.') {
            suffix.erase(0, 1);
        }
        dialog.setDefaultSuffix(qtText(suffix));
    }
    if (!request.initialFolder.empty()) {
        dialog.setDirectory(qtText(request.initialFolder));
    }
    if (!request.initialName.empty()) {
        dialog.selectFile(qtText(request.initialName));
    }
    // A cancelled dialog, or an accepted one with nothing chosen, gives no name.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}

FolderChoice QtPrompts::chooseFolder(const FolderRequest& request)
{
    // Each round builds a fresh dialog; only a typed non-folder for which validateFailed returns
    // true brings another round.
    for (;;) {
        QFileDialog dialog(owner_, qtText(request.title));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // Opens at startFolder, or at expandFolder when startFolder is empty.
        const std::string& start = request.startFolder.empty() ? request.expandFolder : request.startFolder;
        if (!start.empty()) {
            dialog.setDirectory(qtText(start));
        }
        if (!request.okText.empty()) {
            dialog.setLabelText(QFileDialog::Accept, qtText(request.okText));
        }
        if (request.selectionChanged) {
            // The request is captured by reference, and the connection lasts only as long as this
            // round's dialog; a URL that is no local file reports an empty folder.
            QObject::connect(&dialog, &QFileDialog::currentUrlChanged, &dialog, [&request](const QUrl& url) {
                request.selectionChanged(url.isLocalFile() ? url.toLocalFile().toStdString() : std::string());
            });
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) {
            // A default FolderChoice has Kind::Cancelled.
            return {};
        }
        const QUrl chosen = dialog.selectedUrls().front();
        if (!chosen.isLocalFile()) {
            // A chosen URL that is no local file has no file-system path.
            return {FolderChoice::Kind::NoPath, {}};
        }
        const QString path = chosen.toLocalFile();
        if (QFileInfo(path).isDir()) {
            return {FolderChoice::Kind::Path, path.toStdString()};
        }
        // A typed name that is no folder: the picker says so and, when
        // the caller keeps it open, asks again.
        if (!request.validateFailed || !request.validateFailed(path.toStdString())) {
            return {};
        }
    }
}

} // namespace vemo::ui::qt
