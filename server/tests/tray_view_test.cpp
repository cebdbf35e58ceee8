// The Qt face of the task window, offscreen: each window is rendered once
// with content from the headless logic and saved as a picture into the
// build folder (tray-*.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTreeWidget>

#include "server/tests/fake_components.h"
#include "server/tray_view.h"
#include "ui/qt/dialog_view.h"
#include "ui/tests/support/scripted_prompts.h"

namespace vemo::server::test {
namespace {

class TrayViewTest : public ServerFixture {
protected:
    static void SetUpTestSuite()
    {
        // Qt takes its platform from the environment only.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tray_view_test";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }
    // Saves the widget's picture; it must show more than one colour.
    void save(QWidget& widget, const char* file)
    {
        const QImage image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull()) << file;
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 3) {
            for (int x = 0; x < image.width() && !varied; x += 3) {
                varied = image.pixel(x, y) != first;
            }
        }
        EXPECT_TRUE(varied) << file << " is blank";
        EXPECT_TRUE(image.save(QString(VEMO_SCREENSHOT_DIR "/") + file)) << file;
    }
};

TEST_F(TrayViewTest, EachWindowRendersOffscreen)
{
    ui::ScriptedPrompts prompts;
    TaskLoop loop(TaskWindowSettings{}, prompts, [] {});
    loop.setServer(server_.Get());

    SplashWindow splash;
    splash.setStatus("Starting server");
    save(splash, "tray-splash.png");

    TrayView tray(loop, splash);
    QMenu& menu = tray.menu();
    EXPECT_EQ(menu.actions().size(), 4); // separator, About, Auto Server Shutdown, Stop
    menu.adjustSize();
    save(menu, "tray-menu.png");

    ActiveClientsDialog
        dialog("There are currently 2 active clients connected to this Vemo Server. Please close all Vemo client "
               "applications before shutting down the server.",
            {{"Flash", "bench"}, {"Backup", "bench"}}, prompts);
    ui::qt::DialogView view(dialog);
    view.resize(440, 260);
    const auto lists = view.findChildren<QTreeWidget*>();
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists.front()->topLevelItemCount(), 2);
    save(view, "tray-active-clients.png");
}

} // namespace
} // namespace vemo::server::test
