// The Qt faces of the list controls: a list widget that draws a
// ui::ListViewModel (report view with the owner-drawn look: highlight right
// of the icon, texts cut with ShortenText, an empty second column showing
// the first column's text, zero-width columns hidden) and a tree widget
// that draws a ui::TreeViewModel; both follow their model and hand the
// user's acts back as IVemoControl actions. The pictures of the controls'
// image strips (bitmaps 202, 203, 213, 214, 215) are drawn here. GUI
// thread only.
#pragma once

#include <QPixmap>
#include <QTreeWidget>

#include "controls/lists/COwnerDrawListView.h"
#include "controls/server/control_site.h"
#include "ui/list_view.h"
#include "ui/tree_view.h"

namespace vemo::controls::qt {

// Picture `index` of strip `bitmap` (202 and 213: 32x32, 203, 214 and
// 215: 16x16); a null pixmap for an index the strip lacks.
QPixmap stripPicture(int bitmap, int index);

// What both widgets hand back to their control: a double-click or Enter
// activates, F5 refreshes, the context menu opens (its argument: whether
// Shift is held).
class ControlViewWidget : public QTreeWidget {
public:
    ControlViewWidget(IVemoControl& control, QWidget* parent)
        : QTreeWidget(parent)
        , control_(control)
    {
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    IVemoControl& control_;
};

class ListControlWidget : public ControlViewWidget {
public:
    ListControlWidget(ui::ListViewModel& model, IVemoControl& control, QWidget* parent = nullptr);
    // Rebuilds the rows from the model.
    void refresh();

protected:
    // The rows, then the control's design-mode frame and name if it has one.
    void paintEvent(QPaintEvent* event) override;
    // Each row through COwnerDrawListView::DrawItem.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ui::ListViewModel& model_;
    ui::Subscription changes_;
    bool refreshing_ = false;
};

class TreeControlWidget : public ControlViewWidget {
public:
    TreeControlWidget(ui::TreeViewModel& model, IVemoControl& control, QWidget* parent = nullptr);
    void refresh();

private:
    ui::TreeViewModel& model_;
    bool refreshing_ = false;
};

} // namespace vemo::controls::qt
