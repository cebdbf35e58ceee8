// The update program's phone connection: the search of the attached USB
// phones, the reservation of the phone's modem port, the timer's checks,
// the coloured status line, Change Port and the emergency download box,
// the registration of the phones' ports with the phone server and the two
// server options of the run. Dialog's thread.
#include "frontends/update/MarletConnection.h"

#include <utility>
#include <vector>

#include "frontends/update/marlet_dialog_ids.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_key.h"

namespace ids = marlet_ids;

namespace {

constexpr const char* kServerKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server";
constexpr const char* kAutoShutdown = "Auto Server Shutdown";
constexpr const char* kSuppressSplash = "SuppressSplashScreen";
constexpr const char* kCaption = "Marlet FU";
constexpr const char* kConnecting = "Connecting...";
constexpr const char* kConflict = "More than 1 instances use the same comm port";
constexpr std::uint32_t kAllLogFlags = 0xFFFF;
constexpr std::size_t kModelTextLimit = 255;

std::string comName(int port)
{
    return "COM" + std::to_string(port);
}

} // namespace

void ShowModemPortBusy(vemo::ui::Prompts& prompts, int port, const std::string& holder)
{
    // The message alone leaves a technician guessing which application it
    // means (on a fresh station it was the phone server itself): the
    // holder, when known, follows on a line of its own.
    std::string text = "Mobile was found but\nits modem interface is already used\nPlease close application that uses "
        + comName(port) + "\nOr wait a while until that application release port";
    if (!holder.empty()) {
        text += "\n" + comName(port) + " is held by " + holder;
    }
    prompts.showMessage(text, kCaption, vemo::ui::Prompts::Icon::None, false);
}

namespace vemo::marlet {

MarletConnection::MarletConnection(MarletServices& services, MarletConnectionSite site)
    : m_services(services)
    , m_site(std::move(site))
{
}

void MarletConnection::StartUp()
{
    RegisterPhonePortsWithServer();
    ReleaseModemPort();
    m_services.useServerMode();
    m_nComPort = 1;
    SetBusy(false);
    m_hPhone = nullptr;
    m_bConnected = false;
    SetStatusText("Disconnected");
}

std::string MarletConnection::ModemPortHolder(int port)
{
    return m_services.modemPortHolder ? m_services.modemPortHolder(port) : std::string();
}

void MarletConnection::SetStatusText(const std::string& text)
{
    if (text.find("Connected") != std::string::npos) {
        m_site.status->StopTextBlink();
        m_site.status->SetTextColor(RgbColor(0, 150, 0));
        m_bConnected = true;
        setEnabled(ids::kDownload, true);
        setEnabled(ids::kChangePort, true);
    } else if (text == "Disconnected" || text == "Multiple connected") {
        m_site.status->StopTextBlink();
        m_site.status->SetTextColor(RgbColor(230, 0, 0));
        m_bConnected = false;
        setEnabled(ids::kDownload, false);
    } else if (text == kConnecting) {
        m_site.status->SetTextColor(RgbColor(0, 0, 220));
        m_site.status->StartTextBlink(RgbColor(0, 0, 220), RgbColor(0, 150, 0), 500);
    } else {
        m_site.status->StopTextBlink();
        m_site.status->SetTextColor(RgbColor(0, 0, 220));
    }
    setText(ids::kStatus, text);
}

std::string MarletConnection::GetStatusText() const
{
    return control(ids::kStatus).text;
}

bool MarletConnection::PhoneAnswers()
{
    return m_services.phone->IsPhoneConnected(m_hPhone) || m_services.phone->DOWNLOAD_Ping(m_hPhone);
}

bool MarletConnection::ReserveModemPort(int modemPort)
{
    if (!m_modemHold) {
        m_modemHold = m_services.holdModemPort(modemPort);
    }
    m_nModemPort = m_modemHold ? modemPort : 0;
    return static_cast<bool>(m_modemHold);
}

void MarletConnection::ReleaseModemPort()
{
    m_modemHold.reset();
    m_nModemPort = 0;
}

bool MarletConnection::Connect()
{
    if (m_hPhone != nullptr) {
        return false;
    }
    SetBusy(true);
    SetStatusText(kConnecting);
    setText(ids::kComPort, "");
    const bool emergency = control(ids::kEmergency).checked;
    if (emergency) {
        int modem = 0;
        if (const auto phones = m_services.listUsbPhones()) {
            for (const auto& phone : *phones) {
                if (phone[1] == m_nComPort) {
                    modem = phone[0];
                    break;
                }
            }
        }
        if (modem != 0 && !ReserveModemPort(modem)) {
            ShowModemPortBusy(*m_services.prompts, modem, ModemPortHolder(modem));
            ReleaseModemPort();
            SetBusy(false);
            return false;
        }
        // The chosen port is opened whether or not a modem port was found:
        // a dialog without a handle never shows "Connected".
        m_hPhone = m_services.phone->OpenPhonePort(static_cast<std::uint16_t>(m_nComPort));
        if (m_hPhone == nullptr) {
            ReleaseModemPort();
            SetStatusText("Disconnected");
            SetBusy(false);
            return false;
        }
    } else {
        std::string name;
        m_hPhone = FindPhonePort(m_nComPort, name, m_nComPort);
        if (m_hPhone == nullptr) {
            SetBusy(false);
            return false;
        }
    }
    m_services.phone->ConfigureCallBacks(m_hPhone, m_services.downloadEvent);
    m_services.phone->SetLogFlags(m_hPhone, kAllLogFlags);
    const bool answers = PhoneAnswers();
    if (!answers && !emergency) {
        SetBusy(false);
        return false;
    }
    setText(ids::kComPort, comName(m_nComPort));
    SetStatusText("Connected");
    if (CInstanceTable* table = InstanceTable()) {
        table->SetPort(m_nComPort);
    }
    SetBusy(false);
    return answers;
}

SarnContextHandle MarletConnection::FindPhonePort(int& port, std::string& name, int firstPort)
{
    RegisterPhonePortsWithServer();
    const auto phones = m_services.listUsbPhones();
    if (!phones || phones->empty()) {
        // "Connecting..." alone leaves the technician guessing at a phone
        // the scan will never take: the reason, once a run.
        if (!m_bNoPhoneReasonGiven) {
            m_bNoPhoneReasonGiven = true;
            m_services.notice("marlet: " + m_services.describeNoPhone());
        }
        return nullptr;
    }
    for (const auto& phone : *phones) {
        const int diag = phone[1];
        const int modem = phone[0];
        if (diag == 0 || diag < firstPort) {
            continue;
        }
        SarnContextHandle handle = m_services.phone->OpenPhonePort(static_cast<std::uint16_t>(diag));
        PumpMessages(500);
        if (handle != nullptr
            && (m_services.phone->IsPhoneConnected(handle) || m_services.phone->DOWNLOAD_Ping(handle))) {
            if (modem != 0 && !ReserveModemPort(modem)) {
                ReleaseModemPort();
                m_services.phone->ClosePhonePort(handle);
                ShowModemPortBusy(*m_services.prompts, modem, ModemPortHolder(modem));
                return nullptr;
            }
            port = diag;
            name = comName(diag);
            return handle;
        }
        ReleaseModemPort();
        if (handle != nullptr) {
            m_services.phone->ClosePhonePort(handle);
        }
        PumpMessages(2000);
    }
    return nullptr;
}

void MarletConnection::Disconnect()
{
    if (m_hPhone != nullptr) {
        SetStatusText("Disconnected");
        setText(ids::kModel, "");
        m_services.phone->ClosePhonePort(m_hPhone);
        m_hPhone = nullptr;
    }
    ReleaseModemPort();
    if (CInstanceTable* table = InstanceTable()) {
        table->SetPort(0);
    }
}

int MarletConnection::CheckConnection()
{
    if (m_hPhone == nullptr) {
        SetStatusText(kConnecting);
        return Connect() ? 1 : 0;
    }
    if (IsBusy()) {
        return 2;
    }
    SetBusy(true);
    if (PhoneAnswers()) {
        std::string build;
        std::string model;
        const bool read = m_services.phone->DIAG_EXT_BUILD_ID_F(m_hPhone, build, model);
        if (read) {
            setText(ids::kModel, build);
        }
        setText(ids::kComPort, comName(m_nComPort));
        SetStatusText("Connected");
        SetBusy(false);
        return read ? 1 : 0;
    }
    if (!control(ids::kEmergency).checked) {
        SetStatusText("Disconnected");
        setText(ids::kModel, "");
    }
    SetBusy(false);
    return 0;
}

void MarletConnection::OnConnectionTimer()
{
    if (m_bReconnecting) {
        return; // the change's own Connect comes after its pause
    }
    if (m_hPhone != nullptr || m_nTick == 0) {
        CheckConnection();
    }
    CheckPortConflict();
}

void MarletConnection::CheckPortConflict()
{
    CInstanceTable* table = InstanceTable();
    if (table == nullptr || !table->HasPortConflict()) {
        return;
    }
    SetStatusText("Multiple connected");
    if (table->IsFirstInstance() && !m_bConflictShown) {
        m_bConflictShown = true;
        m_services.prompts->showMessage(kConflict, kCaption, vemo::ui::Prompts::Icon::None, false);
        m_bConflictShown = false;
    }
}

bool MarletConnection::ReadyForAutomaticDownload() const
{
    return m_hPhone != nullptr && GetStatusText().find("Connected") != std::string::npos
        && control(ids::kModel).text.substr(0, kModelTextLimit).size() >= 2;
}

bool MarletConnection::ChangePort()
{
    const std::optional<int> chosen = m_services.choosePort();
    if (!chosen) {
        return false;
    }
    if (*chosen > 0) {
        Reconnect(*chosen);
    }
    return true;
}

void MarletConnection::Reconnect(int port)
{
    // The timer stays out from the Disconnect to the Connect: a check in the
    // pause would connect from the old port number, and the dialog would
    // then show the chosen port while it works with the old phone (the
    // Connect after the pause finds a handle and does nothing). Not the busy
    // flag: the close question clears that when it is declined.
    const bool outer = std::exchange(m_bReconnecting, true);
    Disconnect();
    PumpMessages(2000);
    m_nComPort = port;
    Connect();
    m_bReconnecting = outer;
}

void MarletConnection::OnBnClickedEmergencyDownload()
{
    if (control(ids::kEmergency).checked) {
        ChangePort();
        return;
    }
    Reconnect(m_nComPort);
}

void MarletConnection::RegisterPhonePortsWithServer()
{
    const auto phones = m_services.listUsbPhones();
    if (!phones) {
        return;
    }
    std::vector<int> diagnostics;
    for (const auto& phone : *phones) {
        diagnostics.push_back(phone[1]);
    }
    m_services.registerPorts(diagnostics);
}

void MarletConnection::SetServerShutdownOptions(bool set, bool autoShutdown, bool suppressSplash)
{
    using namespace vemo::platform;
    if (!set && !m_bServerOptionsSaved) {
        return; // nothing was set, nothing to put back
    }
    UniqueHKey key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS
        && RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
               key.put(), nullptr)
            != ERROR_SUCCESS) {
        return; // no rights on the machine hive: the server keeps its settings
    }
    if (set) {
        if (m_bServerOptionsSaved) {
            return; // the first saving holds the values to put back
        }
        m_bServerOptionsSaved = true;
        m_nSavedAutoShutdown = static_cast<int>(regGetDword(key.get(), kAutoShutdown).value_or(0));
        regSetDword(key.get(), kAutoShutdown, autoShutdown ? 1 : 0);
        m_savedSplash = regGetDword(key.get(), kSuppressSplash);
        regSetDword(key.get(), kSuppressSplash, suppressSplash ? 1 : 0);
        return;
    }
    m_bServerOptionsSaved = false;
    regSetDword(key.get(), kAutoShutdown, static_cast<DWORD>(m_nSavedAutoShutdown));
    if (m_savedSplash) {
        regSetDword(key.get(), kSuppressSplash, *m_savedSplash);
    } else {
        RegDeleteValue(key.get(), kSuppressSplash);
    }
}

} // namespace vemo::marlet
