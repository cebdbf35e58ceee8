// MarletConnection: the update program's one phone connection, owned by its
// main dialog. It searches the attached USB phones, keeps the phone's
// handle and port, holds the phone's modem port while connected, checks the
// connection on the dialog's timer, shows the coloured status line, serves
// Change Port and the emergency download box, registers the phones' ports
// with the phone server and sets the server's two options for the run. It
// works on the dialog's labels and buttons and its busy flag through a
// MarletConnectionSite, so it knows nothing of the dialog's class. Dialog's
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "frontends/common/CBlinkingLabel.h"
#include "frontends/update/CInstanceTable.h"
#include "frontends/update/MarletServices.h"
#include "ui/dialog_model.h"

namespace vemo::marlet {

// What the connection works with of its dialog.
struct MarletConnectionSite {
    // The dialog's model: the port, status and model labels, Download,
    // Change Port and the emergency download box.
    ui::DialogModel* dialog = nullptr;
    // The status line's label (its colours and blinking).
    CBlinkingLabel* status = nullptr;
    // The dialog's busy flag, which keeps the timer's check, image scans and
    // runs apart.
    std::function<void(bool busy)> setBusy;
    std::function<bool()> isBusy;
    // Serves the dialog's thread for a while (the dialog's PumpMessages).
    std::function<void(int milliseconds)> pump;
    // The dialog's instance table; null before the start-up made it and
    // after the shutdown released it.
    std::function<CInstanceTable*()> instanceTable;
};

class MarletConnection {
public:
    // `services` is the dialog's and outlives the connection.
    MarletConnection(MarletServices& services, MarletConnectionSite site);
    MarletConnection(const MarletConnection&) = delete;
    MarletConnection& operator=(const MarletConnection&) = delete;

    // The start-up's part: the phones' ports registered with the server, no
    // modem port held, the library in server mode, port 1, not busy, no
    // phone, status "Disconnected".
    void StartUp();

    // Connects when no phone is open; true when the phone answers.
    bool Connect();
    // Searches the attached phones from `firstPort` upwards: a handle and
    // its port, or null.
    SarnContextHandle FindPhonePort(int& port, std::string& name, int firstPort);
    void Disconnect();
    // The timer's check; 2 when it found the dialog busy.
    int CheckConnection();
    // The timer's connection steps, while the dialog is neither closing nor
    // busy: the check (with a phone open, or on the tick that tries again)
    // and the port conflict of the instance table; none during a Reconnect.
    void OnConnectionTimer();
    // A phone is open and shown connected with a model text of at least two
    // characters: the automatic download may start.
    bool ReadyForAutomaticDownload() const;
    // The tick counter's step, for every timer message while not closing.
    void AdvanceTick() { m_nTick = (m_nTick + 1) % 5; }

    void SetStatusText(const std::string& text);
    std::string GetStatusText() const;
    // Change Port (1046): true when its dialog ended with OK.
    bool ChangePort();
    // Disconnect, the 2000 ms pause and a Connect from `port` upwards, the
    // timer's steps kept out meanwhile (Change Port, the emergency box).
    void Reconnect(int port);
    // The emergency download box (1029), just ticked or unticked.
    void OnBnClickedEmergencyDownload();
    void RegisterPhonePortsWithServer();
    void SetServerShutdownOptions(bool set, bool autoShutdown, bool suppressSplash);

    SarnContextHandle PhoneHandle() const { return m_hPhone; }
    int PortNumber() const { return m_nComPort; }
    int ReservedModemPort() const { return m_nModemPort; }
    bool IsConnected() const { return m_bConnected; }
    int TickCounter() const { return m_nTick; }
    // The server options were set for the run and not yet put back.
    bool ServerOptionsSet() const { return m_bServerOptionsSaved; }

private:
    bool ReserveModemPort(int modemPort);
    void ReleaseModemPort();
    // Who holds the modem port `port`, for its message; empty: unknown.
    std::string ModemPortHolder(int port);
    bool PhoneAnswers();
    void CheckPortConflict();
    // The dialog's, through the site.
    const ui::Control& control(int id) const { return m_site.dialog->control(id); }
    void setText(int id, std::string text) { m_site.dialog->setText(id, std::move(text)); }
    void setEnabled(int id, bool enabled) { m_site.dialog->setEnabled(id, enabled); }
    void SetBusy(bool busy) { m_site.setBusy(busy); }
    bool IsBusy() const { return m_site.isBusy(); }
    void PumpMessages(int milliseconds) { m_site.pump(milliseconds); }
    CInstanceTable* InstanceTable() const { return m_site.instanceTable(); }

    MarletServices& m_services;
    MarletConnectionSite m_site;
    SarnContextHandle m_hPhone = nullptr;
    int m_nComPort = 1;
    int m_nModemPort = 0;
    ModemPortHold m_modemHold;
    bool m_bConnected = false;
    int m_nTick = 0;
    bool m_bConflictShown = false;
    // A Reconnect is under way: the timer's steps wait for its end.
    bool m_bReconnecting = false;
    // The search has said why it finds no phone (once a run).
    bool m_bNoPhoneReasonGiven = false;
    // The server options saved for their restore; set once they were set.
    bool m_bServerOptionsSaved = false;
    int m_nSavedAutoShutdown = 0;
    std::optional<DWORD> m_savedSplash;
};

} // namespace vemo::marlet

// The modem-port message for `port`, caption "Marlet FU", OK; when the
// port's holder is known ("process 1234 (name)"), a last line names it.
void ShowModemPortBusy(vemo::ui::Prompts& prompts, int port, const std::string& holder = {});
