/*
 * Builds a fixed-size Qt dialog whose controls sit at template positions given in dialog units,
 * and keeps it in step with a `ui::DialogModel`. The constructor creates every widget first and
 * then pulls each control's rows, text and enabled state through `update`. Only after that does it
 * subscribe, so later model changes arrive through the same `update`. User actions go the other
 * way: button clicks, typing, picking a row and the close box each become a call on the model, and
 * the window never changes its own state directly.
 */
#include "pimo/frontend/PimoDlgLiteView.h"

#include <algorithm>
#include <cstdlib>

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

#include "pimo/frontend/PimoDlgLite.h"
#include "ui/qt/qt_text.h"

namespace vemo::pimo {

namespace {

// The combo box that tells its dialog before its list drops down
// (CBN_DROPDOWN), so the dialog can fill it first.
class PortComboBox final : public QComboBox {
public:
    PortComboBox(ui::DialogModel& model, QWidget* parent)
        : QComboBox(parent)
        , model_(model)
    {
    }
    void showPopup() override
    {
        // The model hears of the drop-down before the base class opens the list.
        model_.droppedDown(CPimoDlgLite::kPort);
        QComboBox::showPopup();
    }

private:
    ui::DialogModel& model_;
};

// Template 136: its size and its controls' rectangles in dialog units.
constexpr int kTemplateWidth = 334;
constexpr int kTemplateHeight = 86;
} // namespace

CPimoDlgLiteView::CPimoDlgLiteView(ui::DialogModel& model, int instance, QWidget* parent)
    : QDialog(parent)
    , m_Model(model)
    , m_nInstance(instance)
{
    setWindowTitle(ui::qtText(model.caption()));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Dialog units as the system converts them with the dialog's font: a
    // quarter of the average character width, an eighth of the height.
    const QFontMetrics metrics(font());
    // Adding one before halving rounds the average character width to the nearest pixel. For
    // example, a 52-letter width of 390 gives 390/26 = 15, then (15+1)/2 = 8, which is 7.5 rounded
    // up.
    m_nBaseX = (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26
                   + 1)
        / 2;
    m_nBaseY = metrics.height();
    // With `m_nBaseX` 7 and `m_nBaseY` 16, the 334 x 86 template becomes 584 x 172 pixels.
    setFixedSize(mapDialogRect(0, 0, kTemplateWidth, kTemplateHeight).size());

    // In template order.
    m_pProgress = new QProgressBar(this);
    m_pProgress->setGeometry(mapDialogRect(7, 65, 320, 14));
    m_pProgress->setTextVisible(false);
    m_pMessages = new QListWidget(this);
    m_pMessages->setGeometry(mapDialogRect(88, 4, 239, 60));
    // Keeping the scroll bar always present means the list's usable width does not change as lines
    // are added.
    m_pMessages->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // LBS_DISABLENOSCROLL
    m_pCancel = new QPushButton(this);
    m_pCancel->setGeometry(mapDialogRect(45, 30, 39, 14));
    auto* version = new QLabel(QStringLiteral("PIMO tool v.1.2.5.6"), this);
    version->setGeometry(mapDialogRect(12, 52, 66, 8));
    m_pUpdate = new QPushButton(this);
    m_pUpdate->setGeometry(mapDialogRect(4, 30, 37, 14));
    m_pPort = new PortComboBox(model, this);
    m_pPort->setEditable(true);
    m_pPort->setInsertPolicy(QComboBox::NoInsert);
    // The template's height includes the list; the field keeps its own.
    const QRect port = mapDialogRect(44, 8, 36, 71);
    m_pPort->setGeometry(port.x(), port.y(), port.width(), m_pPort->sizeHint().height());
    auto* portLabel = new QLabel(QStringLiteral("ComPort"), this);
    portLabel->setGeometry(mapDialogRect(13, 10, 28, 8));

    // Every control gets all three kinds of change. `update` ignores the kinds a control does not
    // show, such as `Rows` for a button.
    for (const int id : {CPimoDlgLite::kProgress, CPimoDlgLite::kMessages, CPimoDlgLite::kCancel, CPimoDlgLite::kUpdate,
             CPimoDlgLite::kPort}) {
        update(id, ui::Change::Rows);
        update(id, ui::Change::Text);
        update(id, ui::Change::Enabled);
    }
    connect(m_pCancel, &QPushButton::clicked, this, [this] { m_Model.clicked(CPimoDlgLite::kCancel); });
    connect(m_pUpdate, &QPushButton::clicked, this, [this] {
        // The field's text as the user left it goes first.
        m_Model.edited(CPimoDlgLite::kPort, m_pPort->currentText().toStdString());
        m_Model.clicked(CPimoDlgLite::kUpdate);
    });
    connect(m_pPort->lineEdit(), &QLineEdit::textEdited, this,
        [this](const QString& typed) { m_Model.edited(CPimoDlgLite::kPort, typed.toStdString()); });
    // `activated` fires only for a row the user picks, never for the refills that `update` makes.
    connect(m_pPort, &QComboBox::activated, this, [this](int row) { m_Model.rowSelected(CPimoDlgLite::kPort, row); });
    // The subscription is held in a member, so it lasts exactly as long as the view.
    m_Changes = m_Model.observe([this](int id, ui::Change what) { update(id, what); });
}

QRect CPimoDlgLiteView::mapDialogRect(int x, int y, int width, int height) const
{
    // Each value is scaled and truncated separately, so `x` 45 with `m_nBaseX` 7 gives 315 / 4 =
    // 78 pixels.
    return {x * m_nBaseX / 4, y * m_nBaseY / 8, width * m_nBaseX / 4, height * m_nBaseY / 8};
}

// Returning null for any other id lets `update` skip ids this window does not show.
QWidget* CPimoDlgLiteView::control(int id) const
{
    switch (id) {
    case CPimoDlgLite::kProgress: return m_pProgress;
    case CPimoDlgLite::kMessages: return m_pMessages;
    case CPimoDlgLite::kCancel: return m_pCancel;
    case CPimoDlgLite::kUpdate: return m_pUpdate;
    case CPimoDlgLite::kPort: return m_pPort;
    default: return nullptr;
    }
}

void CPimoDlgLiteView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // On each show, the model's caption set in the constructor is replaced by the instance title,
    // such as "PIMO :2" for instance 2.
    setWindowTitle(QStringLiteral("PIMO :%1").arg(m_nInstance));
}

void CPimoDlgLiteView::closeEvent(QCloseEvent* event)
{
    // The dialog's close runs on its own thread and ends the program; the
    // window goes with the dialog.
    event->ignore();
    // The window stays open until the model's own cancel handling ends it.
    m_Model.clicked(ui::DialogModel::kCancelId);
}

void CPimoDlgLiteView::showProgress(const std::string& value)
{
    // "position/range", as the model keeps the bar.
    const auto slash = value.find('/');
    // `atoi` stops at the slash, so "37/200" gives position 37 and range 200. A text without a
    // slash, such as "37", keeps the range at 100.
    const int position = std::atoi(value.c_str());
    const int range = slash == std::string::npos ? 100 : std::atoi(value.c_str() + slash + 1);
    m_pProgress->setRange(0, range);
    // Clamping keeps a position above the range, such as "250/200", at the full bar.
    m_pProgress->setValue(std::clamp(position, 0, range));
}

void CPimoDlgLiteView::update(int id, ui::Change what)
{
    QWidget* shown = control(id);
    if (shown == nullptr) {
        return;
    }
    const ui::Control& state = m_Model.control(id);
    // The enabled state is applied the same way to every kind of control.
    if (what == ui::Change::Enabled) {
        shown->setEnabled(state.enabled);
        return;
    }
    switch (id) {
    case CPimoDlgLite::kProgress:
        if (what == ui::Change::Text) {
            showProgress(state.text);
        }
        break;
    case CPimoDlgLite::kMessages:
        if (what == ui::Change::Rows) {
            // Line 0 first, in the model's order (inserted at 0, never sorted).
            m_pMessages->setUpdatesEnabled(false);
            m_pMessages->clear();
            for (const auto& row : state.rows) {
                // Only a row's first column is shown, and an empty row becomes an empty line.
                m_pMessages->addItem(ui::qtText(row.empty() ? std::string() : row[0]));
            }
            m_pMessages->setUpdatesEnabled(true);
        }
        break;
    case CPimoDlgLite::kCancel:
    case CPimoDlgLite::kUpdate:
        if (what == ui::Change::Text) {
            static_cast<QPushButton*>(shown)->setText(ui::qtText(state.text));
        }
        break;
    case CPimoDlgLite::kPort: {
        // This keeps the combo box's own signals quiet while the model's state is copied in, so
        // nothing is sent back to the model.
        const QSignalBlocker quiet(m_pPort);
        if (what == ui::Change::Rows) {
            // `clear()` empties the field, so the text is saved here and put back after the rows,
            // keeping what the user typed.
            const QString field = m_pPort->currentText();
            m_pPort->clear();
            for (const auto& row : state.rows) {
                m_pPort->addItem(ui::qtText(row.empty() ? std::string() : row[0]));
            }
            m_pPort->setEditText(field);
        } else if (what == ui::Change::Text && m_pPort->currentText() != ui::qtText(state.text)) {
            m_pPort->setEditText(ui::qtText(state.text));
        }
        break;
    }
    default: break;
    }
}

std::shared_ptr<void> ShowLiteDialogView(ui::DialogModel& mirror, int instance)
{
    // The returned pointer owns the top-level window, so releasing it destroys the window.
    auto view = std::make_shared<CPimoDlgLiteView>(mirror, instance);
    view->show();
    return view;
}

} // namespace vemo::pimo
