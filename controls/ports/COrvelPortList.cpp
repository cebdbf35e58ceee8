/*
 * Shows one row per configured port of the bound agent, with each row's port id kept as the item's
 * param and its data in rows_. InitializeList binds the agent and fills the list. A server update
 * message either refreshes one port, removing its row and adding it back at the same index, or
 * refills everything for -1 and -2. Selection changes go out as item-changed notifications to the
 * notification window, or else to the site. The properties, shutdown and trace dialogs run modally
 * through the site's prompts and write accepted values back to the agent.
 */
#include "controls/ports/COrvelPortList.h"

#include "com/bstr.h"
#include "com/out_value.h"
#include "com/variant.h"
#include "controls/lists/PhoneDescription.h"
#include "controls/ports/NotificationWindows.h"
#include "controls/ports/PortDialogs.h"
#include "controls/server/switch_property_page.h"

namespace vemo::controls::ports {

namespace {

// Port, State, Label, Phone, Baud.
constexpr lists::ListColumn kColumns[] = {{"Port", 70}, {"State", 90}, {"Label", 130}, {"Phone", 150}, {"Baud", 60}};
// The column of each switch; the port-errors switch has none.
constexpr int kSwitchColumn[] = {0, 2, 4, 3, -1};

} // namespace

COrvelPortList::COrvelPortList()
    : ReportListControl(*this)
{
}

COrvelPortList::~COrvelPortList()
{
    site_.forget();
    closeProperties();
    releaseServer();
}

HRESULT COrvelPortList::Startup()
{
    // A switch at 0 starts its column at width 0, hidden. For example, switches_[Baud] at 0 gives
    // {"Baud", 0}, and the State column follows stateColumn_ the same way.
    const auto column = [](int index, LONG shown) {
        return lists::ListColumn{kColumns[index].title, shown != 0 ? kColumns[index].width : 0};
    };
    startList({column(0, switches_[PortNumber]), column(1, stateColumn_), column(2, switches_[PortLabel]),
                  column(3, switches_[Phone]), column(4, switches_[Baud])},
        std::pair{kLargeStrip, kSmallStrip});
    return S_OK;
}

HRESULT COrvelPortList::Shutdown()
{
    removeAll();
    binding_.Unadvise();
    ownAgent_.release();
    closeProperties();
    removeAll();
    stopList();
    return S_OK;
}

HRESULT COrvelPortList::InitializeList(IUnknown* pConfigAgent)
{
    // The first callback empties the list and ends the old agent's connection; the second fills
    // the list from the agent now bound.
    return initializeList(
        pConfigAgent,
        [this] {
            removeAll();
            binding_.Unadvise();
        },
        [this] { fill(); });
}

HRESULT COrvelPortList::GetSelectedPort(LONG* pPortID)
{
    if (pPortID == nullptr) {
        return E_POINTER;
    }
    const auto row = selectedRow();
    *pPortID = row ? row->portId : 0;
    return S_OK;
}

HRESULT COrvelPortList::GetSelectedPortState(SHORT* pState)
{
    if (pState == nullptr) {
        return E_POINTER;
    }
    const auto row = selectedRow();
    *pState = row ? row->portState : SHORT{-1};
    return S_OK;
}

HRESULT COrvelPortList::getSwitch(Switch which, LONG* value) const
{
    return com::copyOut(switches_[which], value);
}

HRESULT COrvelPortList::putSwitch(Switch which, LONG value)
{
    const int column = kSwitchColumn[which];
    // dirty_ is set only when changeSwitch reports a change, so writing the current value leaves
    // dirty_ as it was.
    if (changeSwitch(switches_[which], value, column, column >= 0 ? kColumns[column].width : 0)) {
        dirty_ = true;
    }
    return S_OK;
}

HRESULT COrvelPortList::ShowProperties()
{
    const auto row = selectedRow();
    // Nothing happens without a selected row or a site, or while a properties dialog is open, so
    // only one runs at a time.
    if (!row || site_ == nullptr || properties_ != nullptr) {
        return S_OK;
    }
    // The container may let the list go while the dialog runs.
    const com::ComPtr<IOrvelPortList> alive(static_cast<IOrvelPortList*>(this));
    CPortPropertiesDlg dialog(row.get());
    // While set, properties_ lets removePort and removeAll end this dialog when its port's row, or
    // every row, goes during the modal loop.
    properties_ = &dialog;
    propertiesPort_ = row->portId;
    const int result = site_->prompts().runModal(dialog);
    // Cleared before the label is applied, so the refresh below finds no dialog to close.
    properties_ = nullptr;
    propertiesPort_ = 0;
    // The row takes the label only through the refresh that follows the
    // server's acceptance, so a refused label leaves row and list alike.
    if (result == IDOK && binding_.agent()) {
        com::Bstr label(dialog.label());
        if (SUCCEEDED(binding_.agent()->SetPortLabelByPortID(static_cast<SHORT>(dialog.portId()), label.get()))) {
            refresh(dialog.portId());
        }
    }
    redraw();
    return S_OK;
}

HRESULT COrvelPortList::RefreshDisplay()
{
    refresh(-1);
    return S_OK;
}

HRESULT COrvelPortList::ShowPropertiesOnDoubleClick(LONG bEnable)
{
    showPropertiesOnDoubleClick_ = bEnable;
    return S_OK;
}

HRESULT COrvelPortList::SetDisplayMask(LONG epcMask)
{
    displayMask_ = epcMask;
    // Without an agent the mask is only stored; it applies at the next fill.
    if (binding_.agent()) {
        refresh(-1);
    }
    return S_OK;
}

HRESULT COrvelPortList::SetNotificationWindow(LONG hWnd)
{
    if (!NotificationWindow::IsWindow(hWnd)) {
        return E_FAIL;
    }
    notificationWindow_ = hWnd;
    return S_OK;
}

HRESULT COrvelPortList::GetPages(CAUUID* pPages)
{
    return specifyOnePage(CLSID_PortListProps, pPages);
}

HRESULT COrvelPortList::DetachSite()
{
    // The container lets the control go: an open dialog ends, the agent's
    // connection (which holds the control) ends, and the list's own agent
    // leaves the server.
    closeProperties();
    removeAll();
    return leaveSite();
}

const char* COrvelPortList::DesignModeText()
{
    return site_ != nullptr && !site_->userMode() ? "OrvelPortList Control" : nullptr;
}

const char* COrvelPortList::PersistedProperty(UINT index)
{
    static constexpr const char* kPersisted[] = {"ShowPortNumberLabel", "ShowPortLabel", "ShowBaudLabel",
        "ShowPhoneLabel", "ShowPortErrorLabel"};
    return index < std::size(kPersisted) ? kPersisted[index] : nullptr;
}

void COrvelPortList::handleMessage(const server::ControlMessage& message)
{
    switch (message.message) {
    case server::UWM_SERVER_STOPPING:
        removeAll();
        // Stopping clears the rows and ends the connection without a refill.
        binding_.Unadvise();
        break;
    // lParam is one port's id, or -1 or -2 for all ports.
    case server::UWM_SERVER_UPDATE: refresh(static_cast<LONG>(message.lParam)); break;
    default: break;
    }
}

void COrvelPortList::fill()
{
    const auto ports = [](IOrvelConfigAgent& agent, SHORT* count, SHORT** ids) { return agent.GetPortIds(count, ids); };
    // Each record is added at the end. When readRecords fails, no item is selected and nothing is
    // redrawn.
    if (!readRecords(ports, &IOrvelConfigAgent::GetStPortConfigByPortID,
            [this](const stPortConfig& record) { addRow(record, static_cast<int>(list_.rows().size())); })) {
        return;
    }
    const auto before = list_.selectedRow();
    wrapper_->SelectItem(0);
    // Item-changed goes out only when selecting the first item changed the selected row.
    if (list_.selectedRow() != before) {
        selectionChanged();
    }
    redraw();
}

void COrvelPortList::addRow(const stPortConfig& record, int position)
{
    // A port is shown only when its state shares a bit with displayMask_. A mask of 0 shows no
    // ports, and refreshing a port whose state falls outside the mask ends with its row removed.
    if ((displayMask_ & record.PortState) == 0) {
        return;
    }
    stPhone phone{};
    // A port with no phone record still gets a row; found tells CPortRow whether phone was filled.
    const bool found = SUCCEEDED(binding_.agent()->GetStPhoneByPortID(record.PortId, &phone));
    auto row = std::make_shared<CPortRow>(record, phone, found);
    freeTexts(phone);
    const CPortRow& added = *row;
    // `added` still refers to the row after the move, since only the pointer moves into rows_.
    rows_.Add(std::move(row));
    // The port id is the item's param, which DeleteItemByParam and the selected row's lookup in
    // rows_ use to find the port.
    const int index = wrapper_->InsertItem(position, added.portName, added.picture, added.portId);
    wrapper_->SetItemText(index, 1, added.stateText);
    wrapper_->SetItemText(index, 2, added.labelOrName());
    wrapper_->SetItemText(index, 3, added.phoneText);
    wrapper_->SetItemText(index, 4, added.baudText);
}

int COrvelPortList::removePort(LONG portId)
{
    if (!wrapper_) {
        return -1;
    }
    // An open properties dialog for this port is ended before its row goes.
    if (properties_ != nullptr && propertiesPort_ == portId) {
        closeProperties();
    }
    const int index = wrapper_->DeleteItemByParam(portId);
    rows_.Remove(portId);
    return index;
}

void COrvelPortList::removeAll()
{
    if (!wrapper_) {
        return;
    }
    closeProperties();
    wrapper_->DeleteAllItems();
    rows_.Clear();
}

void COrvelPortList::refresh(LONG portId)
{
    if (portId == -1 || portId == -2) {
        removeAll();
        fill();
        return;
    }
    if (!wrapper_) {
        return;
    }
    const auto before = list_.selectedRow();
    const int index = removePort(portId);
    if (const auto& agent = binding_.agent()) {
        stPortConfig record{};
        if (SUCCEEDED(agent->GetStPortConfigByPortID(static_cast<SHORT>(portId), &record))) {
            // The refreshed row goes back to the index it had, or else to the end; a port the
            // server no longer reports gets no row.
            addRow(record, index >= 0 ? index : static_cast<int>(list_.rows().size()));
        }
        freeTexts(record);
    }
    // A port that had no row leaves the selection as it was: a single
    // selection list cannot give every item the selected state.
    if (index >= 0) {
        wrapper_->SelectItem(index);
    }
    // A port that had a row always notifies, even with the selection unchanged, so listeners such
    // as the buttons see its new state.
    if (list_.selectedRow() != before || index >= 0) {
        selectionChanged();
    }
    redraw();
}

void COrvelPortList::closeProperties()
{
    // Only a dialog still running is ended, with IDCANCEL, so ShowProperties applies no label from
    // it.
    if (properties_ != nullptr && !properties_->result()) {
        properties_->end(IDCANCEL);
    }
}

std::shared_ptr<CPortRow> COrvelPortList::selectedRow() const
{
    return selectedBy([this](LONG portId) { return rows_.Find(portId); });
}

void COrvelPortList::selectRow(int row)
{
    if (selectChanges(row)) {
        selectionChanged();
    }
}

void COrvelPortList::selectionChanged()
{
    // The list's item-changed notification goes on unchanged to the
    // notification window, else to the control's grandparent.
    if (notificationWindow_ != 0) {
        NotificationWindow::Send(notificationWindow_, kItemChanged);
    } else if (site_ != nullptr) {
        site_->notify(kItemChanged);
    }
}

void COrvelPortList::sendNotification(int code)
{
    // A notification window that takes the code ends the call. When Send fails or there is no
    // window, the site gets the code, unlike selectionChanged, which does not fall back.
    if (notificationWindow_ != 0 && NotificationWindow::Send(notificationWindow_, code)) {
        return;
    }
    if (site_ != nullptr) {
        site_->notify(code);
    }
}

void COrvelPortList::columnClicked(int column, bool shift)
{
    sortRows(
        column, shift, [this](LONG portId) { return rows_.Find(portId); }, ComparePortRows);
}

void COrvelPortList::activated()
{
    if (!wrapper_) {
        return;
    }
    // A double-click opens the properties, or sends code 1 to the container when that option is
    // switched off.
    if (showPropertiesOnDoubleClick_ != 0) {
        ShowProperties();
    } else {
        sendNotification(1);
    }
}

void COrvelPortList::contextMenu(bool shift)
{
    const auto row = selectedRow();
    std::vector<ui::MenuItem> menu{
        {Properties, "&Properties...", row != nullptr, {}},
        {PortShutdown, "Port &Shutdown...", row != nullptr, {}},
    };
    // Port Trace is offered only with Shift held on a running port.
    if (shift && row && row->portState == portConfigRunning) {
        menu.push_back({PortTrace, "Port Trace...", true, {}});
    }
    switch (trackMenu(std::move(menu))) {
    case Properties:
        ShowProperties();
        redraw();
        break;
    case PortShutdown:
        // `row` was taken before the menu and is shared, so it is still there if its port was
        // removed meanwhile.
        if (row) {
            showShutdownOptions(*row);
        }
        break;
    case PortTrace:
        if (row) {
            showTrace(*row);
        }
        break;
    default: break;
    }
}

com::ComPtr<IOrvelConfigAgent2> COrvelPortList::dialogAgent() const
{
    com::ComPtr<IOrvelConfigAgent2> agent;
    // Both dialogs need a site to show through and the bound agent's IOrvelConfigAgent2; without
    // either one, the menu choice does nothing.
    if (site_ == nullptr || !binding_.agent()
        || FAILED(binding_.agent()->QueryInterface(IID_IOrvelConfigAgent2, agent.ReleaseAndGetVoidAddressOf()))) {
        return nullptr;
    }
    return agent;
}

void COrvelPortList::showTrace(const CPortRow& row)
{
    const auto agent = dialogAgent();
    if (!agent) {
        return;
    }
    const auto portId = static_cast<SHORT>(row.portId);
    LONG value = 0;
    // A failed read leaves the dialog starting at 0.
    agent->get_TraceCategory(portId, &value);
    CPortTraceDlg dialog(row.portName, value);
    if (site_->prompts().runModal(dialog) == IDOK) {
        agent->put_TraceCategory(portId, dialog.value());
    }
}

void COrvelPortList::showShutdownOptions(const CPortRow& row)
{
    const auto agent = dialogAgent();
    if (!agent) {
        return;
    }
    const auto portId = static_cast<SHORT>(row.portId);
    portShutdown option = portShutdownNothing;
    // Unlike the trace, a failed read of the shutdown option shows no dialog.
    if (FAILED(agent->get_PortShutdownOption(portId, &option))) {
        return;
    }
    CPortShutdownDlg dialog(option);
    if (site_->prompts().runModal(dialog) == IDOK) {
        agent->put_PortShutdownOption(portId, dialog.option());
    }
}

} // namespace vemo::controls::ports
