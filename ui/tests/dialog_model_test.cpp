/*
 * Unit tests for the toolkit-free UI models and their helpers: text cutting, a DialogModel's
 * controls, setters and notifications, subscriptions that end early or outlive their source,
 * virtual timers, scripted prompts, display detection from the environment, the UI-thread rule and
 * list deletions. Most tests drive a small TestDialog through its setters and record each
 * notification as a Seen, then compare the recorded sequence with the expected one. Setters that
 * store an unchanged value are expected to stay silent, so expected sequences are shorter than the
 * calls made.
 */
#include "ui/dialog_model.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ui/list_view.h"
#include "ui/tests/support/scripted_prompts.h"
#include "ui/timers.h"

namespace vemo::ui {
namespace {

// Ids of the three controls TestDialog declares; tests address controls and match notifications by
// them.
constexpr int kLabel = 1001;
constexpr int kButton = 1;
constexpr int kList = 1002;

// A model with one button, one text and one initially empty list.
class TestDialog : public DialogModel {
public:
    TestDialog()
        : DialogModel("Test",
            {{kButton, {Control::Kind::Button, "OK"}}, {kLabel, {Control::Kind::Text, "Ready"}},
                {kList, {Control::Kind::List}}})
    {
    }
};

// One recorded notification; the defaulted comparison lets whole vectors be checked with
// EXPECT_EQ.
struct Seen {
    int id;
    Change what;
    bool operator==(const Seen&) const = default;
};

TEST(CutTextTest, CutsAtTheLimitWithoutSplittingACharacter)
{
    // The limit counts bytes, and a multi-byte character that would straddle it is dropped whole:
    // the six-byte text cut at 5 keeps only its first three bytes.
    const struct {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"COM10", 5, "COM10"}, // at the limit: whole
        {"COM10", 3, "COM"},
        {"ab\xc3\xa9", 3, "ab"}, // the limit inside a two-byte character
        {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac", 5, "\xe2\x82\xac"},
        {"\xc3\xa9", 1, ""},
        {"text", 0, ""},
        {"", 0, ""},
    };
    // The failure message names the text and limit of the failing case.
    for (const auto& c : cases) {
        EXPECT_EQ(cutText(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    }
}

TEST(DialogModelTest, OnlyDeclaredControlsExist)
{
    TestDialog dialog;
    EXPECT_EQ(dialog.control(kLabel).text, "Ready");
    EXPECT_FALSE(dialog.hasControl(4242));
    // Reading or setting an undeclared id throws rather than creating the control.
    EXPECT_THROW(dialog.control(4242), std::out_of_range);
    EXPECT_THROW(dialog.setText(4242, "x"), std::out_of_range);
    EXPECT_THROW(dialog.setEnabled(4242, false), std::out_of_range);
    EXPECT_THROW(dialog.setChecked(4242, true), std::out_of_range);
    EXPECT_THROW(dialog.setRows(4242, {}), std::out_of_range);
    EXPECT_THROW(dialog.addRow(4242, {"a"}), std::out_of_range);
    EXPECT_EQ(dialog.controls().size(), 3u);
    // Two controls under one id are rejected, so every id names exactly one control.
    EXPECT_THROW(DialogModel("Twice", {{1, {}}, {1, {}}}), std::invalid_argument);
}

TEST(DialogModelTest, EveryStateChangeNotifiesEachObserverOnce)
{
    TestDialog dialog;
    std::vector<Seen> first;
    std::vector<Seen> second;
    Subscription a = dialog.observe([&](int id, Change what) { first.push_back({id, what}); });
    Subscription b = dialog.observe([&](int id, Change what) { second.push_back({id, what}); });

    dialog.setText(kLabel, "Working");
    // Storing the value already held sends nothing; the same holds for the repeated setEnabled and
    // setRows.
    dialog.setText(kLabel, "Working"); // no change, no notification
    dialog.setEnabled(kButton, false);
    dialog.setEnabled(kButton, false);
    dialog.setChecked(kButton, true);
    dialog.setRows(kList, {{"COM3", "Ready"}});
    dialog.setRows(kList, {{"COM3", "Ready"}});
    // addRow is reported as a Rows change too, which is why Rows appears twice among the expected
    // five notifications.
    dialog.addRow(kList, {"COM4", "No phone"});

    const std::vector<Seen> expected{{kLabel, Change::Text}, {kButton, Change::Enabled}, {kButton, Change::Checked},
        {kList, Change::Rows}, {kList, Change::Rows}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_FALSE(dialog.control(kButton).enabled);
    EXPECT_TRUE(dialog.control(kButton).checked);
    // Two rows: the one set by setRows plus the one added.
    EXPECT_EQ(dialog.control(kList).rows.size(), 2u);
}

TEST(DialogModelTest, ADroppedSubscriptionIsNotCalledEvenWhenDroppedDuringANotification)
{
    TestDialog dialog;
    int calls = 0;
    Subscription later;
    // The first observer drops `later` during the notification for "a"; the test expects `later`
    // not to run for that change, so calls stays 0.
    Subscription first = dialog.observe([&](int, Change) { later.reset(); });
    later = dialog.observe([&](int, Change) { ++calls; });
    dialog.setText(kLabel, "a");
    EXPECT_EQ(calls, 0);

    Subscription counted = dialog.observe([&](int, Change) { ++calls; });
    dialog.setText(kLabel, "b");
    EXPECT_EQ(calls, 1);
    // After reset the observer gets nothing more, so the count stays at 1 for "c".
    counted.reset();
    dialog.setText(kLabel, "c");
    EXPECT_EQ(calls, 1);
}

TEST(DialogModelTest, VisibilitySelectionGeometryAndSizeAreKeptAndTold)
{
    TestDialog dialog;
    std::vector<Seen> seen;
    Subscription watch = dialog.observe([&](int id, Change what) { seen.push_back({id, what}); });
    dialog.setHidden(kLabel, true);
    dialog.setHidden(kLabel, true);
    // Trace of the expected Selection entries: selectAll gives 0..5 with the caret shown; 2..99
    // clamps to 2..5 with the caret hidden, a change; 2..5 hidden again is unchanged and silent.
    dialog.selectAll(kLabel); // "Ready": 0..5, caret shown
    dialog.setSelection(kLabel, 2, 99, false); // clamped to the text
    dialog.setSelection(kLabel, 2, 5, false);
    // A negative coordinate is stored as given, not clamped.
    dialog.moveControl(kButton, {10, -20, 50, 14});
    dialog.moveControl(kButton, {10, -20, 50, 14});
    // The window size is reported under id 0, not under a control id.
    dialog.setWindowSize({331, 313});
    dialog.setWindowSize({331, 313});

    const std::vector<Seen> expected{{kLabel, Change::Hidden}, {kLabel, Change::Selection}, {kLabel, Change::Selection},
        {kButton, Change::Geometry}, {0, Change::Size}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(dialog.control(kLabel).hidden);
    EXPECT_EQ(dialog.control(kLabel).selectionStart, 2);
    EXPECT_EQ(dialog.control(kLabel).selectionEnd, 5);
    EXPECT_FALSE(dialog.control(kLabel).caretShown);
    EXPECT_EQ(dialog.control(kButton).rect, (Control::Rect{10, -20, 50, 14}));
    EXPECT_EQ(dialog.windowSize(), (DialogModel::Size{331, 313}));
    dialog.setText(kLabel, "Go");
    // A new text resets the selection rather than clamping it: clamping to "Go" would leave the
    // end at 2, not 0.
    EXPECT_EQ(dialog.control(kLabel).selectionEnd, 0);
}

TEST(ManualTimersTest, TicksInTimeOrderUntilDropped)
{
    using namespace std::chrono_literals;
    // Virtual time that only moves on advance. Trace: over 300 ms, fast ticks at 100 and 200, slow
    // at 250 drops fast, so fast's tick at 300 never comes and one timer runs; advancing 250 more
    // reaches 550, and slow ticks only at 500.
    ManualTimers timers;
    std::vector<std::pair<char, long>> ticks;
    Subscription fast = timers.start(100ms, [&] { ticks.push_back({'f', timers.now().count()}); });
    Subscription slow;
    slow = timers.start(250ms, [&] {
        ticks.push_back({'s', timers.now().count()});
        fast.reset(); // a tick may stop another timer
    });
    timers.advance(300ms);
    const std::vector<std::pair<char, long>> expected{{'f', 100}, {'f', 200}, {'s', 250}};
    EXPECT_EQ(ticks, expected);
    EXPECT_EQ(timers.running(), 1u);
    timers.advance(250ms);
    EXPECT_EQ(ticks.back(), (std::pair<char, long>{'s', 500}));
    slow.reset();
    EXPECT_EQ(timers.running(), 0u);
}

TEST(DialogModelTest, ASubscriptionMayOutliveItsDialog)
{
    Subscription kept;
    {
        TestDialog dialog;
        kept = dialog.observe([](int, Change) {});
    }
    // Resetting after the dialog is gone must do nothing.
    kept.reset(); // nothing to unregister from any more: no use after free
    SUCCEED();
}

TEST(DialogModelTest, EndStoresTheResultAndTellsEveryEndObserver)
{
    TestDialog dialog;
    std::vector<int> results;
    Subscription a = dialog.observeEnd([&](int result) { results.push_back(result); });
    Subscription b = dialog.observeEnd([&](int result) { results.push_back(result * 10); });
    // No result until end is called.
    EXPECT_FALSE(dialog.result());
    dialog.end(2);
    EXPECT_EQ(dialog.result(), 2);
    // The order {2, 20} requires end observers to run in the order they were added.
    EXPECT_EQ(results, (std::vector<int>{2, 20}));
}

TEST(DialogModelTest, ScriptedPromptsAnswerInOrderThenChooseTheSafeAnswer)
{
    ScriptedPrompts prompts;
    prompts.answers = {true};
    EXPECT_TRUE(prompts.askYesNo("Stop?", "Server"));
    // Once the scripted answers run out, askYesNo answers no; every question is still recorded in
    // `asked`.
    EXPECT_FALSE(prompts.askYesNo("Really?", "Server"));
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[1].text, "Really?");

    TestDialog left;
    // With no onModal hook the dialog never ends, so runModal returns cancelResult.
    EXPECT_EQ(prompts.runModal(left), prompts.cancelResult);
    TestDialog ended;
    prompts.onModal = [](DialogModel& dialog) { dialog.end(7); };
    EXPECT_EQ(prompts.runModal(ended), 7);
    // Each dialog run is recorded by its title.
    EXPECT_EQ(prompts.dialogs, (std::vector<std::string>{"Test", "Test"}));
}

// A display is one somebody can see: Qt's offscreen and minimal platforms
// draw for nobody, whatever else the environment names, unless a test asks
// for its windows offscreen.
TEST(DisplayPresentTest, OnlyAPlatformSomebodySeesCountsAsADisplay)
{
    // One row per environment: the four variables and whether displayPresent must report a
    // display. Per the table, xcb counts only with DISPLAY set, and offscreen only with
    // VEMO_OFFSCREEN_DISPLAY set.
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        const char* offscreenDisplay;
        bool present;
    };
    // clang-format off
    const Case cases[] = {
        {"", "", "", "", false},
        {":0", "", "", "", true},
        {"", "wayland-0", "", "", true},
        {"", "", "offscreen", "", false},
        {"", "", "minimal", "", false},
        {":0", "", "offscreen", "", false},
        {"", "", "offscreen:fontengine=freetype", "", false},
        {"", "", "offscreen", "1", true},
        {"", "", "xcb", "", false},
        {":0", "", "xcb", "", true},
        {"", "", "wayland;offscreen", "", false},
        {"", "wayland-0", "wayland-egl;offscreen", "", true},
        {"", "", "xcb;eglfs", "", true},
        {"", "", "vnc", "", true},
    };
    // clang-format on
    const char* const names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VEMO_OFFSCREEN_DISPLAY"};
    // The current values are saved so the test leaves the environment as it found it; nullopt
    // marks a variable that was unset, so it is unset again rather than set empty.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const Case& c : cases) {
        const char* values[] = {c.display, c.wayland, c.platform, c.offscreenDisplay};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            ::setenv(names[i], values[i], 1);
        }
        // The message lists all four values of the failing row.
        EXPECT_EQ(displayPresent(), c.present)
            << "DISPLAY=" << c.display << " WAYLAND_DISPLAY=" << c.wayland << " QT_QPA_PLATFORM=" << c.platform
            << " VEMO_OFFSCREEN_DISPLAY=" << c.offscreenDisplay;
    }
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
}

#ifdef VEMO_NO_THREAD_CHECKS
// Kept as a skipped test so a build without the checks still shows it.
TEST(DialogModelTest, ASetterOffTheUiThreadEndsTheProcess)
{
    GTEST_SKIP() << "built with VEMO_THREAD_CHECKS=OFF: thread rules are compiled out";
}
#else
TEST(DialogModelDeathTest, ASetterOffTheUiThreadEndsTheProcess)
{
    // The threadsafe style runs the death test in a freshly started copy of the test binary, which
    // suits a test that starts another thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The setter called off the UI thread must end the process with a message containing
    // "uiThread_".
    EXPECT_DEATH(
        {
            ::setenv("VEMO_LOG_DIR", "/dev/null", 1); // no log file: the message is what counts
            TestDialog dialog;
            std::thread other([&dialog] { dialog.setText(kLabel, "from another thread"); });
            other.join();
        },
        "uiThread_");
}
#endif

TEST(ListViewModelTest, DeletingAColumnOrARowOutOfRangeChangesNothing)
{
    ListViewModel list;
    list.insertColumn(0, {"Name"});
    list.insertColumn(1, {"Machine"});
    list.insertItem(0, "a", 0, 1);
    list.insertItem(1, "b", 0, 2);
    int changes = 0;
    Subscription watching = list.observe([&] { ++changes; });
    // Index 2 is one past the last column and the last row; none of these deletes may change
    // anything or notify.
    for (const int index : {-1, 2, 100}) {
        EXPECT_FALSE(list.deleteColumn(index)) << index;
        EXPECT_FALSE(list.deleteItem(index)) << index;
    }
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(list.deleteColumn(0));
    EXPECT_TRUE(list.deleteItem(1));
    // Each successful delete notifies once.
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(list.columns().size(), 1u);
    EXPECT_EQ(list.columns()[0].title, "Machine");
    ASSERT_EQ(list.rows().size(), 1u);
    EXPECT_EQ(list.itemText(0, 0), "a");
}

} // namespace
} // namespace vemo::ui
