// CPimoApp: the main program's application object. It owns what lives for
// the whole process: the hidden main window and its loop, the instance
// table, the module collection with "PIMO_DLG" and "PIMO_DLL", and the exit
// code. All visible work happens on the modules' threads; the application
// thread runs InitInstance, the main window's loop until WM_CLOSE, and
// ExitInstance. One per process (GetPimoApp). The modules read its
// pointers without locks: they are set before the modules start and cleared
// only after the collection has ended them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "pimo/engine/ModuleBaseNew.h"
#include "platform/event.h"
#include "platform/message_queue.h"
#include "platform/win32_types.h"

namespace vemo::ui {
class UiLoop;
}

namespace vemo::pimo {

class CInstanceTable;
class CMainFrame;
class CPimoDlgModule;
class CPimoDllModule;

// Makes the two modules; a null module fails its add (a test builds one so).
struct PimoModuleFactory {
    std::function<CPimoDlgModule*(const std::string& name)> dialog;
    std::function<CPimoDllModule*(const std::string& name)> engine;
};

class CPimoApp {
public:
    // `commandLine` is the text after the program's name.
    explicit CPimoApp(std::string commandLine, PimoModuleFactory factory = {});
    ~CPimoApp();
    CPimoApp(const CPimoApp&) = delete;
    CPimoApp& operator=(const CPimoApp&) = delete;

    // True when the program runs on; false goes to ExitInstance. A failed
    // add or module start ends the process here with its code.
    bool InitInstance(int& argc, char** argv);
    // Ends the modules, frees the instance slot; the exit code. No step
    // begins any more; a step still running is aborted first; one that does
    // not settle gives its failure code, never 0, as does a run ended
    // before its end message with a command not carried out.
    int ExitInstance();
    // After ExitInstance: true when a module's thread still runs (a step
    // that never settled, a close that outlasted every wait).
    bool ThreadsLeft() const { return m_bThreadsLeft; }
    // After ExitInstance: the command line was refused (-300, -301, -302).
    bool CommandLineRefused() const { return m_bCommandLineRefused; }
    // After ExitInstance: the run ended before its end message with a
    // command not carried out (a signal, a close).
    bool RunCutShort() const { return m_bRunCutShort; }
    // After ExitInstance, for a run cut short: the step in words that was
    // not carried out ("converting plain.ini"); empty otherwise.
    const std::string& NotCarriedOut() const { return m_sNotCarriedOut; }
    // InitInstance, the main window's loop, ExitInstance: the exit code.
    int Run(int& argc, char** argv);

    // Dialog module's thread: shows "More than 1 instances use the same comm
    // port" when two copies hold the same port; true when it just did.
    bool CheckPortConflict();
    // Any thread: posts to the main window; false when there is none yet
    // (or any more).
    bool PostMainWindowMessage(UINT message);
    // Any thread (a signal's watcher): ends the program as closing its
    // window would; a close asked for before the main window exists is
    // posted once it does.
    void RequestClose();

    const std::string& GetCommandLine() const { return m_sCommandLine; }
    // Any thread, while the application runs: the main thread's loop, where
    // windows are made and fed; null before InitInstance.
    ui::UiLoop* MainThreadLoop() const;

    CPimoDlgModule* m_pDlgModule = nullptr;
    CPimoDllModule* m_pDllModule = nullptr;
    std::unique_ptr<CModuleCollectionNew> m_pModules;
    std::unique_ptr<CInstanceTable> m_pInstanceTable;
    std::atomic<bool> m_bPortBoxShown{false};

private:
    // A forced end of the start-up: frees the slot, reports the code and
    // ends the process without ExitInstance.
    [[noreturn]] void forceEnd(int code);

    std::string m_sCommandLine;
    PimoModuleFactory m_Factory;
    std::unique_ptr<CMainFrame> m_pFrame; // made in InitInstance, lives with the application
    std::mutex m_MainWindowLock;
    CMainFrame* m_pMainFrame = nullptr; // the main window; guarded by m_MainWindowLock
    bool m_bCloseRequested = false; // guarded by m_MainWindowLock
    platform::Event m_MainWindowSet{platform::Event::Reset::Manual};
    bool m_bTooMany = false;
    bool m_bThreadsLeft = false;
    bool m_bCommandLineRefused = false;
    bool m_bRunCutShort = false;
    std::string m_sNotCarriedOut;
};

// The application of this process; null outside its lifetime.
CPimoApp* GetPimoApp();

// The number of the registered message "Pimo_sync_message"; 0 until registered.
extern std::atomic<int> g_nSyncMessage;

// The program: the command line rebuilt from the arguments, the signals
// turned into a close, the application run; the process exit status.
// Construct nothing with threads before calling it.
int RunPimoProgram(int argc, char** argv, PimoModuleFactory factory = {});

} // namespace vemo::pimo
