// vemo-server: the phone server program. It registers or unregisters its
// classes when asked; otherwise it runs one server per settings store (a
// lock file beside the machine hive, one in the runtime folder for its
// socket; a lock left by a server that died is free again), offers the
// server object to other processes, loads the port configuration, starts
// the server and runs until the last client leaves with automatic shutdown
// on, or until SIGTERM/SIGINT. Exit codes: 0 for a normal end, -1 when
// another instance runs, 1 for any failure, 2 for a refused command line.
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <cstdio>
#include <thread>
#include <string>

#include "com/activation.h"
#include "com/class_factory.h"
#include "com/registration.h"
#include "com/rpc/proxy.h"
#include "com/rpc/runtime.h"
#include "interfaces/server_classes.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/registry/hive_locations.h"
#include "platform/registry/registry.h"
#include "platform/message_queue.h"
#include "platform/termination_signals.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "server/instance_lock.h"
#include "server/orvel_resources.h"
#include "server/orvel_server.h"
#include "server/orvel_server_factory.h"
#include "server/port_config.h"
#include "server/server_command_line.h"
#include "server/server_trace.h"
#include "server/task_loop.h"
#include "server/thread_trace_snapshot.h"

#ifdef VEMO_SERVER_TRAY
#include <QApplication>
#include <QGuiApplication>

#include "server/tray_view.h"
#include "ui/qt/dialog_view.h"
#include "ui/qt/qt_ui_loop.h"
#endif

extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_shared[];
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_orvel_server[];

namespace {

using namespace vemo;
using namespace vemo::server;

constexpr int kAnotherInstance = -1;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr const char* kLogName = "vemo-server.log";

constexpr com::ClassInfo kClasses[] = {
    {&CLSID_OrvelServer, "Tessovar.OrvelServer.1", "Tessovar.OrvelServer", "Tessovar.OrvelServer Class", nullptr},
    {&CLSID_OrvelServerFactory, "Tessovar.OrvelServerFactory.1", "Tessovar.OrvelServerFactory",
        "Tessovar.OrvelServerFactory Class", nullptr},
    {&CLSID_OrvelResources, "Tessovar.OrvelResources.1", "Tessovar.OrvelResources", "Tessovar.OrvelResources Class",
        nullptr},
    {&CLSID_OrvelPortConfig, "Tessovar.ListPC.1", "Tessovar.ListPC", "Tessovar.ListPC Class", nullptr},
    {&CLSID_ThreadTraceSnapshot, "OrvelServer.ThreadTraceSnapshot.1", "OrvelServer.ThreadTraceSnapshot",
        "ThreadTraceSnapshot Class", nullptr},
};

// "High_Priority" asks for more of the processor: a nice value below the
// default where the system permits it.
void applyPriority()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tessovar\\VEMO\\Params\\Server_Process", 0, KEY_READ, &key)
        != ERROR_SUCCESS) {
        return;
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueEx(key, "High_Priority", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS
        && value != 0) {
        (void)setpriority(PRIO_PROCESS, 0, -5);
    }
    RegCloseKey(key);
}

// Hands every activation the one server object, until its stop is decided.
class ServerClassObject : public com::ComObjectRoot, public IClassFactory {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IClassFactory>>;
    explicit ServerClassObject(com::ComObject<COrvelServer>* server)
        : server_(server)
    {
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out != nullptr) {
            *out = nullptr;
        }
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // Decided after the class object was handed out (the shell suspends
        // the class objects just after the decision): the activator waits
        // for this process's end and asks the next server. Admitted, the
        // caller holds the automatic stop until it registers.
        if (const HRESULT hr = server_->admitActivation(); FAILED(hr)) {
            return hr;
        }
        return server_->unknown()->QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    com::ComPtr<com::ComObject<COrvelServer>> server_;
};

// The process shell's side of the server: its quit and its task window's
// messages, both posted to the main thread (its queue, or the Qt loop's).
class Shell : public ServerShell {
public:
    Shell(DWORD mainThread, COrvelServer& server)
        : post_([mainThread](UINT message) { PostThreadMessage(mainThread, message, 0, 0); })
        , server_(server)
    {
    }
    // The server decided the stop itself (its last client has gone).
    void requestQuit() override
    {
        suspendActivations();
        quit_.store(true);
        post_(WM_NULL);
    }
    void postTaskWindowMessage(UINT message) override { post_(message); }
    bool quitRequested() const { return quit_.load(); }
    // The shell decides the stop (a signal, a shutdown the task window went
    // through): the server takes no client from this moment on, not only
    // once the loop has ended and the ports stop.
    void setQuit()
    {
        server_.decideShutdown();
        suspendActivations();
        quit_.store(true);
    }
    // Set before the server starts; called from any thread.
    void setPoster(std::function<void(UINT)> post) { post_ = std::move(post); }

private:
    // From the decided stop on, another process's activation goes to the
    // next server: the activator waits for this one to end and starts it.
    static void suspendActivations() { CoSuspendClassObjects(); }

    std::function<void(UINT)> post_;
    COrvelServer& server_;
    std::atomic<bool> quit_{false};
};

// Without a display nobody can answer the shutdown flow's questions: they
// answer No, so a server with clients keeps running.
class NoDisplayPrompts : public ui::Prompts {
public:
    Answer askQuestion(const std::string& text, const std::string&, Icon, Buttons) override
    {
        TraceMessage("    no display to ask: %.120s", text.c_str());
        return Answer::No;
    }
    int runModal(ui::DialogModel& dialog) override
    {
        TraceMessage("    no display for \"%s\"", dialog.caption().c_str());
        return 1;
    }
};

// The main thread's loop: the task window's messages until the quit.
void runMessageLoop(Shell& shell, IOrvelServer* server)
{
    NoDisplayPrompts prompts;
    TaskLoop taskLoop(TaskWindowSettings::read(), prompts, [&shell] { shell.setQuit(); });
    taskLoop.setServer(server);
    MSG message;
    while (!shell.quitRequested() && GetMessage(&message, nullptr, 0, 0) > 0) {
        switch (message.message) {
        case WM_ORVEL_UPDATE_TRAY:
            taskLoop.tipText(); // also releases callers waiting for the running state
            break;
        case WM_ORVEL_SHUTDOWN: taskLoop.shutdownFlow(); break;
        default: break;
        }
    }
}

#ifdef VEMO_SERVER_TRAY
// With a display the main thread runs Qt's loop: the splash, the tray icon
// and the dialogs; the shell's messages arrive through its UI loop.
class QtFace {
public:
    QtFace(int& argc, char** argv, Shell& shell)
        : application_(argc, argv)
        , settings_(TaskWindowSettings::read())
        , prompts_(&splash_)
        , loop_(settings_, prompts_, [&shell] { shell.setQuit(); })
        , tray_(loop_, splash_)
        , shell_(shell)
    {
        shell.setPoster([this](UINT message) { messages_.post([this, message] { handle(message); }); });
        if (!settings_.noTrayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
            tray_.icon().show();
        }
    }
    void showStatus(const char* status)
    {
        if (!settings_.noSplash) {
            splash_.setStatus(status);
            splash_.show();
            QApplication::processEvents();
        }
    }
    void hideSplash() { splash_.hide(); }
    void run(IOrvelServer* server)
    {
        loop_.setServer(server);
        if (!shell_.quitRequested()) {
            QApplication::exec();
        }
        loop_.setServer(nullptr);
    }

private:
    void handle(UINT message)
    {
        if (message == WM_ORVEL_UPDATE_TRAY) {
            tray_.refreshTip();
        } else if (message == WM_ORVEL_SHUTDOWN) {
            loop_.shutdownFlow((QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0);
        } else if (message == WM_QUIT) {
            shell_.setQuit();
        }
        if (shell_.quitRequested()) {
            QApplication::quit();
        }
    }

    QApplication application_;
    ui::qt::QtUiLoop messages_; // the shell's messages, from any thread
    TaskWindowSettings settings_;
    SplashWindow splash_;
    ui::qt::QtPrompts prompts_;
    TaskLoop loop_;
    TrayView tray_;
    Shell& shell_;
};
#endif

// The main thread's face: Qt's loop with the splash and the tray icon when
// there is a display (in a build with the tray), else the task window's
// message loop alone.
class Face {
public:
    Face(int& argc, char** argv, Shell& shell)
    {
#ifdef VEMO_SERVER_TRAY
        if (ui::displayPresent()) {
            qt_.emplace(argc, argv, shell);
        }
#else
        (void)argc;
        (void)argv;
        (void)shell;
#endif
    }
    void showStatus([[maybe_unused]] const char* status)
    {
#ifdef VEMO_SERVER_TRAY
        if (qt_) {
            qt_->showStatus(status);
        }
#endif
    }
    // Runs the main thread's loop until the quit.
    void run(Shell& shell, IOrvelServer* server)
    {
#ifdef VEMO_SERVER_TRAY
        if (qt_) {
            qt_->hideSplash();
            qt_->run(server);
            return;
        }
#endif
        runMessageLoop(shell, server);
    }

private:
#ifdef VEMO_SERVER_TRAY
    std::optional<QtFace> qt_;
#endif
};

// Whether standard error is the log file (a server started on demand).
bool diagnosticsInLog = false;

// Why this server does not run, on standard error and in its log file.
void sayRefusal(const std::string& why)
{
    const std::string line = "vemo-server: " + why + "\n";
    std::fputs(line.c_str(), stderr);
    if (auto folder = platform::logDirectory(); folder && !diagnosticsInLog) {
        (void)platform::appendToFile(*folder / kLogName, line);
    }
}

// One server per settings store: the exit code when another instance holds
// it or the lock fails (after saying why), nothing when this process holds it.
std::optional<int> refusedInstance(InstanceLock& lock)
{
    switch (lock.acquire(platform::Milliseconds(1000))) {
    case InstanceLock::Outcome::Acquired: break;
    case InstanceLock::Outcome::AnotherInstance: sayRefusal(lock.refusal()); return kAnotherInstance;
    case InstanceLock::Outcome::Failed: sayRefusal(lock.refusal()); return kFailure;
    }
    return std::nullopt;
}

// The port configuration object, attached to the server, which loads it
// with its own configuration; null when it cannot be made.
com::ComPtr<com::ComObject<COrvelPortConfig>> attachPortConfiguration(com::ComObject<COrvelServer>& server)
{
    com::ComPtr<com::ComObject<COrvelPortConfig>> ports;
    if (SUCCEEDED(com::makeObject<COrvelPortConfig>(&ports, server))) {
        server.attachPortConfiguration(ports->unknown(),
            [config = ports.Get()] { return config->LoadConfiguration(); });
    }
    return ports;
}

// The classes this process offers to other processes: the server object
// and the thread trace snapshot.
class OfferedClasses {
public:
    // False when either cannot be offered.
    bool offer(com::ComObject<COrvelServer>* server)
    {
        return SUCCEEDED(com::makeObject<ServerClassObject>(&classObject_, server))
            && SUCCEEDED(CoRegisterClassObject(CLSID_OrvelServer, classObject_->unknown(), CLSCTX_LOCAL_SERVER,
                REGCLS_MULTIPLEUSE, &serverCookie_))
            && SUCCEEDED(CoRegisterClassObject(CLSID_ThreadTraceSnapshot, &com::classFactory<CThreadTraceSnapshot>,
                CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &snapshotCookie_));
    }
    // The class objects go last: until then a client that comes is told
    // CO_E_SERVER_STOPPING (they are suspended from the decided stop on, or
    // here after a start that failed), and its activation waits for this
    // process to end and starts the next server.
    void withdraw()
    {
        CoSuspendClassObjects();
        if (snapshotCookie_ != 0) {
            CoRevokeClassObject(snapshotCookie_);
        }
        if (serverCookie_ != 0) {
            CoRevokeClassObject(serverCookie_);
        }
    }

private:
    com::ComPtr<com::ComObject<ServerClassObject>> classObject_;
    DWORD serverCookie_ = 0;
    DWORD snapshotCookie_ = 0;
};

// The started server's run, until the quit. SIGTERM and SIGINT end the
// loop without a question.
void serveUntilQuit(platform::TerminationSignals& terminations, Shell& shell, Face& face, IOrvelServer* server)
{
    std::thread signalWatch([&terminations, &shell] {
        if (terminations.wait() != 0) {
            shell.setQuit();
            shell.postTaskWindowMessage(WM_QUIT);
        }
    });
    shell.postTaskWindowMessage(WM_ORVEL_UPDATE_TRAY);
    face.run(shell, server);
    terminations.interrupt();
    signalWatch.join();
}

int run(platform::TerminationSignals& terminations, int& argc, char** argv)
{
    InstanceLock lock;
    if (const std::optional<int> refused = refusedInstance(lock)) {
        return *refused;
    }
    TraceMessage("ORVEL Server: loading libraries");
    com::rpc::registerMarshallers(vemoMarshallers_orvel_shared);
    com::rpc::registerMarshallers(vemoMarshallers_orvel_server);

    // A client handed the server holds the automatic stop for as long as an
    // activation waits for a server's start.
    ServerOptions options;
    options.arrivalBound = com::rpc::readSettings().serverStartTimeout;
    com::ComPtr<com::ComObject<COrvelServer>> server;
    if (FAILED(com::makeObject<COrvelServer>(&server, options)) || FAILED(server->CreateServerObjects())) {
        return kFailure;
    }
    if (startedOnDemand(argc, argv)) {
        server->holdForStarter();
    }
    const DWORD mainThread = GetCurrentThreadId();
    platform::MessageQueue::current();
    Shell shell(mainThread, *server.Get());
    Face face(argc, argv, shell);
    server->setShell(&shell);
    com::ComPtr<com::ComObject<COrvelPortConfig>> ports = attachPortConfiguration(*server.Get());

    int result = kFailure;
    OfferedClasses classes;
    if (!classes.offer(server.Get())) {
        TraceCode(kTraceClassObjectFailed);
        std::fprintf(stderr, "vemo-server: cannot offer the server to other processes\n");
    } else {
        face.showStatus("Starting server");
        server->ConfigurationLoad();
        if (server->StartEventDispatchThread() && SUCCEEDED(server->Start())) {
            serveUntilQuit(terminations, shell, face, server.Get());
            face.showStatus("Shutting down server");
            server->Stop();
            server->ConfigurationSave();
            result = 0;
        } else {
            std::fprintf(stderr, "vemo-server: the server did not start\n");
        }
    }
    ports.Reset();
    server->ReleaseServerObjects();
    classes.withdraw();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the terminations to it.
    platform::TerminationSignals terminations;
    const ServerCommand mode = parseServerCommandLine(argc, argv);
    if (mode == ServerCommand::Done) {
        return 0;
    }
    if (mode == ServerCommand::Refused) {
        return kUsage;
    }
    if (mode == ServerCommand::Status) {
        // The server on the user's socket counts only when it serves this
        // settings store (its clients would be refused otherwise).
        const auto program = platform::programPath();
        const bool answers = com::rpc::localServerAnswers(program);
        const auto served = answers ? com::rpc::localServerStore(program) : std::filesystem::path();
        const auto own = served.empty() ? served : com::rpc::settingsStoreFolder();
        if (!served.empty() && !own.empty() && served != own) {
            std::printf("not running (the server on %s serves the settings store in %s)\n",
                com::rpc::localServerSocket(program).c_str(), served.c_str());
            return 3;
        }
        std::puts(answers ? "running" : "not running");
        return answers ? 0 : 3;
    }
    // A server of the machine's shared store (/var/lib/vemo) serves every
    // user of the station: its logs stay with that store, where each of them
    // finds them, not with whichever user started it.
    if (const auto store = platform::hiveFiles(platform::HiveKind::Machine, platform::StoreLocation::fromEnvironment());
        store && store->shared) {
        platform::setMachineLogDirectory(store->persistent.parent_path().parent_path() / "log");
    }
    if (mode == ServerCommand::Run) {
        // Started on a client's request, its standard error leads nowhere:
        // what it has to say goes to its log file instead.
        if (auto folder = platform::logDirectory()) {
            diagnosticsInLog = log::keepDiagnosticsIn(*folder / kLogName);
        }
    }
    applyPriority();
    SetTraceStartTime();
    TraceMessage("ORVEL Server: starting");
    if (mode == ServerCommand::Register || mode == ServerCommand::Unregister) {
        const std::string program = platform::programPath().string();
        const bool registering = mode == ServerCommand::Register;
        const HRESULT hr = registering ? com::registerLocalServerClasses(kClasses, program.c_str())
                                       : com::unregisterClasses(kClasses);
        if (FAILED(hr)) {
            TraceCode(registering ? kTraceRegServerFailed : kTraceUnregServerFailed);
            std::fprintf(stderr, "vemo-server: %s failed (0x%08X)\n", registering ? "registration" : "unregistration",
                static_cast<unsigned>(hr));
            return kFailure;
        }
        std::printf("vemo-server: %s %s\n", registering ? "registered" : "unregistered", program.c_str());
        return 0;
    }
    const int result = run(terminations, argc, argv);
    TraceMessage("ORVEL Server terminating");
    if (COrvelServerFactory::threadsLeftRunning() > 0) {
        // An operation that did not end within the stop's bound still runs:
        // the process ends without the static destructors it may rely on.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
