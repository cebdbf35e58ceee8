/*
 * Lets the user pick a USB phone port from a list that refreshes on a timer. Construction fills
 * any missing scan function with the default and observes the dialog's end to drop the timer.
 * DoModal runs OnInitDialog, which fills the list and starts the timer, then runs the modal loop.
 * Each refresh first registers the serial ports with the server, then rebuilds the rows from the
 * phone scan. The selection is kept only while it is still in range. OK stores the chosen row's
 * text and its COM number for GetSelectedPort.
 */
#include "frontends/common/CSerialConfigDlg.h"

#include <algorithm>
#include <cstdio>

#include "frontends/common/port_registration.h"
#include "frontends/common/port_scans.h"
#include "platform/last_error.h"
#include "platform/time_scale.h"

namespace {

using vemo::ui::Control;

// The template's phone list with OK and Cancel below it.
std::vector<vemo::ui::ControlSpec> serialConfigControls()
{
    return {
        {CSerialConfigDlg::kPortList, Control{.kind = Control::Kind::List}},
        {CSerialConfigDlg::kOk, Control{.kind = Control::Kind::Button, .text = "OK"}},
        {CSerialConfigDlg::kCancel, Control{.kind = Control::Kind::Button, .text = "Cancel"}},
    };
}

} // namespace

CSerialConfigDlg::CSerialConfigDlg(vemo::ui::Prompts& prompts, vemo::ui::Timers& timers, SerialConfigScans scans)
    : DialogModel("Serial config", serialConfigControls())
    , prompts_(prompts)
    , timers_(timers)
    , scans_(std::move(scans))
{
    // Either scan function may be supplied alone; an empty one falls back to the library's scan.
    if (!scans_.listSerialPorts) {
        scans_.listSerialPorts = ListSerialPortsWithDescriptions;
    }
    if (!scans_.listUsbPhonePorts) {
        scans_.listUsbPhonePorts = ListUsbPhonePorts;
    }
    setLayout({.width = 199, .height = 95, .groups = {{.caption = "", .ids = {kPortList, kOk, kCancel}}}});
    // The window's timers go with the window, however the dialog ends.
    endSubscription_ = observeEnd([this](int) { refreshTimer_.reset(); });
}

int CSerialConfigDlg::DoModal()
{
    OnInitDialog();
    return prompts_.runModal(*this);
}

bool CSerialConfigDlg::OnInitDialog()
{
    refreshing_ = false;
    const bool listed = RefreshPhoneList();
    // A failed first scan shows an error message but still starts the refresh timer. DoModal
    // ignores the false result.
    if (!listed) {
        char text[64];
        std::snprintf(text, sizeof text, "CEnumerateSerial::UsingSetupAPI failed, Error:%d\n",
            static_cast<int>(GetLastError()));
        prompts_.showMessage(text, "Error", vemo::ui::Prompts::Icon::Error, false);
    }
    // The period passes through the platform time scale. Resetting the kept subscription stops the
    // ticks.
    refreshTimer_ = timers_.start(vemo::platform::scaled(kRefreshPeriod), [this] { OnTimer(kRefreshTimer); });
    return listed;
}

bool CSerialConfigDlg::RefreshPhoneList()
{
    // This guard keeps a tick during a refresh from starting another refresh, and it reports
    // success.
    if (refreshing_) {
        return true;
    }
    refreshing_ = true;
    RegisterPortsWithServer();
    BYTE triples[128] = {};
    int count = 0;
    int size = sizeof triples;
    const bool listed = scans_.listUsbPhonePorts(triples, &count, &size);
    if (listed) {
        const int remembered = selection_;
        // Only complete triples within what was written are phones.
        count = std::clamp(count, 0, std::clamp(size, 0, static_cast<int>(sizeof triples)) / 3);
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < count; ++i) {
            // The second byte of each triple gives the row's number, so 5 shows as "COM5 USB".
            rows.push_back({"COM" + std::to_string(triples[i * 3 + 1]) + " USB"});
        }
        const int rowCount = static_cast<int>(rows.size());
        setRows(kPortList, std::move(rows));
        // Selecting an index past the new list's end selects nothing.
        selection_ = remembered >= 0 && remembered < rowCount ? remembered : -1;
    }
    refreshing_ = false;
    return listed;
}

void CSerialConfigDlg::RegisterPortsWithServer()
{
    if (scans_.listSerialPorts(ports_, descriptions_)) {
        ::RegisterPortsWithServer(ports_, descriptions_);
    }
}

void CSerialConfigDlg::OnTimer(unsigned id)
{
    if (id == kRefreshTimer) {
        RefreshPhoneList();
    }
}

void CSerialConfigDlg::OnOK()
{
    const auto& rows = control(kPortList).rows;
    // With no row selected, OK still ends with kOk and leaves the stored text and port unchanged.
    if (selection_ >= 0 && static_cast<std::size_t>(selection_) < rows.size()) {
        refreshTimer_.reset();
        selectedText_ = rows[static_cast<std::size_t>(selection_)].front();
        int number = 0;
        // A row text that does not begin with "COM" and a number gives port 0.
        selectedPort_ = std::sscanf(selectedText_.c_str(), "COM%d", &number) == 1 ? number : 0;
    }
    end(kOk);
}

void CSerialConfigDlg::OnCancel()
{
    end(kCancel);
}

int CSerialConfigDlg::GetSelectedPort(std::string& text) const
{
    text = selectedText_;
    return selectedPort_;
}

void CSerialConfigDlg::clicked(int id)
{
    if (id == kOk) {
        OnOK();
    } else if (id == kCancel) {
        OnCancel();
    }
}

void CSerialConfigDlg::rowSelected(int id, int row)
{
    if (id == kPortList) {
        const int rowCount = static_cast<int>(control(kPortList).rows.size());
        // A row outside the list, such as -1, leaves nothing selected.
        selection_ = row >= 0 && row < rowCount ? row : -1;
    }
}
