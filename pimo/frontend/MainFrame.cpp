#include "pimo/frontend/MainFrame.h"

#include "platform/message_queue.h"
#include "platform/thread.h"

#ifdef VEMO_PIMO_QT
#include <QApplication>

#include "ui/qt/dialog_view.h"
#include "ui/qt/qt_ui_loop.h"
#endif

namespace vemo::pimo {

namespace {

// Without a display nobody answers: questions answer No, dialogs end
// cancelled, a box's text goes to standard error (the base's way).
class NoDisplayPrompts final : public ui::Prompts {
public:
    Answer askQuestion(const std::string&, const std::string&, Icon, Buttons) override { return Answer::No; }
    int runModal(ui::DialogModel&) override { return 2; } // IDCANCEL
};

// The loop over the application thread's message queue.
class QueueMainFrame final : public CMainFrame {
public:
    QueueMainFrame()
        : thread_(GetCurrentThreadId())
    {
    }
    bool PostMessage(UINT message) override { return PostThreadMessage(thread_, message, 0, 0) != FALSE; }
    void RunMessageLoop() override
    {
        MSG message;
        while (GetMessage(&message, nullptr, 0, 0) > 0) {
            if (loop_.dispatch(message)) {
                continue;
            }
            if (message.message == WM_CLOSE) {
                break;
            }
        }
        LoopEnded();
    }

protected:
    ui::Prompts& prompts() override { return prompts_; }
    ui::UiLoop& uiLoop() override { return loop_; }

private:
    DWORD thread_;
    ui::QueueUiLoop loop_;
    NoDisplayPrompts prompts_;
};

#ifdef VEMO_PIMO_QT
class QtMainFrame final : public CMainFrame {
public:
    QtMainFrame(int& argc, char** argv)
        : application_(argc, argv)
    {
        QApplication::setQuitOnLastWindowClosed(false);
    }
    bool PostMessage(UINT message) override
    {
        if (message != WM_CLOSE) {
            return true;
        }
        // Queued, so that a close posted before the loop runs still ends it.
        // exit(), not quit(): quit() first offers every window a close,
        // and the dialog's window answers a close by closing the program.
        return loop_.post([] { QCoreApplication::exit(0); });
    }
    void RunMessageLoop() override
    {
        QApplication::exec();
        LoopEnded();
    }

protected:
    ui::Prompts& prompts() override { return prompts_; }
    ui::UiLoop& uiLoop() override { return loop_; }

private:
    QApplication application_;
    ui::qt::QtPrompts prompts_;
    ui::qt::QtUiLoop loop_;
};
#endif

} // namespace

std::unique_ptr<CMainFrame> CMainFrame::Create(int& argc, char** argv)
{
    std::unique_ptr<CMainFrame> frame;
#ifdef VEMO_PIMO_QT
    if (ui::displayPresent()) {
        frame = std::make_unique<QtMainFrame>(argc, argv);
    }
#else
    (void)argc;
    (void)argv;
#endif
    if (!frame) {
        frame = std::make_unique<QueueMainFrame>();
    }
    frame->Prompts(); // on the application thread, before any module asks
    return frame;
}

void CMainFrame::ShowMessage(const std::string& text, const std::string& caption, ui::Prompts::Icon icon,
    bool systemModal)
{
    Prompts().showMessage(text, caption, icon, systemModal);
}

ui::Prompts& CMainFrame::Prompts()
{
    if (!m_pThreadPrompts) {
        // Made on the application thread before any module starts.
        m_pThreadPrompts = std::make_unique<ui::ThreadPrompts>(uiLoop(), prompts());
    }
    return *m_pThreadPrompts;
}

void CMainFrame::LoopEnded()
{
    m_Ended.set();
    if (m_pThreadPrompts) {
        m_pThreadPrompts->shutDown();
    }
}

} // namespace vemo::pimo
