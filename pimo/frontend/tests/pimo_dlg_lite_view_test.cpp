// The reduced dialog's window offscreen: the template's rectangles in
// dialog units, the title with the instance number, the model's states as
// pictures in the build folder (start, connecting, an EFS download with
// progress, a successful run, a long message, a second copy), and the
// window over a model of another thread, whose actions run there.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "pimo/frontend/PimoDlgLite.h"
#include "pimo/frontend/PimoDlgLiteView.h"
#include "platform/event.h"
#include "ui/model_mirror.h"
#include "ui/qt/qt_ui_loop.h"

namespace vemo::pimo {
namespace {

using namespace std::chrono_literals;

class PimoDlgLiteViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "pimo_dlg_lite_view_test";
        static char* argv[] = {name, nullptr};
        // Never destroyed: Qt's test input devices would go after it at exit.
        static auto* application = new QApplication(argc, argv);
        (void)application;
    }
    // Saves the window's picture; it must show more than one colour.
    static void save(QWidget& widget, const char* file)
    {
        QCoreApplication::processEvents();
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
    static QStringList items(QListWidget& list)
    {
        QStringList shown;
        for (int row = 0; row < list.count(); ++row) {
            shown << list.item(row)->text();
        }
        return shown;
    }
};

TEST_F(PimoDlgLiteViewTest, TheWindowShowsEachStateOfARun)
{
    CPimoDlgLite dialog;
    CPimoDlgLiteView view(dialog, 1);
    EXPECT_EQ(view.windowTitle(), "PIMO");
    view.show();
    EXPECT_EQ(view.windowTitle(), "PIMO :1");
    // Template 136's rectangles, converted with the dialog font's units.
    EXPECT_EQ(view.control(CPimoDlgLite::kMessages)->geometry(), view.mapDialogRect(88, 4, 239, 60));
    EXPECT_EQ(view.control(CPimoDlgLite::kProgress)->geometry(), view.mapDialogRect(7, 65, 320, 14));
    EXPECT_EQ(view.control(CPimoDlgLite::kUpdate)->geometry(), view.mapDialogRect(4, 30, 37, 14));
    EXPECT_EQ(view.size(), view.mapDialogRect(0, 0, 334, 86).size());
    auto& messages = *static_cast<QListWidget*>(view.control(CPimoDlgLite::kMessages));
    auto& cancel = *static_cast<QPushButton*>(view.control(CPimoDlgLite::kCancel));
    auto& progress = *static_cast<QProgressBar*>(view.control(CPimoDlgLite::kProgress));
    EXPECT_EQ(items(messages), QStringList{" "});
    EXPECT_EQ(static_cast<QComboBox*>(view.control(CPimoDlgLite::kPort))->currentText(), "1");
    save(view, "pimo-lite-start.png");

    dialog.SetActivityLine("connecting ...");
    EXPECT_EQ(items(messages), QStringList{"connecting ..."});
    save(view, "pimo-lite-connecting.png");

    dialog.AddMessage("Phone connection status: PASS - port 5");
    dialog.setText(CPimoDlgLite::kPort, "5");
    dialog.AddMessage("Downloading EFS file: efs.zip ...");
    dialog.setEnabled(CPimoDlgLite::kUpdate, false);
    dialog.SetActivityLine("working ...");
    dialog.SetProgressRange(40);
    dialog.SetProgressPos(25);
    EXPECT_EQ(progress.maximum(), 40);
    EXPECT_EQ(progress.value(), 25);
    EXPECT_FALSE(view.control(CPimoDlgLite::kUpdate)->isEnabled());
    EXPECT_EQ(items(messages).front(), "working ...");
    save(view, "pimo-lite-efs-download.png");

    dialog.AddMessage("Downloadig EFS: SUCCESFULL, last Msg: 0, No Error");
    dialog.AddMessage("Phone connected");
    dialog.AddMessage("NOW YOU CAN CLOSE PIMO AND DISCONNECT PHONE");
    dialog.setEnabled(CPimoDlgLite::kUpdate, true);
    dialog.SetCloseText();
    EXPECT_EQ(cancel.text(), "Close");
    save(view, "pimo-lite-success.png");

    const std::string longText = "Converting: CURRUPTED, you choose wrong file, the script said: "
        + std::string(30, 'x');
    dialog.AddMessage(longText);
    EXPECT_EQ(messages.item(1)->text().toStdString(), "Converting: CURRUPTED, you choose wrong file, the script said:");
    EXPECT_EQ(messages.item(2)->text().toStdString(), std::string(30, 'x'));
    save(view, "pimo-lite-long-message.png");

    CPimoDlgLite second;
    CPimoDlgLiteView secondView(second, 2);
    secondView.show();
    EXPECT_EQ(secondView.windowTitle(), "PIMO :2");
    save(secondView, "pimo-lite-second-copy.png");
}

// The model lives on a thread of its own (as on the dialog module's); the
// window, on the GUI thread, follows it and hands the user's typing and
// clicks back, where they run.
TEST_F(PimoDlgLiteViewTest, TheWindowDrivesAModelOfAnotherThread)
{
    struct Host final : CPimoDlgLite::Host {
        std::vector<std::string> runs; // the model's thread
        bool IsBusy() const override { return false; }
        bool IsEngineOpen() const override { return false; }
        void AbortEngine() override { }
        void PauseAfterAbort() override { }
        void CloseMainWindow() override { closed = true; }
        bool ScanPhonePorts(std::vector<int>& ports) override
        {
            ports = {9, 12};
            return true;
        }
        void ResetConnectState() override { }
        void RunOperationOn(const std::string& port) override { runs.push_back(port); }
        std::atomic<bool> closed{false};
    } host;
    ui::qt::QtUiLoop guiLoop;
    std::atomic<CPimoDlgLiteView*> window{nullptr};
    std::atomic<bool> ranOnModelThread{false};
    std::atomic<bool> release{false};
    std::atomic<bool> released{false};
    std::atomic<ui::QueueUiLoop*> modelLoop{nullptr};
    std::thread model([&] {
        ui::QueueUiLoop loop;
        modelLoop = &loop;
        CPimoDlgLite dialog(&host);
        {
            ui::ModelMirror shown(dialog, loop, guiLoop, [&](ui::DialogModel& mirror) {
                auto view = ShowLiteDialogView(mirror, 3);
                window = static_cast<CPimoDlgLiteView*>(view.get());
                return view;
            });
            dialog.AddMessage("Phone connection status: no phone");
            loop.runUntil([&] { return host.runs.size() == 1 || release.load(); }, 20s);
            ranOnModelThread = host.runs.size() == 1;
            loop.runUntil([&] { return release.load(); }, 20s);
        }
        released = true;
    });
    // Serves the GUI thread until `done`, at most 20 s: the model's thread
    // may be slow to start on a loaded machine, and some conditions change
    // without a Qt event, so a short timer wakes the wait.
    QTimer wake;
    wake.start(5);
    const auto until = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return done();
    };
    ASSERT_TRUE(until([&] { return window.load() != nullptr; }));
    CPimoDlgLiteView& view = *window.load();
    auto& messages = *static_cast<QListWidget*>(view.control(CPimoDlgLite::kMessages));
    ASSERT_TRUE(until([&] { return messages.count() == 2; }));
    EXPECT_EQ(messages.item(1)->text(), "Phone connection status: no phone");
    EXPECT_EQ(view.windowTitle(), "PIMO :3");

    auto& port = *static_cast<QComboBox*>(view.control(CPimoDlgLite::kPort));
    port.lineEdit()->clear();
    QTest::keyClicks(port.lineEdit(), "12");
    QTest::mouseClick(static_cast<QPushButton*>(view.control(CPimoDlgLite::kUpdate)), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return ranOnModelThread.load(); }));
    EXPECT_EQ(host.runs, std::vector<std::string>{"12"});
    // The list refreshed by Update comes back sorted as text, the field empty.
    ASSERT_TRUE(until([&] { return port.count() == 2; }));
    EXPECT_EQ(port.itemText(0), "12");
    EXPECT_EQ(port.itemText(1), "9");
    EXPECT_EQ(port.currentText(), "");

    view.close(); // the close box: the dialog's close, on its thread
    ASSERT_TRUE(until([&] { return host.closed.load(); }));
    EXPECT_TRUE(view.isVisible()) << "the window goes with the dialog, not before";
    // Set on the model's thread: its loop is there until then.
    modelLoop.load()->post([&] { release = true; });
    ASSERT_TRUE(until([&] { return released.load(); }));
    model.join();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace vemo::pimo
