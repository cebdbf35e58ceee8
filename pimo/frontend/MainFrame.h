// CMainFrame: the main program's hidden main window. It is never shown; it
// is the window every part posts WM_CLOSE to when the program should end,
// and its loop is the application thread's only work. With a display the
// loop is Qt's event loop (message boxes are Qt's); without one it is the
// thread's message queue and a box's text goes to standard error. Made and
// run on the application thread; PostMessage and ShowMessage from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/win32_types.h"
#include "ui/dialog_model.h"
#include "ui/thread_prompts.h"
#include "ui/ui_loop.h"

namespace vemo::pimo {

class CMainFrame {
public:
    // Qt's loop when a display is present (and the Qt views are built),
    // else the thread's message queue.
    static std::unique_ptr<CMainFrame> Create(int& argc, char** argv);
    virtual ~CMainFrame() = default;

    // Any thread. WM_CLOSE ends the loop (also one posted before it runs);
    // other messages are ignored. False when the loop cannot take it.
    virtual bool PostMessage(UINT message) = 0;
    // Application thread: runs until WM_CLOSE.
    virtual void RunMessageLoop() = 0;
    // Any thread: an OK box, shown on the application thread; returns once
    // it is dismissed or the loop has ended. A module thread serves its own
    // module messages while it waits.
    void ShowMessage(const std::string& text, const std::string& caption, ui::Prompts::Icon icon, bool systemModal);
    // Any thread: the prompts of the program, shown on the application
    // thread (ui::ThreadPrompts). First called on the application thread.
    ui::Prompts& Prompts();
    // Any thread: the application thread's loop (views are made and fed there).
    ui::UiLoop& MainLoop() { return uiLoop(); }

protected:
    virtual ui::Prompts& prompts() = 0;
    virtual ui::UiLoop& uiLoop() = 0;
    // Application thread, after the loop: boxes still open count as dismissed.
    void LoopEnded();
    // Set once the loop has ended: no box is shown after it.
    platform::Event m_Ended{platform::Event::Reset::Manual};

private:
    std::unique_ptr<ui::ThreadPrompts> m_pThreadPrompts;
};

} // namespace vemo::pimo
