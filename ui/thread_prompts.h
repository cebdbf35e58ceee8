// Prompts that any thread may ask: the question is shown by the UI thread
// (through its UiLoop, with the UI thread's own Prompts), while the asking
// thread waits in a nested loop over its own message queue. That loop offers
// each message to the thread's message filter first (module messages are
// still handled) and hands window messages to the window dispatch, as a
// message box's loop does. A question still open when the UI thread's loop
// has ended (shutDown) counts as dismissed: Yes/No answers No, a dialog
// answers IDCANCEL. WM_QUIT taken by the nested loop ends the wait the same
// way and is posted again for the thread's own loop. Made and shut down on
// the UI thread; it must outlive every asker.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/event.h"
#include "ui/dialog_model.h"
#include "ui/file_prompts.h"
#include "ui/ui_loop.h"

namespace vemo::ui {

class ThreadPrompts final : public Prompts {
public:
    // `shown` asks on the UI thread that `loop` runs on.
    ThreadPrompts(UiLoop& loop, Prompts& shown);

    // Any thread. `question` runs on the UI thread with its Prompts; its
    // answer, or `dismissed` when the UI thread ended (or drops the task)
    // before answering. On the UI thread it runs at once.
    template <typename Answer> Answer ask(std::function<Answer(Prompts&)> question, Answer dismissed)
    {
        auto answer = std::make_shared<std::optional<Answer>>();
        waitFor([question = std::move(question), answer](Prompts& prompts) { *answer = question(prompts); });
        return answer->value_or(std::move(dismissed));
    }

    Answer askQuestion(const std::string& text, const std::string& caption, Icon icon, Buttons buttons) override;
    // The dialog's model is used on the UI thread while the asker waits:
    // the asker must not touch it until this returns.
    int runModal(DialogModel& dialog) override;
    void beep() override;
    void showMessage(const std::string& text, const std::string& caption, Icon icon, bool systemModal) override;
    std::optional<std::string> chooseFile(const FileRequest& request) override;
    FolderChoice chooseFolder(const FolderRequest& request) override;

    // UI thread, once its loop has ended: every waiting asker returns
    // (dismissed), and later questions are dismissed at once.
    void shutDown();

private:
    // Runs `question` on the UI thread; returns when it has run, was
    // dropped, or the UI thread ended; the nested loop serves this thread.
    void waitFor(std::function<void(Prompts&)> question);

    UiLoop& loop_;
    Prompts& shown_;
    platform::Event ended_{platform::Event::Reset::Manual};
};

} // namespace vemo::ui
