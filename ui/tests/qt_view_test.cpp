#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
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

// A dialog that ends on OK, and on IDCANCEL only when it is told to.
class Closable : public DialogModel {
public:
    Closable()
        : DialogModel("Closable", {{1, {Control::Kind::Button, "OK"}}, {3, {Control::Kind::Button, "Other"}}})
    {
    }
    void clicked(int id) override
    {
        clicks.push_back(id);
        if (id == 1 || (id == kCancelId && endsOnCancel)) {
            end(id);
        }
    }
    std::vector<int> clicks;
    bool endsOnCancel = false;
};

// A modeless dialog without a parent takes its keys itself (QDialog turns
// Escape into reject()); Escape and the close box reach the model as
// IDCANCEL, which ends the dialog only when the model says so. (Before, the
// view hid itself and the model never learnt that it had closed.) Key
// events are not sent here: a synthetic one makes Qt create a keyboard
// device that the test program's static application fails to destroy.
TEST_F(QtViewTest, EscapeAndTheCloseBoxAskTheModel)
{
    Closable model;
    DialogView view(model);
    view.show();
    view.reject(); // Escape
    view.close(); // the close box
    EXPECT_EQ(model.clicks, (std::vector<int>{DialogModel::kCancelId, DialogModel::kCancelId}));
    EXPECT_TRUE(view.isVisible());
    EXPECT_FALSE(model.result());

    model.endsOnCancel = true;
    view.close();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(model.result(), DialogModel::kCancelId);
    EXPECT_EQ(view.result(), DialogModel::kCancelId);
}

TEST_F(QtViewTest, ALayoutPlacesTheControlsInItsGroupsAtTheTemplateSize)
{
    class Placed : public DialogModel {
    public:
        Placed()
            : DialogModel("Placed",
                {{1, {Control::Kind::Button, "OK"}}, {5, {Control::Kind::Text, "picture"}},
                    {30, {Control::Kind::Text, "top"}}, {20, {Control::Kind::Text, "second"}},
                    {10, {Control::Kind::Text, "framed"}}, {40, {Control::Kind::Text, "left out"}}})
        {
            setLayout({230, 223, {{"", {30, 20}, 5}, {"Info", {10}}, {"", {1}}}});
        }
    };
    Placed model;
    DialogView view(model);
    view.show();
    QApplication::processEvents();
    const auto top = [&](int id) { return view.widget(id)->mapTo(&view, QPoint(0, 0)); };
    // Reading order, not id order; the picture left of its group's rows;
    // a control the layout leaves out comes last.
    EXPECT_LT(top(30).y(), top(20).y());
    EXPECT_LT(top(20).y(), top(10).y());
    EXPECT_LT(top(10).y(), top(1).y());
    EXPECT_LT(top(1).y(), top(40).y());
    EXPECT_LT(top(5).x(), top(30).x());
    auto* frame = qobject_cast<QGroupBox*>(view.widget(10)->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->title(), "Info");
    EXPECT_EQ(qobject_cast<QGroupBox*>(view.widget(30)->parentWidget()), nullptr);
    // 230 by 223 dialog units: four to the average width of the letters,
    // eight to the font's height.
    const QFontMetrics metrics(view.font());
    const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_GE(view.width(), 230 * ((letters / 26 + 1) / 2) / 4);
    EXPECT_GE(view.height(), 223 * metrics.height() / 8);

    EXPECT_THROW(
        {
            class Twice : public DialogModel {
            public:
                Twice()
                    : DialogModel("Twice", {{1, {Control::Kind::Button, "OK"}}})
                {
                    setLayout({10, 10, {{"", {1}}, {"", {1}}}});
                }
            } twice;
        },
        std::invalid_argument);
}

// Held by a task: records the thread on which the copy that ran goes.
struct Witness {
    std::vector<std::thread::id>* record;
    mutable bool ran = false;
    ~Witness()
    {
        if (ran) {
            record->push_back(std::this_thread::get_id());
        }
    }
};

TEST_F(QtViewTest, TasksPostedFromOtherThreadsRunOnTheGuiThreadInOrder)
{
    QtUiLoop loop;
    EXPECT_TRUE(loop.onUiThread());
    std::vector<int> ran;
    std::vector<std::thread::id> destroyed;
    std::atomic<bool> offThread{false};
    const auto gui = std::this_thread::get_id();
    std::thread poster([&] {
        EXPECT_FALSE(loop.onUiThread());
        for (int i = 0; i < 100; ++i) {
            loop.post([&, i, witness = Witness{&destroyed}] {
                witness.ran = true;
                offThread = offThread || std::this_thread::get_id() != gui;
                ran.push_back(i);
            });
        }
    });
    // The GUI thread runs tasks while the poster still posts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran.size() < 100 && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    poster.join();
    // A task that runs a nested loop (a modal dialog) lets the later ones run.
    loop.post([&] {
        loop.post([&] { ran.push_back(-1); });
        QApplication::processEvents();
    });
    while (ran.size() < 101 && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_EQ(ran.size(), 101u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ran[i], i);
    }
    EXPECT_EQ(ran.back(), -1);
    EXPECT_FALSE(offThread);
    // What a task holds goes with it on the GUI thread, never on the poster's.
    EXPECT_EQ(destroyed, std::vector<std::thread::id>(100, gui));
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

// A question shows the buttons it asks with: Yes and No on a warning for
// askYesNo, Yes, No and Cancel with the given icon for askYesNoCancel; the
// button pressed is the answer.
TEST_F(QtViewTest, QuestionsShowTheirButtonsAndAnswerWithThePressedOne)
{
    QtPrompts prompts;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const auto press = [&](QMessageBox::StandardButton which) {
        QTimer::singleShot(0, [&, which] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            buttons = box->standardButtons();
            icon = box->icon();
            box->button(which)->click();
        });
    };
    press(QMessageBox::Yes);
    EXPECT_TRUE(prompts.askYesNo("Stop?", "Server"));
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(icon, QMessageBox::Warning);
    press(QMessageBox::No);
    EXPECT_FALSE(prompts.askYesNo("Stop?", "Server"));
    const std::pair<QMessageBox::StandardButton, Prompts::Answer> answers[] = {{QMessageBox::Yes, Prompts::Answer::Yes},
        {QMessageBox::No, Prompts::Answer::No}, {QMessageBox::Cancel, Prompts::Answer::Cancel}};
    for (const auto& [pressed, answer] : answers) {
        press(pressed);
        EXPECT_EQ(prompts.askYesNoCancel("Interrupt?", "Warning", Prompts::Icon::Question), answer);
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(icon, QMessageBox::Question);
    }
}

// Radio buttons keep the model's state (a checked one clicked again stays
// checked, the dialog keeps the group); a hidden control is never shown;
// the caption follows the model; a button after an edit stands beside it.
TEST_F(QtViewTest, RadiosHiddenControlsCaptionAndButtonsBesideEdits)
{
    constexpr int kFirst = 10, kSecond = 11, kEdit = 12, kBrowse = 13, kSecret = 14;
    class Radios : public DialogModel {
    public:
        Radios()
            : DialogModel("Radios",
                {{kFirst, {Control::Kind::Radio, "First", true, true}}, {kSecond, {Control::Kind::Radio, "Second"}},
                    {kEdit, {Control::Kind::Edit, "path"}}, {kBrowse, {Control::Kind::Button, "Browse"}},
                    {kSecret, hidden()}})
        {
            setLayout({100, 60, {{"", {kFirst, kSecond, kEdit, kBrowse, kSecret}}}});
        }
        void clicked(int id) override { setChecked(id == kFirst ? kSecond : kFirst, false); }
        static Control hidden()
        {
            Control control{Control::Kind::Check, "Hidden"};
            control.hidden = true;
            return control;
        }
    } model;
    DialogView view(model);
    view.show();
    auto* first = qobject_cast<QRadioButton*>(view.widget(kFirst));
    auto* second = qobject_cast<QRadioButton*>(view.widget(kSecond));
    ASSERT_TRUE(first && second);
    first->click();
    EXPECT_TRUE(first->isChecked());
    EXPECT_TRUE(model.control(kFirst).checked);
    second->click();
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(first->isChecked());
    EXPECT_FALSE(model.control(kFirst).checked);
    EXPECT_FALSE(view.widget(kSecret)->isVisible());
    EXPECT_EQ(view.widget(kBrowse)->y(), view.widget(kEdit)->y());
    EXPECT_GT(view.widget(kBrowse)->x(), view.widget(kEdit)->x());
    model.setCaption("Radios :2");
    EXPECT_EQ(view.windowTitle(), "Radios :2");
}

} // namespace
} // namespace vemo::ui::qt
