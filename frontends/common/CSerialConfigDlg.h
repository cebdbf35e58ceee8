// CSerialConfigDlg: the serial configuration dialog (template 130, "Serial
// config") as a toolkit-free model. It lists the attached USB phones by
// their interface-1 port ("COM7 USB") for the technician to pick one, and
// while it is open it registers the machine's serial ports with the phone
// server at start and every 10 s (scaled by the time scale). The scans are
// injectable so tests run on fakes. UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32_types.h"
#include "ui/dialog_model.h"
#include "ui/timers.h"

// The scans the dialog runs; an empty one is the machine's
// (ListSerialPortsWithDescriptions, ListUsbPhonePorts).
struct SerialConfigScans {
    std::function<bool(std::vector<int>& ports, std::vector<std::string>& descriptions)> listSerialPorts;
    std::function<bool(BYTE* buffer, int* count, int* size)> listUsbPhonePorts;
};

class CSerialConfigDlg : public vemo::ui::DialogModel {
public:
    static constexpr int IDD = 130;
    static constexpr int kPortList = 1050;
    static constexpr int kOk = kOkId;
    static constexpr int kCancel = kCancelId;
    static constexpr unsigned kRefreshTimer = 1;
    static constexpr std::chrono::milliseconds kRefreshPeriod{10000};

    CSerialConfigDlg(vemo::ui::Prompts& prompts, vemo::ui::Timers& timers, SerialConfigScans scans = {});

    // Initialises the dialog and runs it through the prompts; its result
    // (kOk or kCancel).
    int DoModal();

    // The first refresh, with the error box when the phones cannot be
    // listed (false then), and the refresh timer started in either case.
    bool OnInitDialog();
    // Registers the ports and lists the phones again, keeping the selected
    // row's index. False (the list as it was) when the phones cannot be
    // listed; true at once when a refresh is already running.
    bool RefreshPhoneList();
    // The "Ports" class scan registered with the phone server (without its
    // modem and GPS ports); nothing when the scan fails.
    void RegisterPortsWithServer();
    void OnTimer(unsigned id);
    void OnOK();
    void OnCancel();

    // The port number and the entry's text chosen with OK; 0 and "" when
    // the dialog ended without a chosen entry.
    int GetSelectedPort(std::string& text) const;

    // The list's selected row, -1 for none.
    int GetCurSel() const { return selection_; }
    bool IsRefreshing() const { return refreshing_; }
    // The last registration scan: port numbers and their descriptions.
    const std::vector<int>& Ports() const { return ports_; }
    const std::vector<std::string>& Descriptions() const { return descriptions_; }

    void clicked(int id) override;
    void rowSelected(int id, int row) override;

private:
    vemo::ui::Prompts& prompts_;
    vemo::ui::Timers& timers_;
    SerialConfigScans scans_;
    int selection_ = -1;
    int selectedPort_ = 0;
    std::string selectedText_;
    std::vector<int> ports_;
    std::vector<std::string> descriptions_;
    vemo::ui::Subscription refreshTimer_;
    vemo::ui::Subscription endSubscription_;
    bool refreshing_ = false;
};
