/*
 * Qt widgets that show the list and tree controls' models, plus the strip pictures, which are
 * drawn in code rather than loaded. ListControlWidget rebuilds its QTreeWidget items from a
 * ui::ListViewModel whenever the model reports a change, and it paints report-view rows through
 * COwnerDrawListView::DrawRow with a QtRowPainter. TreeControlWidget rebuilds its items from a
 * ui::TreeViewModel in the same way. The user's clicks, selection changes, keys and context menus
 * go back to the control as IVemoControl::Act calls. While a widget refreshes, its refreshing_
 * flag stops the selection it restores from being reported back to the control.
 */
#include "controls/lists/qt/list_widgets.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

#include "controls/lists/COwnerDrawListView.h"
#include "ui/qt/qt_text.h"

namespace vemo::controls::qt {

namespace {

// Role under which each item keeps its row's item data (list) or its node handle (tree), always in
// column 0.
constexpr int kDataRole = Qt::UserRole + 1;

// Ten pictures of simple shapes in the colours of what they stand for.
struct PictureSpec {
    QColor colour;
    char shape; // 'p' phone, 'c' client, 'a' agent, 'o' port, 'r' root, 'f' folder
};
// Number of pictures in strip 215; pictureSpec's other table has six entries.
constexpr int kPictures = 10;

// Precondition: `index` is within the strip's count, which stripPicture checks before calling.
// Strip 215 reads the ten-entry table and every other strip reads the six-entry one, so (214, 4)
// gives the grey folder.
PictureSpec pictureSpec(int bitmap, int index)
{
    if (bitmap == 215) {
        static const PictureSpec specs[kPictures] = {{QColor(40, 110, 190), 'f'}, {QColor(40, 110, 190), 'p'},
            {QColor(230, 140, 20), 'p'}, {QColor(120, 120, 120), 'f'}, {QColor(120, 120, 120), 'f'},
            {QColor(150, 60, 170), 'f'}, {QColor(30, 150, 80), 'c'}, {QColor(150, 60, 170), 'a'},
            {QColor(180, 50, 50), 'o'}, {QColor(20, 20, 20), 'r'}};
        return specs[index];
    }
    static const PictureSpec specs[6] = {{QColor(40, 110, 190), 'p'}, {QColor(180, 50, 50), 'o'},
        {QColor(30, 150, 80), 'c'}, {QColor(150, 60, 170), 'a'}, {QColor(120, 120, 120), 'f'},
        {QColor(20, 20, 20), 'r'}};
    return specs[index];
}

// The phone strips (202: 32x32, 203: 16x16): six kinds of phone, each
// followed by its locked picture (a padlock over it), and a spare.
constexpr int kPhonePictures = 13;

// Drawn on a 16-unit grid scaled by `u`, so a 32-pixel picture doubles every coordinate and the
// pen. index / 2 picks the shape and an odd index adds the padlock: 7 is the compact handset,
// locked, and 12 falls to the default case as the grey-bodied spare.
QPixmap phonePicture(int size, int index)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const double u = size / 16.0;
    // Only the spare gets the light grey body.
    const QColor body = index == 12 ? QColor(160, 160, 160) : QColor(50, 60, 80);
    painter.setPen(QPen(body.darker(150), u));
    painter.setBrush(body);
    // The screen has its own fill; save/restore puts the body brush back afterwards.
    const auto screen = [&](QRectF rect) {
        painter.save();
        painter.setBrush(QColor(150, 200, 120));
        painter.drawRect(rect);
        painter.restore();
    };
    switch (index / 2) {
    case 0: // clamshell: lid over base
        painter.drawRoundedRect(QRectF(4 * u, 1 * u, 8 * u, 6.5 * u), 1.5 * u, 1.5 * u);
        painter.drawRoundedRect(QRectF(4 * u, 8.5 * u, 8 * u, 6.5 * u), 1.5 * u, 1.5 * u);
        screen(QRectF(5.5 * u, 2.5 * u, 5 * u, 3.5 * u));
        break;
    case 1: // large bar handset
        painter.drawRoundedRect(QRectF(3 * u, 0.5 * u, 10 * u, 15 * u), 2 * u, 2 * u);
        screen(QRectF(4.5 * u, 2 * u, 7 * u, 5 * u));
        break;
    case 2: // bar handset with an aerial
        painter.drawLine(QPointF(11 * u, 0.5 * u), QPointF(11 * u, 3 * u));
        painter.drawRoundedRect(QRectF(4 * u, 2.5 * u, 8 * u, 13 * u), 2 * u, 2 * u);
        screen(QRectF(5.5 * u, 4 * u, 5 * u, 4 * u));
        break;
    case 3: // compact handset
        painter.drawRoundedRect(QRectF(5 * u, 4 * u, 6 * u, 10 * u), 2 * u, 2 * u);
        screen(QRectF(6 * u, 5.5 * u, 4 * u, 3 * u));
        break;
    case 4: // desk unit: a base with a handset on it
        painter.drawRect(QRectF(1 * u, 8 * u, 14 * u, 7 * u));
        painter.drawRoundedRect(QRectF(2 * u, 4 * u, 12 * u, 3.5 * u), 1.5 * u, 1.5 * u);
        screen(QRectF(9 * u, 9.5 * u, 4.5 * u, 3 * u));
        break;
    default: // circuit board (and the spare)
        painter.setBrush(QColor(30, 120, 60));
        painter.drawRect(QRectF(1 * u, 3 * u, 14 * u, 10 * u));
        painter.setBrush(QColor(20, 20, 20));
        painter.drawRect(QRectF(5 * u, 5.5 * u, 6 * u, 5 * u));
        break;
    }
    // The shackle is a half arc (Qt angles are in sixteenths of a degree, so 180 * 16 is half a
    // circle), then the lock body over the lower right.
    if (index % 2 == 1 && index < 12) { // the padlock
        painter.setPen(QPen(QColor(120, 90, 0), 1.2 * u));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(9.5 * u, 7 * u, 5 * u, 6 * u), 0, 180 * 16);
        painter.setBrush(QColor(240, 190, 30));
        painter.drawRect(QRectF(8.5 * u, 10 * u, 7 * u, 5.5 * u));
    }
    return picture;
}

} // namespace

// Returns a null pixmap for an index outside the strip, or for any strip number it does not handle
// (count 0); drawIcon and QIcon then show no picture. Only strips 202 and 213 are 32 pixels; every
// other strip is 16.
QPixmap stripPicture(int bitmap, int index)
{
    if (bitmap == 202 || bitmap == 203) {
        return index >= 0 && index < kPhonePictures ? phonePicture(bitmap == 202 ? 32 : 16, index) : QPixmap();
    }
    const int size = bitmap == 213 ? 32 : 16;
    const int count = bitmap == 213 ? 6 : bitmap == 214 ? 5 : bitmap == 215 ? kPictures : 0;
    if (index < 0 || index >= count) {
        return {};
    }
    const PictureSpec spec = pictureSpec(bitmap, index);
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen width is one grid unit, so outlines scale with the picture.
    painter.setPen(QPen(spec.colour.darker(150), size / 16.0));
    painter.setBrush(spec.colour);
    const double u = size / 16.0;
    switch (spec.shape) {
    case 'p': // a handset
        painter.drawRoundedRect(QRectF(4 * u, 1 * u, 8 * u, 14 * u), 2 * u, 2 * u);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(5.5 * u, 3 * u, 5 * u, 5 * u));
        break;
    case 'c': // a screen on a stand
        painter.drawRect(QRectF(1 * u, 2 * u, 14 * u, 9 * u));
        painter.drawRect(QRectF(5 * u, 12 * u, 6 * u, 2 * u));
        break;
    case 'a': // a gear-like disc
        painter.drawEllipse(QRectF(2 * u, 2 * u, 12 * u, 12 * u));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(6 * u, 6 * u, 4 * u, 4 * u));
        break;
    case 'o': // a connector
        painter.drawRect(QRectF(2 * u, 5 * u, 12 * u, 6 * u));
        painter.setBrush(Qt::white);
        for (int pin = 0; pin < 4; ++pin) {
            painter.drawRect(QRectF((3.5 + 2.5 * pin) * u, 7 * u, 1.5 * u, 2 * u));
        }
        break;
    case 'r': // the product: a diamond
        painter.drawPolygon(
            QPolygonF({QPointF(8 * u, 1 * u), QPointF(15 * u, 8 * u), QPointF(8 * u, 15 * u), QPointF(1 * u, 8 * u)}));
        break;
    default: // a folder
        painter.drawRect(QRectF(1 * u, 4 * u, 14 * u, 10 * u));
        painter.drawRect(QRectF(1 * u, 2 * u, 6 * u, 2 * u));
        break;
    }
    return picture;
}

namespace {

// DrawItem's drawing on a QPainter, in the widget's palette and font.
class QtRowPainter : public lists::RowPainter {
public:
    // Drawing state for one row. The painter and palette are held by reference and must outlive
    // this object, as they do in drawRow. `smallStrip` is the strip that drawIcon draws from.
    QtRowPainter(QPainter& painter, const QPalette& palette, const QFont& font, int smallStrip)
        : smallStrip_(smallStrip)
        , painter_(painter)
        , palette_(palette)
        , metrics_(font)
    {
        painter_.setFont(font);
    }
    // Measured with the same font that the constructor set on the painter, so widths match what
    // drawText draws.
    int textWidth(std::string_view text) override { return metrics_.horizontalAdvance(ui::qtText(text)); }
    void fill(const lists::Rect& rect, lists::SysColour colour) override
    {
        painter_.fillRect(qtRect(rect), qtColour(colour));
    }
    void setTextColour(lists::SysColour colour) override { painter_.setPen(qtColour(colour)); }
    void drawText(const lists::Rect& rect, std::string_view text, Align align) override
    {
        // Always vertically centred and on a single line; only the horizontal alignment follows
        // `align`.
        const Qt::Alignment horizontal = align == Align::Right ? Qt::AlignRight
            : align == Align::Center                           ? Qt::AlignHCenter
                                                               : Qt::AlignLeft;
        painter_.drawText(qtRect(rect), static_cast<int>(horizontal | Qt::AlignVCenter | Qt::TextSingleLine),
            ui::qtText(text));
    }
    void drawIcon(int image, int x, int y, bool blend, lists::SysColour foreground) override
    {
        QPixmap picture = stripPicture(smallStrip_, image);
        if (picture.isNull()) {
            return;
        }
        // Tints only the picture's opaque pixels (SourceAtop), halfway toward the foreground
        // colour. stripPicture draws a fresh pixmap on each call, so nothing shared is altered.
        if (blend) {
            QPainter tint(&picture);
            tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            QColor colour = qtColour(foreground);
            colour.setAlpha(128);
            tint.fillRect(picture.rect(), colour);
        }
        painter_.drawPixmap(x, y, picture);
    }
    void drawFocusRect(const lists::Rect& rect) override
    {
        painter_.save();
        painter_.setPen(QPen(palette_.color(QPalette::Text), 1, Qt::DotLine));
        painter_.setBrush(Qt::NoBrush);
        // Shrunk by one pixel because a 1-pixel pen's drawRect covers one pixel more to the right
        // and below.
        painter_.drawRect(qtRect(rect).adjusted(0, 0, -1, -1));
        painter_.restore();
    }

private:
    // lists::Rect has exclusive right and bottom edges and QRect inclusive ones: {0, 0, 10, 5}
    // becomes the QRect from (0, 0) to (9, 4).
    static QRect qtRect(const lists::Rect& rect)
    {
        return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    }
    QColor qtColour(lists::SysColour colour) const
    {
        switch (colour) {
        case lists::SysColour::Window: return palette_.color(QPalette::Base);
        case lists::SysColour::WindowText: return palette_.color(QPalette::Text);
        case lists::SysColour::Highlight: return palette_.color(QPalette::Highlight);
        case lists::SysColour::HighlightText: return palette_.color(QPalette::HighlightedText);
        case lists::SysColour::GrayText: return palette_.color(QPalette::Disabled, QPalette::Text);
        case lists::SysColour::ButtonFace: return palette_.color(QPalette::Button);
        }
        // Reached only for a value outside the enumeration.
        return Qt::black;
    }
    int smallStrip_;
    QPainter& painter_;
    const QPalette& palette_;
    QFontMetrics metrics_;
};

} // namespace

ListControlWidget::ListControlWidget(ui::ListViewModel& model, IVemoControl& control, QWidget* parent)
    : ControlViewWidget(control, parent)
    , model_(model)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setSectionsClickable(true);
    // Shift is read from the keyboard state when the signal arrives, because the header passes
    // only the column.
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const bool shift = (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
        control_.Act(shift ? ControlAction::ShiftColumnClick : ControlAction::ColumnClick, column);
    });
    // Reports the first selected item's row, or -1 for none, which is the range Act's SelectRow
    // accepts. Nothing is reported while refresh restores the selection.
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!refreshing_) {
            const auto items = selectedItems();
            control_.Act(ControlAction::SelectRow, items.isEmpty() ? -1 : indexOfTopLevelItem(items.front()));
        }
    });
    // Every model change rebuilds the whole widget; the subscription is kept in changes_.
    changes_ = model_.observe([this] { refresh(); });
    refresh();
}

void ListControlWidget::refresh()
{
    refreshing_ = true;
    const auto& columns = model_.columns();
    // Never fewer than one column, even while the model has none before Startup.
    setColumnCount(static_cast<int>(std::max<std::size_t>(columns.size(), 1)));
    QStringList titles;
    for (const auto& column : columns) {
        titles << QString::fromUtf8(column.title.c_str());
    }
    setHeaderLabels(titles);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        // A width of 0 hides the column, which is how the display switches and hidden ListColumns
        // take effect.
        setColumnHidden(i, columns[i].width == 0);
        setColumnWidth(i, columns[i].width);
    }
    // All items are removed and made again. Each item keeps only its row's data and no text,
    // because report rows are drawn from the model.
    clear();
    for (std::size_t i = 0; i < model_.rows().size(); ++i) {
        auto* item = new QTreeWidgetItem(this);
        item->setData(0, kDataRole, static_cast<qlonglong>(model_.rows()[i].data));
        // setSelected fires itemSelectionChanged; refreshing_ keeps that from reaching the control
        // as a SelectRow.
        if (model_.rows()[i].selected) {
            item->setSelected(true);
        }
    }
    refreshing_ = false;
    viewport()->update();
}

void ListControlWidget::paintEvent(QPaintEvent* event)
{
    QTreeWidget::paintEvent(event);
    // A non-null text means design mode: a frame and the centred text are drawn over whatever the
    // tree has drawn.
    if (const char* text = control_.DesignModeText()) {
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect bounds = viewport()->rect().adjusted(0, 0, -1, -1);
        painter.drawRect(bounds);
        painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, QString::fromUtf8(text));
    }
}

void ListControlWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (model_.viewMode() != ui::ListViewModel::ViewMode::Report) {
        // Other view modes fall back to QTreeWidget's own drawing of the items.
        QTreeWidget::drawRow(painter, option, index); // only the report view is owner-drawn
        return;
    }
    QtRowPainter rowPainter(*painter, palette(), font(), model_.smallImages());
    const QRect rect = option.rect;
    lists::DrawItemRecord record;
    record.row = index.row();
    // Shifted left by the header's scroll offset and given exclusive right and bottom edges, the
    // lists::Rect form that qtRect reverses.
    record.rect = {rect.left() - header()->offset(), rect.top(), rect.right() + 1, rect.bottom() + 1};
    record.listHasFocus = hasFocus();
    // The focus mark follows the current index, which can differ from the selected row.
    record.focused = currentIndex().row() == index.row();
    lists::COwnerDrawListView::DrawRow(model_, record, rowPainter);
}

// A double-click anywhere in the widget activates, with the same argument as Enter.
void ControlViewWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    control_.Act(ControlAction::Activate, 0);
}

void ControlViewWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        control_.Act(ControlAction::Activate, 0);
    } else if (event->key() == Qt::Key_F5) {
        control_.Act(ControlAction::Refresh, 0);
    } else {
        // Any other key keeps QTreeWidget's handling, such as moving the current item, which may
        // in turn report a selection.
        QTreeWidget::keyPressEvent(event);
    }
}

void ControlViewWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The argument tells whether Shift is held (the port list's trace entry).
    control_.Act(ControlAction::ContextMenu, (event->modifiers() & Qt::ShiftModifier) != 0 ? 1 : 0);
}

TreeControlWidget::TreeControlWidget(ui::TreeViewModel& model, IVemoControl& control, QWidget* parent)
    : ControlViewWidget(control, parent)
    , model_(model)
{
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A double-click activates instead of expanding the node.
    setExpandsOnDoubleClick(false);
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!refreshing_) {
            const auto items = selectedItems();
            // Reports the selected item's node handle, or 0 when nothing is selected.
            control_.Act(ControlAction::SelectItem, items.isEmpty() ? 0 : items.front()->data(0, kDataRole).toInt());
        }
    });
    refresh();
}

void TreeControlWidget::refresh()
{
    refreshing_ = true;
    clear();
    // Recursive and depth first, so each child is created under its parent's item; std::function
    // lets the lambda call itself.
    std::function<void(QTreeWidgetItem*, ui::TreeViewModel::Item)> add = [&](QTreeWidgetItem* parent,
                                                                             ui::TreeViewModel::Item handle) {
        const auto* node = model_.node(handle);
        auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
        item->setText(0, QString::fromUtf8(node->text.c_str()));
        item->setData(0, kDataRole, handle);
        const bool selected = model_.selected() == handle;
        // Icons come from strip 215, using the node's selected picture when it is the model's
        // selected node.
        item->setIcon(0, QIcon(stripPicture(215, selected ? node->selectedImage : node->image)));
        QFont font = item->font(0);
        font.setBold(node->bold);
        item->setFont(0, font);
        for (const auto child : node->children) {
            add(item, child);
        }
        // Expansion and selection are set after the node's children have been added.
        item->setExpanded(node->expanded);
        item->setSelected(selected);
    };
    for (const auto root : model_.roots()) {
        add(nullptr, root);
    }
    refreshing_ = false;
}

} // namespace vemo::controls::qt
