// The modeless dialog's pieces: the end a caller waits for on another
// thread, the handle that drops work once revoked (also work queued
// before), and the link that revokes before it reports.
#include "ui/modeless_dialog.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vemo::ui {
namespace {

using namespace std::chrono_literals;

class CountingDialog : public DialogModel {
public:
    CountingDialog(UiLoop& loop)
        : DialogModel("Counting", {{1, Control{Control::Kind::Text}}})
        , link(loop, *this)
    {
    }
    int count = 0;
    ModelessLink<DialogHandle<CountingDialog>> link;
};

TEST(DialogEndTest, AWaiterOnAnotherThreadGetsTheFirstResult)
{
    DialogEnd end;
    EXPECT_EQ(end.wait(0ms), std::nullopt);
    std::optional<int> seen;
    std::thread waiter([&] { seen = end.wait(10s); });
    EXPECT_TRUE(end.report(8));
    EXPECT_FALSE(end.report(2)); // the first report wins
    waiter.join();
    EXPECT_EQ(seen, 8);
    EXPECT_EQ(end.result(), 8);
    EXPECT_TRUE(end.ended());
}

TEST(ModelessLinkTest, TheEndRevokesTheHandleBeforeTheWaiterHearsOfIt)
{
    QueueUiLoop loop;
    auto dialog = std::make_unique<CountingDialog>(loop);
    const auto handle = dialog->link.handle();
    const auto end = dialog->link.end();
    EXPECT_TRUE(handle->post([](CountingDialog& d) { ++d.count; }));
    loop.runPending();
    EXPECT_EQ(dialog->count, 1);

    // Queued before the end, run after it: dropped on the dialog's thread.
    EXPECT_TRUE(handle->post([](CountingDialog& d) { ++d.count; }));
    bool revokedWhenReported = false;
    auto reported = dialog->observeEnd([&](int) { revokedWhenReported = handle->revoked(); });
    dialog->end(8);
    EXPECT_TRUE(revokedWhenReported);
    EXPECT_EQ(end->wait(0ms), 8);
    loop.runPending();
    EXPECT_EQ(dialog->count, 1);
    EXPECT_FALSE(handle->post([](CountingDialog& d) { ++d.count; }));
}

TEST(ModelessLinkTest, ADialogDestroyedWithoutAnEndReportsCancel)
{
    QueueUiLoop loop;
    auto dialog = std::make_unique<CountingDialog>(loop);
    const auto handle = dialog->link.handle();
    const auto end = dialog->link.end();
    dialog.reset();
    EXPECT_TRUE(handle->revoked());
    EXPECT_EQ(end->wait(0ms), DialogModel::kCancelId);
}

// Another thread posts while the dialog's thread serves it, ends it and
// destroys it; nothing reaches the dialog afterwards (ThreadSanitizer
// watches the hand-over).
TEST(ModelessLinkTest, PostsRacingTheEndNeverReachAGoneDialog)
{
    QueueUiLoop loop;
    auto dialog = std::make_unique<CountingDialog>(loop);
    const auto handle = dialog->link.handle();
    const auto end = dialog->link.end();
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread poster([&] {
        while (!stop.load()) {
            accepted += handle->post([](CountingDialog& d) { ++d.count; }) ? 1 : 0;
        }
    });
    EXPECT_TRUE(loop.runUntil([&] { return dialog->count >= 100; }, 10s));
    dialog->end(DialogModel::kCancelId);
    const int countAtEnd = dialog->count;
    dialog.reset();
    loop.runPending();
    stop = true;
    poster.join();
    loop.runPending();
    EXPECT_GE(accepted.load(), countAtEnd);
    EXPECT_EQ(end->result(), DialogModel::kCancelId);
    EXPECT_FALSE(handle->post([](CountingDialog& d) { ++d.count; }));
}

} // namespace
} // namespace vemo::ui
