#include "pimo/frontend/PimoDlgModule.h"

#include <algorithm>

#include "pimo/engine/RegistryKey.h"
#include "pimo/frontend/InstanceTable.h"
#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/PimoDllModule.h"
#include "platform/last_error.h"
#include "platform/serial/phone_ports.h"
#include "platform/registry/registry.h"

namespace vemo::pimo {

namespace {
constexpr const char* kAutoShutdown = "Auto Server Shutdown";
constexpr const char* kSuppressSplash = "SuppressSplashScreen";
} // namespace

bool CPimoDlgModule::OnStartupCompleted()
{
    struct Decided {
        platform::Event& event;
        ~Decided() { event.set(); }
    } decided{m_StartupDecided};
    CPimoApp* app = GetPimoApp();
    // A copy too many does nothing: the application refuses it.
    if (app == nullptr || (app->m_pInstanceTable && app->m_pInstanceTable->IsTooMany())) {
        return true;
    }
    const std::string& commandLine = app->GetCommandLine();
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
    return true;
}

bool CPimoDlgModule::OnClose()
{
    ApplyServerSettings(false);
    KillTimer();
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
