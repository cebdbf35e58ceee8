#include "ui/thread_prompts.h"

#include <array>

#include "platform/message_queue.h"

namespace vemo::ui {

namespace {
constexpr int kIdCancel = 2;

// Set when the question's task has gone, run or dropped unrun: either way
// nobody will answer any more.
class Finished {
public:
    explicit Finished(std::shared_ptr<platform::Event> event)
        : event_(std::move(event))
    {
    }
    Finished(const Finished&) = delete;
    Finished& operator=(const Finished&) = delete;
    ~Finished() { event_->set(); }

private:
    std::shared_ptr<platform::Event> event_;
};

// Serves the asking thread's queue until `done` or `ended` is set; false when
// WM_QUIT came first (posted again for the thread's own loop).
bool serveUntil(platform::Event& done, platform::Event& ended)
{
    std::array<platform::Waitable*, 2> objects = {&done, &ended};
    for (;;) {
        MSG message;
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            if (!CallMsgFilter(&message, MSGF_MESSAGEBOX)) {
                DispatchMessage(&message);
            }
        }
        const DWORD result = MsgWaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), FALSE,
            INFINITE, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1 || result == WAIT_FAILED) {
            return true;
        }
    }
}
} // namespace

ThreadPrompts::ThreadPrompts(UiLoop& loop, Prompts& shown)
    : loop_(loop)
    , shown_(shown)
{
}

void ThreadPrompts::waitFor(std::function<void(Prompts&)> question)
{
    if (loop_.onUiThread()) {
        question(shown_);
        return;
    }
    if (ended_.isSet()) {
        return;
    }
    // The asker's queue exists before the box does: what is posted to this
    // thread while the box is open waits there for the nested loop.
    platform::MessageQueue::current();
    auto done = std::make_shared<platform::Event>(platform::Event::Reset::Manual);
    auto finished = std::make_shared<Finished>(done);
    const bool posted = loop_.post([this, finished = std::move(finished), question = std::move(question)] {
        if (!ended_.isSet()) {
            question(shown_);
        }
    });
    if (posted) {
        serveUntil(*done, ended_);
    }
}

Prompts::Answer ThreadPrompts::askQuestion(const std::string& text, const std::string& caption, Icon icon,
    Buttons buttons)
{
    // Copies: an asker released by the end must leave nothing the UI
    // thread still reads. Dismissed is Cancel, which a Yes/No question
    // takes as No.
    return ask<Answer>([text, caption, icon, buttons](
                           Prompts& prompts) { return prompts.askQuestion(text, caption, icon, buttons); },
        Answer::Cancel);
}

int ThreadPrompts::runModal(DialogModel& dialog)
{
    return ask<int>([&dialog](Prompts& prompts) { return prompts.runModal(dialog); }, kIdCancel);
}

void ThreadPrompts::beep()
{
    waitFor([](Prompts& prompts) { prompts.beep(); });
}

void ThreadPrompts::showMessage(const std::string& text, const std::string& caption, Icon icon, bool systemModal)
{
    waitFor([text, caption, icon, systemModal](
                Prompts& prompts) { prompts.showMessage(text, caption, icon, systemModal); });
}

// A picker dismissed by the UI thread's end is a cancelled one.
std::optional<std::string> ThreadPrompts::chooseFile(const FileRequest& request)
{
    return ask<std::optional<std::string>>([request](Prompts& prompts) { return prompts.chooseFile(request); },
        std::nullopt);
}

FolderChoice ThreadPrompts::chooseFolder(const FolderRequest& request)
{
    return ask<FolderChoice>([request](Prompts& prompts) { return prompts.chooseFolder(request); }, FolderChoice{});
}

void ThreadPrompts::shutDown()
{
    ended_.set();
}

} // namespace vemo::ui
