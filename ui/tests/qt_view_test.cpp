#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "ui/qt/dialog_view.h"
#include "ui/qt/qt_ui_loop.h"

namespace vemo::ui::qt {
namespace {

constexpr int kStatus = 1001;
constexpr int kGo = 1;
constexpr int kPorts = 1002;

class QtViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ui_qt_test";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
    }
};

TEST_F(QtViewTest, TheViewFollowsEveryChangeOfItsModelAndClosesAtItsEnd)
{
    DialogModel model("Ports",
        {{kGo, {Control::Kind::Button, "Go"}}, {kStatus, {Control::Kind::Text, "Idle"}},
            {kPorts, {Control::Kind::List, {}, true, false, {}, {"Port", "State"}}}});
    DialogView view(model);
    auto* label = qobject_cast<QLabel*>(view.widget(kStatus));
    auto* button = qobject_cast<QPushButton*>(view.widget(kGo));
    auto* list = qobject_cast<QTreeWidget*>(view.widget(kPorts));
    ASSERT_TRUE(label && button && list);
    EXPECT_EQ(view.widget(4242), nullptr);

    model.setText(kStatus, "Flashing");
    model.setEnabled(kGo, false);
    model.setChecked(kGo, true);
    model.setRows(kPorts, {{"COM3", "Ready"}});
    model.addRow(kPorts, {"COM4", "No phone"});
    EXPECT_EQ(label->text(), "Flashing");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(button->isChecked());
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(1), "No phone");

    view.show();
    model.end(2);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.result(), 2);
}

TEST_F(QtViewTest, TasksPostedFromOtherThreadsRunOnTheGuiThread)
{
    QtUiLoop loop;
    EXPECT_TRUE(loop.onUiThread());
    std::atomic<int> ran{0};
    std::atomic<bool> offThread{false};
    const auto gui = std::this_thread::get_id();
    std::thread poster([&] {
        EXPECT_FALSE(loop.onUiThread());
        for (int i = 0; i < 100; ++i) {
            loop.post([&] {
                offThread = offThread || std::this_thread::get_id() != gui;
                ++ran;
            });
        }
    });
    poster.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran < 100 && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(ran, 100);
    EXPECT_FALSE(offThread);
}

// The OK box shows its text, caption and icon, stays above every window
// when marked system-modal, and returns once dismissed.
TEST_F(QtViewTest, AMessageBoxShowsItsTextAndReturnsWhenDismissed)
{
    QtPrompts prompts;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool onTop = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        onTop = (box->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
        box->accept();
    });
    prompts.showMessage("To many instances", "Pimo FU", Prompts::Icon::Warning, true);
    EXPECT_EQ(text.toStdString(), "To many instances");
    EXPECT_EQ(title.toStdString(), "Pimo FU");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_TRUE(onTop);
}

} // namespace
} // namespace vemo::ui::qt
