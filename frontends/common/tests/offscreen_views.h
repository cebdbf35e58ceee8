// What the front ends' offscreen view tests share: the one QApplication of
// the test program and screenshots saved into the build folder
// (VEMO_SCREENSHOT_DIR, set by the test's target).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

namespace vemo::frontends::test {

inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "frontends_view_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

inline void save(QWidget& widget, const char* file)
{
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QString(VEMO_SCREENSHOT_DIR "/") + file)) << file;
}

} // namespace vemo::frontends::test
