// The task window's Qt face, shown only where a display is: the splash
// (also the About box) with its status text, and the tray icon whose tip
// and menu come from the TaskLoop.
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "server/task_loop.h"

namespace vemo::server {

class SplashWindow : public QWidget {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 275;
    SplashWindow();
    void setStatus(const QString& status);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString status_;
};

class TrayView {
public:
    TrayView(TaskLoop& loop, SplashWindow& splash);
    // Rebuilds the menu from the loop (the settings may have changed).
    QMenu& menu();
    void refreshTip();
    QSystemTrayIcon& icon() { return icon_; }

private:
    TaskLoop& loop_;
    SplashWindow& splash_;
    QMenu menu_;
    QSystemTrayIcon icon_;
};

} // namespace vemo::server
