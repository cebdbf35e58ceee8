// A model of one thread shown on another: the mirror follows every change
// in order, the user's actions on it are replayed on the owner's thread,
// and when the owner's side goes the view goes on the view's thread and
// late actions are dropped.
#include "ui/model_mirror.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/event.h"

namespace vemo::ui {
namespace {

using namespace std::chrono_literals;

struct Recording final : DialogModel {
    Recording()
        : DialogModel("PIMO",
            {{1, {Control::Kind::Text, "1"}}, {2, {Control::Kind::Button, "Cancel"}},
                {3, {Control::Kind::Progress, ""}}})
    {
    }
    std::vector<std::string> actions; // owner's thread
    std::thread::id actedOn;
    void clicked(int id) override { record("click " + std::to_string(id)); }
    void edited(int id, const std::string& text) override
    {
        record("edit " + std::to_string(id) + " " + text);
        setText(id, text);
    }
    void droppedDown(int id) override
    {
        record("drop " + std::to_string(id));
        setRows(id, {{"10"}, {"9"}});
    }
    void rowSelected(int id, int row) override { record("row " + std::to_string(id) + " " + std::to_string(row)); }
    void record(std::string action)
    {
        actions.push_back(std::move(action));
        actedOn = std::this_thread::get_id();
    }
};

TEST(ModelMirrorTest, TheViewFollowsInOrderAndTheUsersActionsRunOnTheOwnersThread)
{
    QueueUiLoop viewLoop;
    const auto viewThread = std::this_thread::get_id();
    std::atomic<DialogModel*> mirror{nullptr};
    std::atomic<bool> viewReleased{false};
    std::atomic<int> phase{0};
    platform::Event ownerGone{platform::Event::Reset::Manual};
    platform::Event lateActionPosted{platform::Event::Reset::Manual};
    std::atomic<QueueUiLoop*> ownerLoopAt{nullptr};
    const auto setPhase = [&](int value) {
        phase = value;
        ownerLoopAt.load()->post([] {}); // wakes the owner's wait
    };
    std::vector<std::string> actions;
    std::thread::id actedOn;
    std::thread::id releasedOn;

    std::thread owner([&] {
        QueueUiLoop ownerLoop;
        ownerLoopAt = &ownerLoop;
        Recording model;
        {
            ModelMirror shown(model, ownerLoop, viewLoop, [&](DialogModel& made) {
                mirror = &made;
                return std::shared_ptr<void>(nullptr, [&](void*) {
                    releasedOn = std::this_thread::get_id();
                    viewReleased = true;
                });
            });
            model.setText(2, "Stop");
            model.setText(2, "Close"); // the last copy wins, in order
            model.setEnabled(2, false);
            model.setProgress(3, 25, 200);
            model.setCaption("PIMO :2");
            model.setHidden(1, true);
            model.moveControl(2, {4, 8, 50, 14});
            model.setWindowSize({200, 120});
            phase = 1;
            viewLoop.post([] {});
            // The view acts; its actions arrive here.
            ASSERT_TRUE(ownerLoop.runUntil([&] { return model.actions.size() == 4; }, 10s));
            actions = model.actions;
            actedOn = model.actedOn;
            phase = 2;
            viewLoop.post([] {}); // wakes the view's wait
            ASSERT_TRUE(ownerLoop.runUntil([&] { return phase.load() == 3; }, 10s));
        }
        phase = 4;
        ownerGone.set();
        // A late action of the view finds no model.
        ASSERT_TRUE(lateActionPosted.wait(10s));
        ownerLoop.runPending();
        EXPECT_EQ(model.actions.size(), 4u) << "a late action reached the gone side";
    });

    ASSERT_TRUE(viewLoop.runUntil([&] { return phase.load() == 1 && mirror.load() != nullptr; }, 10s));
    viewLoop.runPending();
    DialogModel& view = *mirror.load();
    EXPECT_EQ(view.control(2).text, "Close");
    EXPECT_FALSE(view.control(2).enabled);
    EXPECT_EQ(view.caption(), "PIMO :2");
    EXPECT_EQ(view.control(3).position, 25);
    EXPECT_EQ(view.control(3).range, 200);
    EXPECT_TRUE(view.control(1).hidden);
    EXPECT_EQ(view.control(2).rect, (Control::Rect{4, 8, 50, 14}));
    EXPECT_EQ(view.windowSize(), (DialogModel::Size{200, 120}));

    view.edited(1, "12");
    EXPECT_EQ(view.control(1).text, "12") << "typing shows at once";
    view.droppedDown(1);
    view.rowSelected(1, 1);
    view.clicked(2);
    ASSERT_TRUE(viewLoop.runUntil([&] { return phase.load() == 2; }, 10s));
    viewLoop.runPending();
    EXPECT_EQ(actions, (std::vector<std::string>{"edit 1 12", "drop 1", "row 1 1", "click 2"}));
    EXPECT_NE(actedOn, viewThread);
    EXPECT_EQ(view.control(1).rows, (std::vector<std::vector<std::string>>{{"10"}, {"9"}}));
    EXPECT_EQ(view.control(1).text, "12");

    setPhase(3);
    // The owner's side goes; the view, not yet released, still acts.
    ASSERT_TRUE(ownerGone.wait(10s));
    view.clicked(2);
    lateActionPosted.set();
    ASSERT_TRUE(viewLoop.runUntil([&] { return viewReleased.load(); }, 10s));
    EXPECT_EQ(releasedOn, viewThread);
    owner.join();
}

} // namespace
} // namespace vemo::ui
