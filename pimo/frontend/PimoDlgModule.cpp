#include "pimo/frontend/PimoDlgModule.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "pimo/engine/RegistryKey.h"
#include "pimo/frontend/InstanceTable.h"
#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/PimoDlg.h"
#include "pimo/frontend/PimoDllModule.h"
#include "pimo/frontend/pimo_commands.h"
#include "pimo/frontend/pimo_pause.h"
#include "pimo/frontend/pimo_port_advice.h"
#include "platform/last_error.h"
#include "platform/serial/phone_ports.h"
#include "platform/registry/registry.h"
#include "ui/dialog_model.h"

#ifdef VEMO_PIMO_QT
#include "pimo/frontend/PimoDlgLiteView.h"
#endif

namespace vemo::pimo {

namespace {
constexpr const char* kAutoShutdown = "Auto Server Shutdown";
constexpr const char* kSuppressSplash = "SuppressSplashScreen";
constexpr const char* kWorking = "working ...";
constexpr const char* kConnecting = "connecting ...";

// The dialog module whose dialog the engine's callbacks reach (one per
// process). A callback posts under the lock, and the module clears the
// target under it before it goes, so no post reaches a module that has gone.
std::mutex g_CallbackLock;
CPimoDlgModule* g_pCallbackTarget = nullptr; // guarded by g_CallbackLock

void ClearCallbackTarget(CPimoDlgModule* module)
{
    std::lock_guard lock(g_CallbackLock);
    if (g_pCallbackTarget == module) {
        g_pCallbackTarget = nullptr;
    }
}
// The UI loop of the dialog module's thread: its wake-ups arrive there as
// window messages, which the module loop hands to the window dispatch.
std::atomic<ui::QueueUiLoop*> g_pDialogLoop{nullptr};

void InstallDialogDispatch()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        auto previous = std::make_shared<platform::WindowDispatch>();
        *previous = platform::setWindowDispatch([previous](const MSG& message) -> LRESULT {
            if (ui::QueueUiLoop* loop = g_pDialogLoop.load(); loop && loop->dispatch(message)) {
                return 0;
            }
            return *previous ? (*previous)(message) : 0;
        });
    });
}
} // namespace

CPimoDlgModule::CPimoDlgModule(const std::string& name)
    : CModuleBaseNew(name)
{
    m_ScanPorts = [this](BYTE* buffer, int* phoneCount, int* size) {
        return ListUsbPhonePorts(buffer, phoneCount, size);
    };
    m_CloseProgram = [] {
        if (CPimoApp* app = GetPimoApp()) {
            app->PostMainWindowMessage(WM_CLOSE);
        }
    };
    m_AdviceSink = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    m_bUnattended = !ui::displayPresent();
}

CPimoDlgModule::~CPimoDlgModule()
{
    ClearCallbackTarget(this);
}

bool CPimoDlgModule::OnInit()
{
    AddMessageHandler(CMD__MESSAGE, &CPimoDlgModule::OnCmdMessage);
    AddMessageHandler(CMD__SET_TIMER, &CPimoDlgModule::OnCmdSetTimer);
    AddMessageHandler(CMD__SET_CLOSE, &CPimoDlgModule::OnCmdSetClose);
    AddMessageHandler(CMD__KILL_TIMER, &CPimoDlgModule::OnCmdKillTimer);
    AddMessageHandler(PIMO_RUN_END, &CPimoDlgModule::OnRunEnd);
    return true;
}

bool CPimoDlgModule::OnStartupCompleted()
{
    struct Decided {
        platform::Event& event;
        ~Decided() { event.set(); }
    } decided{m_StartupDecided};
    if (m_pMainDlgPrompts != nullptr) {
        ShowMainDialog();
        return true;
    }
    CPimoApp* app = GetPimoApp();
    // A copy too many does nothing: the application refuses it.
    if (app != nullptr && app->m_pInstanceTable && app->m_pInstanceTable->IsTooMany()) {
        return true;
    }
    if (app == nullptr && m_sCommandLine.empty()) {
        return true;
    }
    const std::string commandLine = app != nullptr ? app->GetCommandLine() : m_sCommandLine;
    if (const int code = CheckStartupRule(commandLine); code != 0) {
        return Refuse(code);
    }
    ApplyServerSettings(true, 0, 1);
    m_abPorts.fill(0);
    if (const int code = ParseCommandLine(commandLine, m_Settings); code != 0) {
        return Refuse(code);
    }
    Log(0, sourceName(__FILE__), __LINE__, 255, "Command line accepted: %s on port %s", m_Settings.m_sKeyword.c_str(),
        m_Settings.m_sPort.c_str());
    // The run is due from here: a program that ends before it was carried
    // out does not end with 0.
    OpenRun();
    // Counted before the decision is told: the program's end waits for
    // what this thread still does with the engine-driving module.
    if (!BeginSending()) {
        return true;
    }
    decided.event.set();
    struct Sent {
        CPimoDlgModule& module;
        ~Sent() { module.EndSending(); }
    } sent{*this};
    if (Ending()) {
        return true;
    }
    ShowLiteDialog();
    RunOperation();
    return true;
}

bool CPimoDlgModule::BeginSending()
{
    std::lock_guard lock(m_SendingLock);
    if (m_bSendingStopped) {
        return false;
    }
    ++m_nSending;
    return true;
}

void CPimoDlgModule::EndSending()
{
    {
        std::lock_guard lock(m_SendingLock);
        --m_nSending;
    }
    m_SendingDone.notify_all();
}

bool CPimoDlgModule::StopRuns(platform::Milliseconds timeout)
{
    std::unique_lock lock(m_SendingLock);
    m_bSendingStopped = true;
    return m_SendingDone.wait_for(lock, timeout, [this] { return m_nSending == 0; });
}

bool CPimoDlgModule::OnClose()
{
    ApplyServerSettings(false);
    KillTimer();
    ClearCallbackTarget(this);
    m_bInteractive.store(false);
    m_bLiteDlg.store(false);
    // The window goes (on the main thread) before the dialog and its loop.
    m_pWindow.reset();
    {
        std::lock_guard lock(m_LoopLock);
        if (m_pUiLoop) {
            g_pDialogLoop.store(nullptr);
            m_pUiLoop.reset();
        }
    }
    m_pLiteDlg.reset();
    m_pMainDlg.reset();
    return true;
}

void CPimoDlgModule::StartUiLoop()
{
    {
        std::lock_guard lock(m_LoopLock);
        m_pUiLoop = std::make_unique<ui::QueueUiLoop>();
        g_pDialogLoop.store(m_pUiLoop.get());
    }
    InstallDialogDispatch();
}

void CPimoDlgModule::ShowMainDialog()
{
    StartUiLoop();
    m_pMainDlg = std::make_unique<CPimoDlg>(*this, *m_pMainDlgPrompts, m_Settings);
    {
        std::lock_guard lock(g_CallbackLock);
        g_pCallbackTarget = this;
    }
    m_bInteractive.store(true);
    m_pMainDlg->OnShowWindow();
}

template <class Dialog>
void CPimoDlgModule::PostToUi(const std::unique_ptr<Dialog>& dialog, std::function<void(Dialog&)> task)
{
    std::lock_guard lock(m_LoopLock);
    if (!m_pUiLoop) {
        return;
    }
    // The dialog is looked at when the task runs: the member, not the object.
    m_pUiLoop->post([this, &dialog, task = std::move(task)] {
        if (m_bInteractive.load() && dialog) {
            task(*dialog);
        }
    });
}

void CPimoDlgModule::PostToMainDialog(std::function<void(CPimoDlg&)> task)
{
    PostToUi(m_pMainDlg, std::move(task));
}

void CPimoDlgModule::ShowMessage(const std::string& text)
{
    if (m_pLiteDlg) {
        m_pLiteDlg->AddMessage(text);
    }
    if (m_pMainDlg) {
        m_pMainDlg->AddMessage(text);
    }
}

void CPimoDlgModule::ShowActivity(const std::string& text)
{
    if (m_pLiteDlg) {
        m_pLiteDlg->SetActivityLine(text);
    }
    if (m_pMainDlg) {
        m_pMainDlg->SetActivityLine(text);
    }
}

std::vector<int> CPimoDlgModule::ScannedInterfaceOnePorts() const
{
    std::vector<int> ports;
    const int bytes = std::clamp(m_nPortBytes, 0, static_cast<int>(m_abPorts.size()));
    for (int at = 1; at < bytes; at += 3) {
        ports.push_back(static_cast<signed char>(m_abPorts[at]));
    }
    return ports;
}

void CPimoDlgModule::ClearAbort()
{
    if (m_pDllModule && m_pDllModule->m_bEngineOpen.load() && m_pDllModule->Engine().ClearAbort) {
        m_pDllModule->Engine().ClearAbort();
    }
}

void CPimoDlgModule::ShowLiteDialog()
{
    StartUiLoop();
    m_pLiteDlg = std::make_unique<CPimoDlgLite>(this);
    m_pLiteDlg->m_LineSink = [this](const std::string& line) {
        if (m_LineSink) {
            m_LineSink(line);
        }
    };
    m_bLiteDlg.store(true);
    {
        std::lock_guard lock(g_CallbackLock);
        g_pCallbackTarget = this;
    }
    ShowLiteWindow();
    m_bInteractive.store(true);
}

void CPimoDlgModule::ShowLiteWindow()
{
#ifdef VEMO_PIMO_QT
    CPimoApp* app = GetPimoApp();
    ui::UiLoop* main = app != nullptr ? app->MainThreadLoop() : nullptr;
    // The main loop is Qt's exactly when a display is present.
    if (!ui::displayPresent() || main == nullptr) {
        return;
    }
    const int instance = app->m_pInstanceTable ? app->m_pInstanceTable->GetInstanceNumber() : 1;
    // The maker runs on the main thread while its loop runs, which is
    // before the modules end: this module is there to log.
    m_pWindow = std::make_unique<ui::ModelMirror>(*m_pLiteDlg, *m_pUiLoop, *main,
        [this, instance](ui::DialogModel& mirror) {
            auto window = ShowLiteDialogView(mirror, instance);
            Log(0, sourceName(__FILE__), __LINE__, 255, "Dialog window shown: PIMO :%d", instance);
            return window;
        });
#endif
}

void CPimoDlgModule::PostToDialog(std::function<void(CPimoDlgLite&)> task)
{
    PostToUi(m_pLiteDlg, std::move(task));
}

void CPimoDlgModule::EnableButtons(bool cancel, bool update, bool enable)
{
    PostToDialog([cancel, update, enable](CPimoDlgLite& dialog) {
        if (cancel) {
            dialog.setEnabled(CPimoDlgLite::kCancel, enable);
        }
        if (update) {
            dialog.setEnabled(CPimoDlgLite::kUpdate, enable);
        }
    });
}

void CPimoDlgModule::OnEngineProgress(int range, int position)
{
    std::lock_guard lock(g_CallbackLock);
    if (CPimoDlgModule* self = g_pCallbackTarget) {
        self->PostToDialog([range, position](CPimoDlgLite& dialog) {
            dialog.SetProgressRange(range);
            dialog.SetProgressPos(position);
        });
        self->PostToMainDialog([range, position](CPimoDlg& dialog) {
            dialog.SetProgressRange(range);
            dialog.SetProgressPos(position);
        });
    }
}

void CPimoDlgModule::OnEngineMessage(const char* text)
{
    std::lock_guard lock(g_CallbackLock);
    if (CPimoDlgModule* self = g_pCallbackTarget; self && text && self->IsRunning()) {
        // A text of the engine goes through this module's queue, as the
        // engine-driving module's texts do, so that it is shown after the
        // texts posted before it ("Downloading NV to mobile ..." before the
        // items the download writes). Through the UI loop it could ride on
        // a wake-up queued ahead of them and be shown first.
        CModuleMessageNew message(CMD__MESSAGE);
        message.m_strParam1 = text;
        self->PushMessage(message);
    }
}

void CPimoDlgModule::SetEngineCallbacks()
{
    if (m_pDllModule && m_pDllModule->m_bEngineOpen.load()) {
        m_pDllModule->Engine().SetCallbacks(&CPimoDlgModule::OnEngineProgress, &CPimoDlgModule::OnEngineMessage);
    }
}

void CPimoDlgModule::SetInstancePort(int port)
{
    if (CPimoApp* app = GetPimoApp(); app && app->m_pInstanceTable) {
        app->m_pInstanceTable->SetPort(port);
    }
}

void CPimoDlgModule::AbortOperation()
{
    if (m_pDllModule && m_pDllModule->Engine().Abort) {
        m_pDllModule->Engine().Abort();
    }
}

void CPimoDlgModule::Post(CModuleMessageNew& message)
{
    if (m_PostObserver) {
        m_PostObserver(message);
    }
    if (CModuleCollectionNew* collection = GetCollection()) {
        collection->PostMessage(GetName(), CPimoDllModule::kName, message);
    }
}

void CPimoDlgModule::Post(CModuleMessageNew::Accessor type, std::initializer_list<std::string> params)
{
    CModuleMessageNew message(type);
    std::string* const fields[] = {&message.m_strParam1, &message.m_strParam2, &message.m_strParam3,
        &message.m_strParam4};
    // A command carries at most four texts.
    assert(params.size() <= std::size(fields));
    std::size_t at = 0;
    for (auto param = params.begin(); param != params.end() && at < std::size(fields); ++param) {
        *fields[at++] = *param;
    }
    Post(message);
}

std::vector<PimoRunCommand> CPimoDlgModule::RunCommands() const
{
    // As RunOperation's senders post them when the phone connects, each
    // with its step in words, the paths as the command line gave them.
    const CPimoRunSettings& run = m_Settings;
    const std::string nvToPhone = "downloading the NV items to the phone";
    std::vector<PimoRunCommand> commands{{CMD__AUTO_CONNECT, "connecting to the phone on COM" + run.m_sPort}};
    const PimoKeyword* keyword = FindPimoKeyword(run.m_sKeyword);
    if (keyword) {
        for (const PimoStep step : keyword->steps) {
            switch (step) {
            case PimoStep::Cefs:
                commands.push_back({CMD__CEFSDOWN_PHONE, "downloading the CEFS image " + run.m_sCefsImage});
                break;
            case PimoStep::ConvertAndDownload:
                commands.insert(commands.end(),
                    {{CMD__CONVERT, "converting " + run.m_sPlainIni}, {CMD__ARRAY2MOBILE, nvToPhone}});
                break;
            case PimoStep::ConvertAndSave:
                commands.insert(commands.end(),
                    {{CMD__CONVERT, "converting " + run.m_sPlainIni},
                        {CMD__ARRAY2PIMO, "writing the pm file " + run.m_sPimoFile}});
                break;
            case PimoStep::PimoFileDownload:
                commands.insert(commands.end(),
                    {{CMD__PIMO2ARRAY, "reading the pm file " + run.m_sPimoFile}, {CMD__ARRAY2MOBILE, nvToPhone}});
                break;
            case PimoStep::Upload:
                commands.push_back(
                    {CMD__UPLOAD_CONTENTINI, "uploading the phone's NV items into " + run.m_sNvContentFile});
                break;
            case PimoStep::Efs:
                commands.push_back({CMD__EFSDOWN_PHONE, "downloading the EFS zip " + run.m_sEfsZip});
                break;
            case PimoStep::RestoreZrn:
                commands.push_back({CMD__RESTORE_ZRN, "restoring the NV items of " + run.m_sZrnFile});
                break;
            case PimoStep::RestoreBrt:
                commands.push_back({CMD__RESTORE_BRT, "restoring the NV items of " + run.m_sBrtList});
                break;
            }
        }
    }
    if (!keyword || keyword->restart) {
        commands.push_back({CMD__RESTART, "restarting the phone"});
    }
    return commands;
}

void CPimoDlgModule::OpenRun()
{
    if (m_bRunOpen) {
        return;
    }
    m_bRunOpen = true;
    ++m_nRun;
    if (m_pDllModule) {
        m_pDllModule->StartRun(m_nRun, RunCommands());
    }
}

void CPimoDlgModule::RunOperation()
{
    // Once the program ends no run begins.
    if (!BeginSending()) {
        return;
    }
    struct Sent {
        CPimoDlgModule& module;
        ~Sent() { module.EndSending(); }
    } sent{*this};
    if (Ending()) {
        return;
    }
    if (CPimoApp* app = GetPimoApp(); app && app->CheckPortConflict()) {
        return;
    }
    OpenRun();
    m_bRunOpen = false;
    const CPimoRunSettings& run = m_Settings;
    const bool list = run.m_sListOption == "-LIST";
    SendAutoConnect(run.m_sPort);
    // The keyword's row says what its run sends: the grammar, the usage and
    // this run read the same table.
    if (const PimoKeyword* keyword = FindPimoKeyword(run.m_sKeyword)) {
        for (const PimoStep step : keyword->steps) {
            switch (step) {
            case PimoStep::Cefs: SendCefsDownPhone(run.m_sCefsImage, run.m_sPartitionFile, list, run.m_sSpc); break;
            case PimoStep::ConvertAndDownload:
                SendConvertAndDownload(run.m_sPlainIni, run.m_sScript, run.m_sNvUnpackFolder);
                break;
            case PimoStep::ConvertAndSave:
                SendConvertAndSave(run.m_sPlainIni, run.m_sScript, run.m_sPimoFile, run.m_sNvUnpackFolder);
                break;
            case PimoStep::PimoFileDownload: SendPimoFileDownload(run.m_sPimoFile); break;
            case PimoStep::Upload:
                SendUploadContentIni(run.m_sPlainIni, run.m_sScript, run.m_sNvContentFile, run.m_sNvUnpackFolder);
                break;
            case PimoStep::Efs: SendEfsDownPhone(run.m_sEfsZip, run.m_sEfsUnpackFolder); break;
            case PimoStep::RestoreZrn: SendRestoreZrn(run.m_sZrnFile, run.m_sSpc); break;
            case PimoStep::RestoreBrt: SendRestoreBrt(run.m_sBrtList, run.m_sSpc); break;
            }
        }
        if (keyword->restart) {
            SendRestart(true);
        }
    } else {
        SendRestart(true);
    }
    // A run whose sending the program's end cut short (its connection wait
    // ended on it, a command was not sent) was not carried out: its end is
    // not posted, so that the engine-driving module cannot count it as one.
    if (Ending()) {
        return;
    }
    // The engine-driving module answers this after the run's last command.
    Post(PIMO_RUN_END, {std::to_string(m_nRun)});
}

bool CPimoDlgModule::RefreshPortList()
{
    m_nPhoneCount = 30;
    m_nPortBytes = static_cast<std::int32_t>(m_abPorts.size());
    int phones = m_nPhoneCount;
    int size = m_nPortBytes;
    if (m_ScanPorts && m_ScanPorts(m_abPorts.data(), &phones, &size)) {
        m_nPhoneCount = phones;
        m_nPortBytes = std::clamp(size, 0, static_cast<int>(m_abPorts.size()));
        return true;
    }
    m_nPortBytes = 0;
    return false;
}

void CPimoDlgModule::Update(const std::string& port)
{
    PostToDialog([port](CPimoDlgLite& dialog) {
        dialog.edited(CPimoDlgLite::kPort, port);
        dialog.clicked(CPimoDlgLite::kUpdate);
    });
}

bool CPimoDlgModule::IsBusy() const
{
    return m_pDllModule != nullptr && m_pDllModule->m_bBusy.load();
}

bool CPimoDlgModule::IsEngineOpen() const
{
    return m_pDllModule != nullptr && m_pDllModule->m_bEngineOpen.load();
}

void CPimoDlgModule::AbortEngine()
{
    AbortOperation();
}

void CPimoDlgModule::PauseAfterAbort()
{
    // Blocks this thread only: the window, on the main thread, still paints.
    Pause(1000);
}

void CPimoDlgModule::CloseMainWindow()
{
    if (m_CloseProgram) {
        m_CloseProgram();
    }
}

bool CPimoDlgModule::ScanPhonePorts(std::vector<int>& interfaceOnePorts)
{
    interfaceOnePorts.clear();
    if (!RefreshPortList()) {
        return false;
    }
    // Three bytes a phone (interfaces 0, 1, 2); interface 1 as a signed byte.
    const int phones = std::clamp(m_nPhoneCount, 0, m_nPortBytes / 3);
    for (int phone = 0; phone < phones; ++phone) {
        interfaceOnePorts.push_back(static_cast<signed char>(m_abPorts[phone * 3 + 1]));
    }
    return true;
}

void CPimoDlgModule::ResetConnectState()
{
    if (m_pDllModule) {
        m_pDllModule->m_nConnectState.store(0);
    }
}

void CPimoDlgModule::RunOperationOn(const std::string& port)
{
    m_Settings.m_sPort = port;
    RunOperation();
}

void CPimoDlgModule::SendAutoConnect(const std::string& port)
{
    RegisterPortsWithServer();
    if (m_pDllModule == nullptr) {
        return;
    }
    m_pDllModule->m_nConnectState.store(0);
    CModuleMessageNew message(CMD__AUTO_CONNECT);
    message.m_strParam1 = port;
    if (port != "auto") {
        // The neighbours of the port among the bytes the last scan wrote;
        // a port the scan did not list has none.
        const int bytes = std::clamp(m_nPortBytes, 0, static_cast<int>(m_abPorts.size()));
        const auto asText = [](std::uint8_t byte) { return std::to_string(static_cast<signed char>(byte)); };
        std::optional<int> index;
        for (int at = 0; at < bytes && !index; ++at) {
            if (asText(m_abPorts[at]) == port) {
                index = at;
            }
        }
        message.m_strParam2 = index && *index > 0 ? asText(m_abPorts[*index - 1]) : "0";
        message.m_strParam3 = index && *index + 1 < bytes ? asText(m_abPorts[*index + 1]) : "0";
    }
    Post(message);

    // The connection wait: the activity line blinks "connecting ..." while
    // the engine-driving module connects. A result already there at the
    // first look is reported as one that came later.
    std::string activity = " ";
    int state = m_pDllModule->m_nConnectState.load();
    // The program's end stops the wait: a connection it kept from being
    // made would leave the state 0 for good.
    while (state == 0 && !Ending()) {
        activity = activity == " " ? kConnecting : " ";
        ShowActivity(activity);
        Pause(500);
        state = m_pDllModule->m_nConnectState.load();
    }
    if (state < 0) {
        SetInstancePort(0);
        // A port the phone server cannot serve is named, with the commands
        // that add it: beside the run's lines, not among them, which the
        // message list would cut at its width.
        if (port != "auto" && m_AdviceSink) {
            for (const std::string& line : UnservedPortLines(port)) {
                m_AdviceSink(line);
            }
        }
        ShowMessage("Phone connection status: no phone");
    } else if (state == 1) {
        const std::string connected = m_pDllModule->Port();
        SetInstancePort(std::atoi(connected.c_str()));
        SetEngineCallbacks();
        ShowMessage("Phone connection status: PASS - port " + connected);
        if (m_pLiteDlg) {
            m_pLiteDlg->setText(CPimoDlgLite::kPort, connected);
        }
        if (m_pMainDlg) {
            m_pMainDlg->SetPortText(connected);
        }
    }
}

bool CPimoDlgModule::Ending() const
{
    return m_pDllModule != nullptr && m_pDllModule->Ending();
}

bool CPimoDlgModule::Connected() const
{
    return m_pDllModule != nullptr && m_pDllModule->m_nConnectState.load() > 0;
}

void CPimoDlgModule::SendConvertAndDownload(const std::string& plainIni, const std::string& script,
    const std::string& unpack)
{
    if (Connected()) {
        Post(CMD__CONVERT, {plainIni, script, unpack});
        Post(CMD__ARRAY2MOBILE);
    }
}

void CPimoDlgModule::SendConvertAndSave(const std::string& plainIni, const std::string& script,
    const std::string& pmFile, const std::string& unpack)
{
    if (Connected()) {
        Post(CMD__CONVERT, {plainIni, script, unpack});
        Post(CMD__ARRAY2PIMO, {pmFile});
    }
}

void CPimoDlgModule::SendPimoFileDownload(const std::string& pmFile)
{
    Post(CMD__PIMO2ARRAY, {pmFile});
    if (Connected()) {
        Post(CMD__ARRAY2MOBILE);
    }
}

void CPimoDlgModule::SendUploadContentIni(const std::string& plainIni, const std::string& script,
    const std::string& content, const std::string& unpack)
{
    if (Connected()) {
        Post(CMD__UPLOAD_CONTENTINI, {plainIni, script, content, unpack});
    }
}

void CPimoDlgModule::SendEfsDownPhone(const std::string& efsZip, const std::string& unpack)
{
    if (Connected()) {
        Post(CMD__EFSDOWN_PHONE, {efsZip, unpack});
    }
}

void CPimoDlgModule::SendCefsDownPhone(const std::string& image, const std::string& partition, bool list,
    const std::string& spc)
{
    if (Connected()) {
        Post(CMD__CEFSDOWN_PHONE, {image, partition, list ? "LIST" : "", spc});
    }
}

void CPimoDlgModule::SendRestoreZrn(const std::string& zrnFile, const std::string& spc)
{
    if (Connected()) {
        Post(CMD__RESTORE_ZRN, {zrnFile, "SKIP", spc});
    }
}

void CPimoDlgModule::SendRestoreBrt(const std::string& brtList, const std::string& spc)
{
    if (Connected()) {
        Post(CMD__RESTORE_BRT, {brtList, spc});
    }
}

void CPimoDlgModule::SendRestart(bool wait)
{
    if (Connected()) {
        Post(CMD__RESTART, {wait ? "WAIT" : ""});
    }
}

bool CPimoDlgModule::OnCmdMessage(CModuleMessageNew& message)
{
    if (m_bInteractive.load()) {
        ShowMessage(message.m_strParam1);
    }
    return true;
}

bool CPimoDlgModule::OnCmdSetTimer(CModuleMessageNew& message)
{
    if (m_bInteractive.load()) {
        KillTimer();
        const int period = std::atoi(message.m_strParam1.c_str());
        if (period > 0) {
            SetTimer(static_cast<UINT>(period));
        }
    }
    return true;
}

bool CPimoDlgModule::OnCmdSetClose(CModuleMessageNew& /*message*/)
{
    if (m_bInteractive.load() && m_pLiteDlg) {
        m_pLiteDlg->SetCloseText();
    }
    return true;
}

bool CPimoDlgModule::OnCmdKillTimer(CModuleMessageNew& /*message*/)
{
    if (m_bInteractive.load()) {
        KillTimer();
    }
    return true;
}

bool CPimoDlgModule::OnTimer()
{
    if (m_pDllModule == nullptr || !m_pDllModule->m_bBusy.load() || !m_pDllModule->m_bEngineOpen.load()
        || (!m_pLiteDlg && !m_pMainDlg)) {
        return true;
    }
    const std::string line = m_pLiteDlg ? m_pLiteDlg->ActivityLine() : m_pMainDlg->ActivityLine();
    if (m_bActivityToggle) {
        if (line == " ") {
            ShowActivity(kWorking);
        }
    } else if (line == kWorking) {
        ShowActivity(" ");
    }
    m_bActivityToggle = !m_bActivityToggle;
    return true;
}

bool CPimoDlgModule::OnRunEnd(CModuleMessageNew& message)
{
    Log(0, sourceName(__FILE__), __LINE__, 255, "Run %s carried out", message.m_strParam1.c_str());
    // Every command of the run has been carried out and its texts shown.
    // Without a display nobody can press Update or Cancel: the run ends as
    // Cancel with nothing running ends it. A later run's end is awaited.
    if (m_bUnattended && message.m_strParam1 == std::to_string(m_nRun) && m_CloseProgram) {
        m_CloseProgram();
    }
    return true;
}

bool CPimoDlgModule::Refuse(int code)
{
    m_nExitCode = code;
    m_bCmdLineError = true;
    if (CPimoApp* app = GetPimoApp()) {
        app->PostMainWindowMessage(WM_CLOSE);
    }
    return false;
}

void CPimoDlgModule::ApplyServerSettings(bool start, int autoShutdown, int suppressSplash)
{
    if (!start && !m_bServerSettingsSaved) {
        return;
    }
    CRegistryKey key(HKEY_LOCAL_MACHINE);
    if (!key.Open(HKEY_LOCAL_MACHINE, kServerKey) && !key.CreateVolatile(HKEY_LOCAL_MACHINE, kServerKey)) {
        // No rights on the machine hive: the run goes on with the server's
        // own settings, and nothing was saved to put back.
        return;
    }
    if (start) {
        m_bServerSettingsSaved = true;
        key.ReadDWord(kAutoShutdown, m_nSavedAutoShutdown);
        key.WriteDWord(kAutoShutdown, autoShutdown);
        m_nSavedSplash = -1;
        key.ReadDWord(kSuppressSplash, m_nSavedSplash);
        key.WriteDWord(kSuppressSplash, suppressSplash);
    } else {
        key.WriteDWord(kAutoShutdown, m_nSavedAutoShutdown);
        if (m_nSavedSplash == -1) {
            key.DeleteValue(kSuppressSplash);
        } else {
            key.WriteDWord(kSuppressSplash, m_nSavedSplash);
        }
    }
}

bool CPimoDllModule::ListUsbPhonePorts(BYTE* buffer, int* phoneCount, int* size)
{
    return platform::listUsbPhonePorts(platform::knownPhoneInterfaces(), buffer, phoneCount, size);
}

bool CPimoDlgModule::ListUsbPhonePorts(BYTE* buffer, int* phoneCount, int* size)
{
    auto known = platform::knownPhoneInterfaces();
    known[3] = {1, 0};
    return platform::listUsbPhonePorts(known, buffer, phoneCount, size);
}

bool CPimoDlgModule::FindPhonePorts()
{
    m_FoundPorts.clear();
    auto inventory = platform::listPortInventory();
    if (!inventory) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    for (auto& port : platform::portsClassPorts(*inventory)) {
        m_FoundPorts.push_back({port.number, std::move(port.description)});
    }
    std::stable_sort(m_FoundPorts.begin(), m_FoundPorts.end(),
        [](const CFoundPort& a, const CFoundPort& b) { return a.m_nPort < b.m_nPort; });
    return true;
}

int CPimoDlgModule::ClassifyPortName(const std::string& description) const
{
    for (const auto& driver : platform::diagnosticsDriverTexts()) {
        if (!driver.empty() && description.find(driver) != std::string::npos) {
            return 2;
        }
    }
    return 0;
}

void CPimoDlgModule::RegisterPortsWithServer()
{
    if (!FindPhonePorts()) {
        return;
    }
    std::vector<int> diagnostics;
    for (const auto& port : m_FoundPorts) {
        if (ClassifyPortName(port.m_sDescription) == 2) {
            diagnostics.push_back(port.m_nPort);
        }
    }
    platform::registerPortsWithServer(diagnostics);
}

} // namespace vemo::pimo
