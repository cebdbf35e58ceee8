// Prompts asked from another thread: shown by the UI thread while the asker
// serves its own queue through its message filter; an asker is released
// when the box is answered, when the UI thread's loop ends, when its task is
// dropped, and when WM_QUIT reaches its nested loop.
#include "ui/thread_prompts.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/message_queue.h"
#include "platform/thread.h"
#include "ui/tests/support/scripted_prompts.h"

namespace vemo::ui {
namespace {

using namespace std::chrono_literals;

// A message number in the range Windows leaves to applications, posted to the asker's thread as
// work of its own.
constexpr UINT kModuleMessage = WM_USER + 77;

TEST(ThreadPromptsTest, TheUiThreadShowsTheBoxWhileTheAskerStillServesItsOwnMessages)
{
    QueueUiLoop loop;
    const auto uiThread = std::this_thread::get_id();
    platform::Event served{platform::Event::Reset::Manual};
    std::atomic<DWORD> askerId{0};
    std::atomic<bool> shownOnUiThread{false};
    std::atomic<bool> servedWhileOpen{false};

    // The override runs whileOpen before the scripted answer, so the box counts as open until that
    // callback returns.
    struct OpenUntilServed final : ScriptedPrompts {
        std::function<void()> whileOpen;
        Answer askQuestion(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) override
        {
            whileOpen();
            return ScriptedPrompts::askQuestion(text, caption, icon, buttons);
        }
    } shown;
    shown.answers = {true};
    // The box stays open until the asker has handled a message of its own.
    shown.whileOpen = [&] {
        shownOnUiThread = std::this_thread::get_id() == uiThread;
        PostThreadMessage(askerId.load(), kModuleMessage, 5, 0);
        servedWhileOpen = served.wait(10s);
    };
    ThreadPrompts prompts(loop, shown);

    std::atomic<bool> answer{false};
    std::atomic<bool> returned{false};
    std::atomic<WPARAM> filtered{0};
    std::thread asker([&] {
        askerId = GetCurrentThreadId();
        // The filter sees messages that reach the asker's nested loop, where the code
        // MSGF_MESSAGEBOX marks a wait for a box. Returning true consumes the message; false
        // leaves it to normal handling.
        platform::setThreadMessageFilter([&](int code, MSG& message) {
            if (message.message != kModuleMessage || code != MSGF_MESSAGEBOX) {
                return false;
            }
            filtered = message.wParam;
            served.set();
            return true;
        });
        answer = prompts.askYesNo("Go on?", "Pimo FU");
        returned = true;
        loop.post([] {}); // wakes the UI thread's wait
        // Clears the filter so later messages on this thread no longer reach a lambda that refers
        // to the test's locals.
        platform::setThreadMessageFilter({});
    });
    // The box's task is queued on this loop, so the asker can return only while the loop runs
    // here.
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, 10s));
    asker.join();
    EXPECT_TRUE(shownOnUiThread);
    EXPECT_TRUE(servedWhileOpen) << "the asker's module message waited for the box";
    EXPECT_EQ(filtered.load(), 5u);
    EXPECT_TRUE(answer) << "the UI thread's answer reaches the asker";
    ASSERT_EQ(shown.asked.size(), 1u);
    EXPECT_EQ(shown.asked[0].caption, "Pimo FU");

    // On the UI thread itself the box is shown at once.
    prompts.showMessage("now", "Pimo FU", Prompts::Icon::None, true);
    // Asked on the UI thread, the message reaches the scripted prompts directly, with no task
    // queued.
    ASSERT_EQ(shown.shown.size(), 1u);
    EXPECT_EQ(shown.shown[0].text, "now");
}

// The file and folder pickers asked from another thread are the UI
// thread's; once that thread's loop has ended they count as cancelled.
TEST(ThreadPromptsTest, PickersAskedFromAnotherThreadAreTheUiThreads)
{
    QueueUiLoop loop;
    const auto uiThread = std::this_thread::get_id();
    struct OnTheUiThread final : ScriptedPrompts {
        std::thread::id uiThread;
        std::atomic<int> elsewhere{0};
        std::optional<std::string> chooseFile(const FileRequest& request) override
        {
            // The counter adds one for each picker run away from the UI thread.
            elsewhere += std::this_thread::get_id() != uiThread;
            return ScriptedPrompts::chooseFile(request);
        }
        FolderChoice chooseFolder(const FolderRequest& request) override
        {
            elsewhere += std::this_thread::get_id() != uiThread;
            return ScriptedPrompts::chooseFolder(request);
        }
    } shown;
    shown.uiThread = uiThread;
    // One scripted answer for each picker, each taken by the single call below.
    shown.files = {std::string("/data/backup.pm")};
    shown.folders = {FolderChoice{FolderChoice::Kind::Path, "/data"}};
    ThreadPrompts prompts(loop, shown);

    std::optional<std::string> file;
    FolderChoice folder;
    std::atomic<bool> returned{false};
    std::thread asker([&] {
        FileRequest request;
        request.kind = FileRequest::Kind::Save;
        request.filter = "PM Files (*.pm)|*.pm||";
        request.defaultExtension = "pm";
        file = prompts.chooseFile(request);
        folder = prompts.chooseFolder(FolderRequest{});
        returned = true;
        loop.post([] {});
    });
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, 10s));
    asker.join();
    EXPECT_EQ(shown.elsewhere.load(), 0) << "a picker ran off the UI thread";
    EXPECT_EQ(file, std::optional<std::string>("/data/backup.pm"));
    EXPECT_EQ(folder.kind, FolderChoice::Kind::Path);
    EXPECT_EQ(folder.path, "/data");
    ASSERT_EQ(shown.fileRequests.size(), 1u);
    EXPECT_EQ(shown.fileRequests[0].kind, FileRequest::Kind::Save);
    EXPECT_EQ(shown.fileRequests[0].filter, "PM Files (*.pm)|*.pm||");

    // Once the loop is shut down, pickers asked from another thread return as cancelled without
    // asking the scripted prompts.
    prompts.shutDown();
    // A file answer is queued so that a picker shown after the end would return it and add a
    // request.
    shown.files = {std::string("/never")};
    std::thread([&] {
        EXPECT_EQ(prompts.chooseFile(FileRequest{}), std::nullopt);
        EXPECT_EQ(prompts.chooseFolder(FolderRequest{}).kind, FolderChoice::Kind::Cancelled);
    }).join();
    // Runs any task left queued after the end; the request count must stay at one.
    loop.runPending();
    EXPECT_EQ(shown.fileRequests.size(), 1u) << "nothing was shown after the end";
}

// The three ways an asker is released without an answer.
enum class Release { EndOfTheUiLoop, DroppedTask, QuitMessage };

class ThreadPromptsReleaseTest : public ::testing::TestWithParam<Release> { };

TEST_P(ThreadPromptsReleaseTest, AnUnansweredBoxCountsAsDismissed)
{
    ScriptedPrompts shown;
    shown.answers = {true};
    // The loop is held by pointer so the DroppedTask case can destroy it while the box's task is
    // still queued.
    auto loop = std::make_unique<QueueUiLoop>();
    ThreadPrompts prompts(*loop, shown);
    std::atomic<bool> returned{false};
    std::atomic<int> answer{-1};
    std::atomic<int> quitCode{-1};
    std::thread asker([&] {
        // WM_QUIT goes into the asker's own queue before it asks, so its nested loop meets it at
        // once.
        if (GetParam() == Release::QuitMessage) {
            PostQuitMessage(9);
        }
        // The lambda runs on the UI thread and its value is the answer; 2 is the result when the
        // asker is released unanswered, distinct from 1 and 0.
        answer = prompts.ask<int>([](Prompts& ui) { return ui.askYesNo("q", "c") ? 1 : 0; }, 2);
        returned = true;
        MSG message;
        // GetMessage returns zero for WM_QUIT. Finding it here with code 9 shows the nested loop
        // posted it again after taking it.
        if (GetParam() == Release::QuitMessage && !GetMessage(&message, nullptr, 0, 0)) {
            quitCode = static_cast<int>(message.wParam);
        }
    });
    switch (GetParam()) {
    case Release::EndOfTheUiLoop: prompts.shutDown(); break;
    case Release::DroppedTask:
        // The loop goes with the box's task queued (its wake-up is in this
        // thread's queue), never run.
        ASSERT_TRUE(platform::waitFor(platform::MessageQueue::current(), 10s).signaled());
        loop.reset();
        break;
    // Nothing to do here; WM_QUIT releases the asker.
    case Release::QuitMessage: break;
    }
    asker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(answer.load(), 2) << "the dismissed answer";
    EXPECT_TRUE(shown.asked.empty()) << "nothing was shown";
    if (GetParam() == Release::QuitMessage) {
        EXPECT_EQ(quitCode.load(), 9) << "WM_QUIT is posted again for the thread's own loop";
    }
    if (GetParam() == Release::EndOfTheUiLoop) {
        // Later questions are dismissed at once; a task still queued shows nothing.
        std::thread([&] {
            // A dismissed yes-or-no question answers false, and a dismissed three-way question
            // answers Cancel.
            EXPECT_FALSE(prompts.askYesNo("again", "c"));
            EXPECT_EQ(prompts.askYesNoCancel("and again", "c", Prompts::Icon::Question), Prompts::Answer::Cancel);
        }).join();
        // Drains tasks queued before the end; none of them may reach the scripted prompts.
        loop->runPending();
        EXPECT_TRUE(shown.asked.empty());
    }
}

TEST(ThreadPromptsTest, AThreeWayQuestionKeepsItsIconAndAnswer)
{
    QueueUiLoop loop;
    ScriptedPrompts shown;
    // A Yes-No-Cancel question takes the three-way answers first.
    shown.threeWayAnswers = {Prompts::Answer::Cancel};
    ThreadPrompts prompts(loop, shown);
    std::atomic<bool> returned{false};
    // The answer starts as Yes, so the Cancel seen afterwards can only come from the script.
    std::atomic<Prompts::Answer> answer{Prompts::Answer::Yes};
    std::thread asker([&] {
        answer = prompts.askYesNoCancel("Interrupt?", "Warning", Prompts::Icon::Warning);
        returned = true;
        loop.post([] {});
    });
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, 10s));
    asker.join();
    EXPECT_EQ(answer.load(), Prompts::Answer::Cancel);
    ASSERT_EQ(shown.asked.size(), 1u);
    // The scripted prompts record the icon only for three-way questions, so Warning shows the icon
    // came across the thread.
    EXPECT_EQ(shown.asked[0].icon, Prompts::Icon::Warning);
    // With no three-way answer left, the script's Yes or No answers.
    shown.answers = {true};
    // Asked on the UI thread with no three-way answer left, the question falls back to the
    // yes-or-no answers, here true, and so answers Yes.
    EXPECT_EQ(prompts.askYesNoCancel("Again?", "Warning", Prompts::Icon::Question), Prompts::Answer::Yes);
}

// The release test runs once for each of the three values.
INSTANTIATE_TEST_SUITE_P(Releases, ThreadPromptsReleaseTest,
    ::testing::Values(Release::EndOfTheUiLoop, Release::DroppedTask, Release::QuitMessage));

} // namespace
} // namespace vemo::ui
