/*
 * Draws the port view's icons, builds the widget row of a control whose face is all it shows, and
 * connects event sinks to a control's COM connection points. portViewIcon looks the id up in
 * kIcons, draws the matching Picture and adds a padlock for locked kinds; showText uses it for
 * label texts of the form "icon:N". faceOnlyWidget turns each text, list and button of the face
 * into a Qt widget, sends the user's input into the face or to control.Act, and keeps the widgets
 * in step through one subscription. adviseEvents advises one EventSink per known source interface
 * and records each point and cookie in EventConnections, whose destructor unadvises them all.
 */
#include "controls/host/control_host_faces.h"

#include <cstdio>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "com/bstr.h"
#include "com/object.h"
#include "controls/host/command_words.h"
#include "controls/server/text_event_sink.h"
#include "interfaces/orvel_uitools.h"

namespace vemo::controls::host {

namespace {

// The icons in pairs (plain, locked): what each shows.
enum class Picture { Connector, Unavailable, Download, Board, DeskPhone, Handset, Flip };

// id is matched against the N of "icon:N"; locked adds the padlock over the picture.
struct IconKind {
    int id;
    Picture picture;
    bool locked;
    QColor colour;
};

// An id that is not in this table is drawn as the first entry.
constexpr IconKind kIcons[] = {{301, Picture::Connector, false, QColor(90, 90, 90)},
    {228, Picture::Unavailable, false, QColor(90, 90, 90)}, {309, Picture::Download, false, QColor(30, 90, 160)},
    {225, Picture::Board, false, QColor(20, 120, 60)}, {224, Picture::Board, true, QColor(20, 120, 60)},
    {223, Picture::DeskPhone, false, QColor(60, 60, 60)}, {227, Picture::DeskPhone, true, QColor(60, 60, 60)},
    {303, Picture::Handset, false, QColor(40, 70, 140)}, {304, Picture::Handset, true, QColor(40, 70, 140)},
    {305, Picture::Handset, false, QColor(130, 60, 30)}, {306, Picture::Handset, true, QColor(130, 60, 30)},
    {307, Picture::Flip, false, QColor(90, 40, 120)}, {308, Picture::Flip, true, QColor(90, 40, 120)},
    {310, Picture::Handset, false, QColor(30, 110, 110)}, {302, Picture::Handset, true, QColor(30, 110, 110)},
    {311, Picture::Handset, false, QColor(50, 50, 50)}, {312, Picture::Handset, true, QColor(50, 50, 50)}};

// The body is a square a third of the icon wide in the bottom-right corner, with an upper half-arc
// above it as the shackle. For size 32: w is 10, the body is (21,22,10,9) and the arc box is
// (22,17,6,6). Qt arc angles are in sixteenths of a degree, so 0 to 180*16 is the upper half.
void drawPadlock(QPainter& painter, int size)
{
    const int w = size / 3;
    const QRect body(size - w - 1, size - w, w, w - 1);
    painter.setPen(QPen(QColor(120, 90, 0), 1));
    painter.setBrush(QColor(230, 180, 20));
    painter.drawRect(body);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRect(body.left() + w / 6, body.top() - w / 2, w * 2 / 3, w * 2 / 3), 0, 180 * 16);
}

} // namespace

QPixmap portViewIcon(int icon, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Starts from the first entry so that an unknown id still draws something; if an id appeared
    // twice, the later entry would win.
    const IconKind* kind = &kIcons[0];
    for (const auto& entry : kIcons) {
        if (entry.id == icon) {
            kind = &entry;
        }
    }
    const int s = size;
    // The outline is a darker shade of the fill.
    painter.setPen(QPen(kind->colour.darker(), 1));
    painter.setBrush(kind->colour);
    switch (kind->picture) {
    case Picture::Connector:
    case Picture::Unavailable:
        // A bar with three white pins. At s = 32 the bar is (5,10,21,10) and the pins sit at x =
        // 10, 15 and 20, y = 16, with radius 2.
        painter.drawRoundedRect(QRect(s / 6, s / 3, s * 2 / 3, s / 3), 2, 2);
        painter.setBrush(Qt::white);
        for (int pin = 0; pin < 3; ++pin) {
            painter.drawEllipse(QPoint(s / 3 + pin * s / 6, s / 2), s / 20 + 1, s / 20 + 1);
        }
        // Unavailable adds a red circle with a diagonal stroke over the connector; at s = 32 the
        // pen is 4 pixels wide.
        if (kind->picture == Picture::Unavailable) {
            painter.setPen(QPen(Qt::red, s / 10 + 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRect(s / 10, s / 10, s * 4 / 5, s * 4 / 5));
            painter.drawLine(QPoint(s / 4, s / 4), QPoint(s * 3 / 4, s * 3 / 4));
        }
        break;
    case Picture::Download:
        painter.drawRect(QRect(s / 10, s / 8, s / 2, s * 3 / 8)); // the screen
        painter.drawRect(QRect(s / 6, s * 9 / 16, s * 3 / 8, s / 10)); // its stand
        painter.drawRoundedRect(QRect(s * 2 / 3, s / 3, s / 5, s / 2), 2, 2); // the phone
        break;
    case Picture::Board:
        painter.drawRect(QRect(s / 8, s / 4, s * 3 / 4, s / 2));
        painter.setBrush(Qt::black);
        painter.drawRect(QRect(s * 3 / 8, s * 3 / 8, s / 4, s / 4));
        break;
    case Picture::DeskPhone:
        painter.drawRoundedRect(QRect(s / 8, s / 2, s * 3 / 4, s / 3), 3, 3);
        painter.drawRoundedRect(QRect(s / 10, s / 4, s * 4 / 5, s / 6), 4, 4);
        break;
    case Picture::Handset:
        painter.drawRoundedRect(QRect(s / 3, s / 10, s / 3, s * 4 / 5), 3, 3);
        painter.setBrush(Qt::white);
        painter.drawRect(QRect(s * 3 / 8, s / 5, s / 4, s / 4));
        break;
    case Picture::Flip:
        painter.drawRoundedRect(QRect(s / 3, s / 3, s / 3, s / 2), 3, 3);
        painter.drawRoundedRect(QRect(s / 3, s / 8, s / 3, s / 5), 3, 3);
        break;
    }
    // The padlock goes over whichever picture was drawn.
    if (kind->locked) {
        drawPadlock(painter, s);
    }
    return pixmap;
}

namespace {

// "icon:N" becomes a 32-pixel picture; any other text is shown as it is.
void showText(QLabel* label, const std::string& text)
{
    int icon = 0;
    if (std::sscanf(text.c_str(), "icon:%d", &icon) == 1) {
        label->setPixmap(portViewIcon(icon, 32));
    } else {
        label->setText(QString::fromStdString(text));
    }
}

} // namespace

QWidget* faceOnlyWidget(IVemoControl& control, ui::DialogModel& face, ui::Subscription& subscription, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    // Maps each shown id to its widget; the observer gets its own copy.
    std::map<int, QWidget*> items;
    for (const auto& [id, item] : face.controls()) {
        QWidget* shown = nullptr;
        switch (item.kind) {
        case ui::Control::Kind::Text: {
            auto* label = new QLabel(widget);
            showText(label, item.text);
            // Inserting at position 0 puts pictures before the other widgets; if there are several
            // icons, the later one ends up first.
            if (item.text.starts_with("icon:")) {
                row->insertWidget(0, label); // a picture leads its row
            } else {
                row->addWidget(label, 1);
            }
            shown = label;
            break;
        }
        case ui::Control::Kind::List: {
            auto* combo = new QComboBox(widget);
            // Each row shows only its first column; an empty row shows as an empty item.
            combo->setEditable(true);
            for (const auto& entry : item.rows) {
                combo->addItem(QString::fromStdString(entry.empty() ? std::string() : entry.front()));
            }
            combo->setEditText(QString::fromStdString(item.text));
            // textEdited fires only for the user's edits, not for setEditText, so updates coming
            // from the face do not echo back into it.
            QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, widget,
                [&face, id = id](const QString& text) { face.setText(id, text.toStdString()); });
            // A picked item is the face's row; Return is a click on the field.
            QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), widget,
                [&face, id = id](int index) { face.rowSelected(id, index); });
            QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed, widget,
                [&control, id = id] { control.Act(ControlAction::Click, id); });
            row->addWidget(combo, 1);
            shown = combo;
            break;
        }
        case ui::Control::Kind::Button: {
            auto* button = new QPushButton(QString::fromStdString(item.text), widget);
            button->setEnabled(item.enabled);
            QObject::connect(button, &QPushButton::clicked, widget,
                [&control, id = id] { control.Act(ControlAction::Click, id); });
            row->addWidget(button);
            shown = button;
            break;
        }
        case ui::Control::Kind::Edit:
        case ui::Control::Kind::Check:
        case ui::Control::Kind::Radio:
        case ui::Control::Kind::Combo:
        case ui::Control::Kind::Progress:
        // Skipping these means their ids never enter items, so the observer ignores changes to
        // them.
        case ui::Control::Kind::Group: continue; // a face shows texts, lists and buttons only
        }
        items[id] = shown;
    }
    // Captures the face by reference and the widget map by value.
    subscription = face.observe([&face, items](int id, ui::Change what) {
        const auto found = items.find(id);
        if (found == items.end()) {
            return;
        }
        const ui::Control& item = face.control(id);
        // Enabled changes apply to every kind; labels react only to Text changes.
        if (what == ui::Change::Enabled) {
            found->second->setEnabled(item.enabled);
        } else if (auto* label = qobject_cast<QLabel*>(found->second); label != nullptr && what == ui::Change::Text) {
            showText(label, item.text);
        } else if (auto* combo = qobject_cast<QComboBox*>(found->second)) {
            // A Rows change rebuilds the item list from each row's first column.
            if (what == ui::Change::Rows) {
                combo->clear();
                for (const auto& entry : item.rows) {
                    combo->addItem(QString::fromStdString(entry.empty() ? std::string() : entry.front()));
                }
            }
            // The edit text is reset only when it differs, so the user's own typing, once echoed
            // back through the face, does not overwrite the field.
            if (combo->currentText().toStdString() != item.text) {
                combo->setEditText(QString::fromStdString(item.text));
            }
        }
    });
    return widget;
}

namespace {

// Reports each event of the combo's and the button's source interfaces.
class EventSink : public TextEventSink {
public:
    // member is put before each reported text, as in "ServerChanged \"text\"".
    EventSink(std::string member, std::function<void(const std::string&)> report)
        : member_(std::move(member))
        , report_(std::move(report))
    {
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Only kTextEvent with exactly one BSTR argument is reported; anything else gets
        // DISP_E_MEMBERNOTFOUND.
        if (id != kTextEvent || params == nullptr || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) {
            return DISP_E_MEMBERNOTFOUND;
        }
        report_(member_ + " " + quoteWord(std::string(com::bstrView(params->rgvarg[0].bstrVal))));
        return S_OK;
    }

private:
    std::string member_;
    std::function<void(const std::string&)> report_;
};

} // namespace

// Unadvises each point with the cookie that Advise returned.
EventConnections::~EventConnections()
{
    for (auto& [point, cookie] : points) {
        point->Unadvise(cookie);
    }
}

void adviseEvents(IUnknown* control, std::function<void(const std::string&)> report, EventConnections& connections)
{
    com::ComPtr<IConnectionPointContainer> container;
    // A null control, or one without a connection point container, gets no sinks and leaves
    // connections unchanged.
    if (control == nullptr
        || FAILED(control->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf()))
        || !container) {
        return;
    }
    // Pairs each source interface with the member name its sink reports.
    const std::pair<const IID*, const char*> sources[] = {{&DIID__IOrvelServerComboEvents, "ServerChanged"},
        {&DIID__IOrvelServerButtonEvents, "ServerSelChanged"}};
    for (const auto& [iid, member] : sources) {
        com::ComPtr<IConnectionPoint> point;
        // A control that lacks one of these interfaces simply skips it.
        if (FAILED(container->FindConnectionPoint(*iid, point.GetAddressOf())) || !point) {
            continue;
        }
        com::ComPtr<com::ComObject<EventSink>> sink;
        // Each interface gets its own sink, carrying its own member name.
        if (FAILED(com::makeObject<EventSink>(&sink, member, report))) {
            continue;
        }
        DWORD cookie = 0;
        // Only successful advises are recorded, so the destructor unadvises only real connections.
        if (SUCCEEDED(point->Advise(sink->unknown(), &cookie))) {
            connections.points.emplace_back(point, cookie);
        }
    }
}

} // namespace vemo::controls::host
