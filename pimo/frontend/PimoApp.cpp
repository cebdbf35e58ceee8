#include "pimo/frontend/PimoApp.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pimo/frontend/InstanceTable.h"
#include "pimo/frontend/MainFrame.h"
#include "pimo/frontend/PimoDlgModule.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/pimo_command_line.h"
#include "pimo/frontend/pimo_exit_code.h"
#include "pimo/frontend/pimo_run_inputs.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/serial/phone_ports.h"
#include "platform/termination_signals.h"

namespace vemo::pimo {

namespace {
std::atomic<CPimoApp*> g_pApp{nullptr};
constexpr const char* kBoxCaption = "Pimo FU";
// The bound of the dialog module's decision on the command line (its
// registry values and the parse; a bound, not one of the system's waits).
constexpr platform::Milliseconds kStartupDecisionWait{5000};
// As long as the engine may take to close (its interpreter, its phone).
constexpr platform::Milliseconds kEngineCloseWait{30000};
// As long as the modules' threads may take to end after their Terminate.
constexpr platform::Milliseconds kModulesEndWait{30000};
// "Vemo server connection: FAIL": also a run in a store where the phone
// server is not registered, which could reach no server.
constexpr int kServerConnectionFailed = -500;
} // namespace

std::atomic<int> g_nSyncMessage{0};

CPimoApp* GetPimoApp()
{
    return g_pApp.load();
}

CPimoApp::CPimoApp(std::string commandLine, PimoModuleFactory factory)
    : m_sCommandLine(std::move(commandLine))
    , m_Factory(std::move(factory))
{
    if (!m_Factory.dialog) {
        m_Factory.dialog = [](const std::string& name) { return new CPimoDlgModule(name); };
    }
    if (!m_Factory.engine) {
        m_Factory.engine = [](const std::string& name) { return new CPimoDllModule(name); };
    }
    g_pApp.store(this);
}

CPimoApp::~CPimoApp()
{
    g_pApp.store(nullptr);
}

bool CPimoApp::InitInstance(int& argc, char** argv)
{
    // The hidden main window, kept hidden, becomes the application's main
    // window before any module starts, so that the modules can close it.
    m_pFrame = CMainFrame::Create(argc, argv);
    {
        std::lock_guard lock(m_MainWindowLock);
        m_pMainFrame = m_pFrame.get();
        if (m_bCloseRequested) {
            m_pMainFrame->PostMessage(WM_CLOSE);
        }
    }
    m_MainWindowSet.set();
    m_pInstanceTable = std::make_unique<CInstanceTable>();
    m_bTooMany = m_pInstanceTable->IsTooMany();

    std::string logFolder = ".";
    if (auto folder = platform::logDirectory(); folder.ok()) {
        logFolder = folder->string();
    }
    m_pModules = CModuleCollectionNew::Create(logFolder, ".");
    m_pDlgModule = m_Factory.dialog(CPimoDlgModule::kName);
    m_pDllModule = m_Factory.engine(CPimoDllModule::kName);
    if (m_pDlgModule && m_pDllModule) {
        m_pDlgModule->SetEngineModule(m_pDllModule);
        m_pDllModule->SetDialogModule(m_pDlgModule);
    }
    if (!m_pModules->AddModule(m_pDlgModule)) {
        forceEnd(kDlgModuleLoadFailed);
    }
    if (!m_pModules->AddModule(m_pDllModule)) {
        forceEnd(kDllModuleLoadFailed);
    }
    if (!m_pModules->Startup()) {
        forceEnd(kStartupFailed);
    }
    // The application goes on once it has a main window (made above, so at once).
    m_MainWindowSet.wait();

    if (m_bTooMany) {
        m_pFrame->ShowMessage("To many instances", kBoxCaption, ui::Prompts::Icon::None, true);
        return false;
    }
    g_nSyncMessage.store(
        m_pInstanceTable->RegisterSyncMessage(static_cast<std::int32_t>(platform::currentProcessId())));
    return true;
}

int CPimoApp::ExitInstance()
{
    int code = 0;
    // No step begins from here on; a step still running (the program was
    // asked to end) is aborted and its failure noted before the code is
    // chosen.
    if (m_pDllModule) {
        m_pDllModule->BeginProgramEnd();
    }
    // The dialog module decides on the command line and sends no more runs;
    // what it still sends uses the engine-driving module, which must outlive
    // it.
    const bool decided = !m_pDlgModule || m_pDlgModule->WaitStartupDecided(kStartupDecisionWait);
    if (m_pDlgModule) {
        m_pDlgModule->StopRuns(kModulesEndWait);
    }
    const bool settled = !m_pDllModule || m_pDllModule->AbortAndSettle(kEngineCloseWait);
    if (m_bTooMany) {
        // A copy too many is a failed start: an unattended caller must not
        // read the refusal as success.
        code = kStartupFailed;
    } else if (!settled) {
        // The step holds the engine's thread: its code, never 0.
        code = m_pDllModule->RunFailureCode();
    } else if (m_pDllModule && m_pDllModule->m_bEngineOpen.load()) {
        code = m_pDllModule->LastStatusCode();
    } else if (m_pDlgModule) {
        // A close that came before the dialog module had decided on the
        // command line (a signal at once) must not end a refused run, or an
        // accepted one not carried out, with 0.
        if (decided) {
            code = m_pDlgModule->m_nExitCode.load();
            m_bCommandLineRefused = m_pDlgModule->m_bCmdLineError;
        } else {
            code = kStartupFailed;
        }
    }
    if (code == 0 && m_pDllModule) {
        // A run whose step failed never ends with 0 (a failed step followed
        // by a successful restart resets the engine's status), nor does a
        // run ended before its end message with a command not carried out.
        code = m_pDllModule->RunEndCode();
    }
    m_bRunCutShort = m_pDllModule && m_pDllModule->RunCutShort();
    if (m_bRunCutShort) {
        m_sNotCarriedOut = m_pDllModule->NotCarriedOutStep();
    }
    if (m_pDllModule) {
        // The dialog module ends first; the engine-driving module's last
        // handlers then touch no button of it.
        m_pDllModule->SetDialogModule(nullptr);
        // The engine (its interpreter, its phone connection) is closed on
        // its own thread before the modules end: ending them waits only a
        // bounded time, and the process must not end under the engine. A
        // step that never settled holds that thread: the close would only
        // wait behind it.
        if (settled && m_pDllModule->m_bEngineOpen.load()) {
            m_pDllModule->CloseEngineForExit(kEngineCloseWait);
        }
    }
    if (m_pModules) {
        m_pModules->TerminateAll();
        // A module whose end outlasted its Terminate wait (the dialog
        // module still showing the run's last texts on a loaded machine)
        // still ends: its lines reach standard output, and nothing of it
        // runs while the process ends. A step that never settled keeps its
        // thread for good.
        m_bThreadsLeft = !settled || !m_pModules->WaitForModuleThreads(kModulesEndWait);
        m_pModules.reset();
    }
    m_pDlgModule = nullptr;
    m_pDllModule = nullptr;
    {
        std::lock_guard lock(m_MainWindowLock);
        m_pMainFrame = nullptr;
    }
    m_pInstanceTable.reset();
    return code;
}

int CPimoApp::Run(int& argc, char** argv)
{
    if (InitInstance(argc, argv)) {
        m_pFrame->RunMessageLoop();
    }
    return ExitInstance();
}

bool CPimoApp::CheckPortConflict()
{
    if (m_bPortBoxShown.load() || !m_pInstanceTable || !m_pInstanceTable->PortInUseTwice()) {
        return false;
    }
    m_bPortBoxShown.store(true);
    m_pFrame->ShowMessage("More than 1 instances use the same comm port", kBoxCaption, ui::Prompts::Icon::None, true);
    m_bPortBoxShown.store(false);
    return true;
}

ui::UiLoop* CPimoApp::MainThreadLoop() const
{
    return m_pFrame ? &m_pFrame->MainLoop() : nullptr;
}

bool CPimoApp::PostMainWindowMessage(UINT message)
{
    std::lock_guard lock(m_MainWindowLock);
    return m_pMainFrame != nullptr && m_pMainFrame->PostMessage(message);
}

void CPimoApp::RequestClose()
{
    std::lock_guard lock(m_MainWindowLock);
    m_bCloseRequested = true;
    if (m_pMainFrame) {
        m_pMainFrame->PostMessage(WM_CLOSE);
    }
}

void CPimoApp::forceEnd(int code)
{
    // The slot is freed first, so the other copies do not see it held.
    m_pInstanceTable.reset();
    std::fprintf(stderr, "%s\n", PimoExitLine(code).c_str());
    std::fflush(nullptr);
    std::_Exit(PimoExitStatus(code));
}

namespace {

void PrintRefusal(int code)
{
    std::fprintf(stderr, "%s\nRun pimo --help for the keywords.\n", PimoExitLine(code).c_str());
}

} // namespace

int RunPimoProgram(int argc, char** argv, PimoModuleFactory factory)
{
    // Before any thread starts, so that every thread leaves the signals to it.
    platform::TerminationSignals terminations;
    std::string commandLine = RebuildCommandLine(argc - 1, argv + 1);
    // The whole command line is judged before anything else, so that a
    // mistyped one gets its own code in any store. The files an accepted
    // one names are checked before the phone is touched: a run that could
    // not read one would fail its step only after the connection, and a
    // CEFS run would have reset a healthy phone and reported it failed.
    CPimoRunSettings settings;
    const int judged = JudgeCommandLine(commandLine, settings);
    if (judged == 0) {
        if (const std::vector<RefusedRunInput> refused = CheckRunInputs(settings); !refused.empty()) {
            for (const RefusedRunInput& input : refused) {
                std::fprintf(stderr, "%s\n", input.text.c_str());
            }
            std::fprintf(stderr, "%s\n", PimoExitLine(refused.front().code).c_str());
            return PimoExitStatus(refused.front().code);
        }
    }
    // A run sets the server's options and registers ports before anything
    // else; in a store without the server those keys would be made
    // volatile, where vemo-register needs ordinary ones. Said before
    // anything is written; a refused command line is refused here alike.
    if (!platform::phoneServerRegistered()) {
        if (judged != 0) {
            PrintRefusal(judged);
            return PimoExitStatus(judged);
        }
        std::fprintf(stderr, "pimo: %s\n%s\n", platform::kServerNotRegistered,
            PimoExitLine(kServerConnectionFailed).c_str());
        return PimoExitStatus(kServerConnectionFailed);
    }
    CPimoApp app(std::move(commandLine), std::move(factory));
    std::thread watch([&terminations, &app] {
        if (terminations.wait() != 0) {
            app.RequestClose();
        }
    });
    const int code = app.Run(argc, argv);
    terminations.interrupt();
    watch.join();
    if (code != 0) {
        if (app.RunCutShort()) {
            // The code is the table code of the step not carried out, which
            // reads as that step's own failure ("Loading PlainIni file
            // failed"): the step is named.
            std::fputs("pimo: the run was stopped before its end\n", stderr);
            if (!app.NotCarriedOut().empty()) {
                std::fprintf(stderr, "not carried out: %s\n", app.NotCarriedOut().c_str());
            }
        }
        if (app.CommandLineRefused()) {
            PrintRefusal(code);
        } else {
            std::fprintf(stderr, "%s\n", PimoExitLine(code).c_str());
        }
    }
    if (app.ThreadsLeft()) {
        // A module's thread still runs (a step that never settled): the
        // process ends here, before the parts that thread uses go away.
        std::fflush(nullptr);
        ::_exit(PimoExitStatus(code));
    }
    return PimoExitStatus(code);
}

} // namespace vemo::pimo
