/*
 * Draws the task window's splash and drives the tray icon for a TaskLoop. SplashWindow paints a
 * dark gradient, a fixed build line and the current status text, and hides itself when clicked.
 * TrayView owns the icon and its context menu, and asks the loop for the menu items, the tip text
 * and what a double click or a chosen item does.
 */
#include "server/tray_view.h"

#include <QAction>
#include <QLinearGradient>
#include <QPainter>

namespace vemo::server {

SplashWindow::SplashWindow()
{
    setWindowTitle("Orvel Task Window");
    // A frameless tool window has no title bar or close button, so a click on it, handled below,
    // is how a user dismisses it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFixedSize(kWidth, kHeight);
}

void SplashWindow::setStatus(const QString& status)
{
    status_ = status;
    update();
}

void SplashWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient background(0, 0, 0, kHeight);
    background.setColorAt(0, QColor(20, 40, 70));
    background.setColorAt(1, QColor(0, 0, 0));
    painter.fillRect(rect(), background);
    painter.setPen(QColor(160, 255, 160));
    QFont font("Arial");
    font.setPixelSize(15);
    painter.setFont(font);
    // The build line's box ends at y 219 and is 15 pixels high. It is right-aligned within the
    // first 387 of the 400 pixels.
    painter.drawText(QRect(0, 219 - 15, 387, 15), Qt::AlignRight | Qt::AlignBottom, "Vemo 2.7 Build 231");
    font.setPixelSize(21);
    painter.setFont(font);
    // The status fills the rest below y 229, which is 275 − 229 = 46 pixels, at a larger size than
    // the build line.
    painter.drawText(QRect(0, 229, 387, kHeight - 229), Qt::AlignRight | Qt::AlignTop, status_);
}

void SplashWindow::mousePressEvent(QMouseEvent*)
{
    hide();
}

TrayView::TrayView(TaskLoop& loop, SplashWindow& splash)
    : loop_(loop)
    , splash_(splash)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(20, 120, 60));
    icon_.setIcon(QIcon(pixmap));
    icon_.setContextMenu(&menu_);
    // The menu is rebuilt from the loop each time it is about to open, so its checks and items
    // follow the loop's current state.
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { menu(); });
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) {
            loop_.iconDoubleClicked();
        }
    });
    refreshTip();
}

QMenu& TrayView::menu()
{
    menu_.clear();
    for (const auto& item : loop_.buildMenu()) {
        // An item with id 0 becomes a separator and gets no action.
        if (item.id == 0) {
            menu_.addSeparator();
            continue;
        }
        QAction* action = menu_.addAction(QString::fromStdString(item.text));
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        const int id = item.id;
        // The id is captured by value because the loop's item list is gone once this loop ends.
        // The callback handed to the loop puts up the splash with "Click to continue".
        QObject::connect(action, &QAction::triggered, [this, id] {
            loop_.menuChosen(id, [this] {
                splash_.setStatus("Click to continue");
                splash_.show();
            });
        });
    }
    return menu_;
}

void TrayView::refreshTip()
{
    // Only the first 64 characters are kept: an 80-character tip shows its first 64.
    icon_.setToolTip(QString::fromStdString(loop_.tipText()).left(64));
}

} // namespace vemo::server
