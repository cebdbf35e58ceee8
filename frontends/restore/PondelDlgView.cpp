/*
 * Builds the Qt view with its icon, its width and the About menu, and a pump that serves Qt's loop
 * until a condition holds.
 */
#include "frontends/restore/PondelDlgView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStyle>

PondelDlgView::PondelDlgView(CPondelDlg& dialog)
    : DialogView(dialog)
    , dialog_(dialog)
{
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
    setMinimumWidth(320);
}

void PondelDlgView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    const QAction* about = menu.addAction(QString::fromUtf8("&About Pondel..."));
    if (menu.exec(event->globalPos()) == about) {
        dialog_.OnSysCommand(CPondelDlg::kAboutCommand);
    }
}

void pumpQtEvents(const std::function<bool()>& done)
{
    while (!done()) {
        // WaitForMoreEvents sleeps until an event arrives, so done() is checked again only after
        // something ran; the worker's last post is what wakes it at the end.
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}
