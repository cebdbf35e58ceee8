#include "controls/ports/COrvelPortList.h"

#include "com/bstr.h"
#include "com/task_memory.h"
#include "com/variant.h"
#include "controls/lists/PhoneDescription.h"
#include "controls/ports/NotificationWindows.h"
#include "controls/ports/PortDialogs.h"

namespace vemo::controls::ports {

namespace {

struct ColumnSpec {
    const char* title;
    int width;
};
// Port, State, Label, Phone, Baud.
constexpr ColumnSpec kColumns[] = {{"Port", 70}, {"State", 90}, {"Label", 130}, {"Phone", 150}, {"Baud", 60}};
// The column of each switch; the port-errors switch has none.
constexpr int kSwitchColumn[] = {0, 2, 4, 3, -1};

} // namespace

COrvelPortList::COrvelPortList() = default;

COrvelPortList::~COrvelPortList()
{
    site_.forget();
    closeProperties();
    // A list that was never shut down still leaves nothing in the server.
    ownAgent_.release();
    binding_.release();
}

HRESULT COrvelPortList::Startup()
{
    if (!started_ && windowExists()) {
        wrapper_ = std::make_unique<lists::COwnerDrawListView>(list_);
        wrapper_->SetImageList(kLargeStrip, kSmallStrip);
        const LONG shown[] = {switches_[PortNumber], stateColumn_, switches_[PortLabel], switches_[Phone],
            switches_[Baud]};
        for (int column = 0; column < 5; ++column) {
            wrapper_->InsertColumn(column, kColumns[column].title, ui::ListViewModel::Align::Left,
                shown[column] != 0 ? kColumns[column].width : 0);
        }
        started_ = true;
    }
    return S_OK;
}

HRESULT COrvelPortList::Shutdown()
{
    removeAll();
    binding_.Unadvise();
    ownAgent_.release();
    closeProperties();
    removeAll();
    wrapper_.reset();
    started_ = false;
    return S_OK;
}

HRESULT COrvelPortList::InitializeList(IUnknown* pConfigAgent)
{
    if (!windowExists()) {
        return E_FAIL;
    }
    if (!started_) {
        Startup();
    }
    if (binding_.agent()) {
        removeAll();
        binding_.Unadvise();
    }
    if (pConfigAgent != nullptr) {
        // An object that is not an agent leaves the list without one (and
        // empty), never reading the agent held before.
        binding_.release();
        binding_.Advise(pConfigAgent, static_cast<IOrvelServerEvents*>(this), true);
        fill();
    }
    redraw();
    return S_OK;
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
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = switches_[which];
    return S_OK;
}

HRESULT COrvelPortList::putSwitch(Switch which, LONG value)
{
    if (switches_[which] == value) {
        return S_OK;
    }
    switches_[which] = value;
    if (const int column = kSwitchColumn[which]; wrapper_ && column >= 0) {
        wrapper_->SetColumnWidth(column, value != 0 ? kColumns[column].width : 0);
    }
    dirty_ = true;
    redraw();
    return S_OK;
}

HRESULT COrvelPortList::GetConfigAgent(IUnknown** lpConfigAgent)
{
    return binding_.CopyAgentTo(lpConfigAgent);
}

HRESULT COrvelPortList::StartupEx(IUnknown* pOrvelServer)
{
    const HRESULT hr = server::bindServer(pOrvelServer, started_, false, ownAgent_);
    if (FAILED(hr)) {
        return hr;
    }
    Startup();
    InitializeList(ownAgent_.agent().Get());
    return S_OK;
}

HRESULT COrvelPortList::ShowProperties()
{
    const auto row = selectedRow();
    if (!row || site_ == nullptr || properties_ != nullptr) {
        return S_OK;
    }
    // The container may let the list go while the dialog runs.
    const com::ComPtr<IOrvelPortList> alive(static_cast<IOrvelPortList*>(this));
    CPortPropertiesDlg dialog(row.get());
    properties_ = &dialog;
    propertiesPort_ = row->portId;
    const int result = site_->prompts().runModal(dialog);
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

HRESULT COrvelPortList::ServerEvent(enServerEvent event, SHORT portId, SHORT data)
{
    if (const auto message = server::messageForServerEvent(server::ListKind::PortList, event, portId, data)) {
        post(*message);
    }
    return S_OK;
}

void COrvelPortList::post(const server::ControlMessage& message)
{
    site_.post([message](COrvelPortList& control) { control.handleMessage(message); });
}

HRESULT COrvelPortList::GetPages(CAUUID* pPages)
{
    if (pPages == nullptr) {
        return E_POINTER;
    }
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pPages->pElems == nullptr) {
        pPages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pPages->pElems[0] = CLSID_PortListProps;
    pPages->cElems = 1;
    return S_OK;
}

HRESULT COrvelPortList::AttachSite(ControlSite* site)
{
    return site_.attach(site);
}

HRESULT COrvelPortList::DetachSite()
{
    // The container lets the control go: an open dialog ends, the agent's
    // connection (which holds the control) ends, and the list's own agent
    // leaves the server.
    closeProperties();
    removeAll();
    binding_.Unadvise();
    ownAgent_.remove();
    site_.detach();
    return S_OK;
}

const char* COrvelPortList::DesignModeText()
{
    return site_ != nullptr && !site_->userMode() ? "OrvelPortList Control" : nullptr;
}

HRESULT COrvelPortList::Act(ControlAction action, int argument)
{
    switch (action) {
    case ControlAction::Activate: activated(); return S_OK;
    case ControlAction::Refresh: RefreshDisplay(); return S_OK;
    case ControlAction::ContextMenu: contextMenu(argument != 0); return S_OK;
    case ControlAction::ColumnClick:
    case ControlAction::ShiftColumnClick:
        if (argument < 0 || argument >= static_cast<int>(list_.columns().size())) {
            return E_INVALIDARG;
        }
        columnClicked(argument, action == ControlAction::ShiftColumnClick);
        return S_OK;
    case ControlAction::SelectRow:
        if (argument < -1 || argument >= static_cast<int>(list_.rows().size())) {
            return E_INVALIDARG;
        }
        selectRow(argument);
        return S_OK;
    case ControlAction::Enable:
        list_.setEnabled(argument != 0);
        redraw();
        return S_OK;
    default: return E_INVALIDARG;
    }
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
        binding_.Unadvise();
        break;
    case server::UWM_SERVER_UPDATE: refresh(static_cast<LONG>(message.lParam)); break;
    default: break;
    }
}

void COrvelPortList::fill()
{
    const auto& agent = binding_.agent();
    if (!agent || !wrapper_) {
        return;
    }
    SHORT count = 0;
    SHORT* ids = nullptr;
    if (SUCCEEDED(agent->GetPortIds(&count, &ids))) {
        for (SHORT i = 0; ids != nullptr && i < count; ++i) {
            stPortConfig record{};
            if (SUCCEEDED(agent->GetStPortConfigByPortID(ids[i], &record))) {
                addRow(record, static_cast<int>(list_.rows().size()));
            }
            lists::freeRecord(record);
        }
    }
    CoTaskMemFree(ids);
    const auto before = list_.selectedRow();
    wrapper_->SelectItem(0);
    if (list_.selectedRow() != before) {
        selectionChanged();
    }
    redraw();
}

void COrvelPortList::addRow(const stPortConfig& record, int position)
{
    if ((displayMask_ & record.PortState) == 0) {
        return;
    }
    stPhone phone{};
    const bool found = SUCCEEDED(binding_.agent()->GetStPhoneByPortID(record.PortId, &phone));
    auto row = std::make_shared<CPortRow>(record, phone, found);
    lists::freeRecord(phone);
    const CPortRow& added = *row;
    rows_.Add(std::move(row));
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
            addRow(record, index >= 0 ? index : static_cast<int>(list_.rows().size()));
        }
        lists::freeRecord(record);
    }
    // A port that had no row leaves the selection as it was: a single
    // selection list cannot give every item the selected state.
    if (index >= 0) {
        wrapper_->SelectItem(index);
    }
    if (list_.selectedRow() != before || index >= 0) {
        selectionChanged();
    }
    redraw();
}

void COrvelPortList::closeProperties()
{
    if (properties_ != nullptr && !properties_->result()) {
        properties_->end(IDCANCEL);
    }
}

std::shared_ptr<CPortRow> COrvelPortList::selectedRow() const
{
    if (!wrapper_) {
        return nullptr;
    }
    const auto data = wrapper_->GetSelectedItem();
    return data ? rows_.Find(static_cast<LONG>(*data)) : nullptr;
}

void COrvelPortList::selectRow(int row)
{
    const auto before = list_.selectedRow();
    list_.select(row);
    if (list_.selectedRow() != before) {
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
    if (notificationWindow_ != 0 && NotificationWindow::Send(notificationWindow_, code)) {
        return;
    }
    if (site_ != nullptr) {
        site_->notify(code);
    }
}

void COrvelPortList::columnClicked(int column, bool shift)
{
    if (!wrapper_) {
        return;
    }
    const int code = shift ? -(column + 1) : column + 1;
    list_.sort([this, code](LPARAM a, LPARAM b) {
        const auto first = rows_.Find(static_cast<LONG>(a));
        const auto second = rows_.Find(static_cast<LONG>(b));
        return first && second ? ComparePortRows(*first, *second, code) : 0;
    });
}

void COrvelPortList::activated()
{
    if (!wrapper_) {
        return;
    }
    if (showPropertiesOnDoubleClick_ != 0) {
        ShowProperties();
    } else {
        sendNotification(1);
    }
}

void COrvelPortList::contextMenu(bool shift)
{
    if (!wrapper_ || site_ == nullptr) {
        return;
    }
    const auto row = selectedRow();
    std::vector<ui::MenuItem> menu{
        {0, "&View", true,
            {{LargeIcons, "Lar&ge Icons"}, {SmallIcons, "S&mall Icons"}, {ListMode, "&List"}, {Details, "&Details"}}},
        {0, "", true, {}},
        {Properties, "&Properties...", row != nullptr, {}},
        {PortShutdown, "Port &Shutdown...", row != nullptr, {}},
    };
    if (shift && row && row->portState == portConfigRunning) {
        menu.push_back({PortTrace, "Port Trace...", true, {}});
    }
    const int command = site_->menus().track(menu);
    using Mode = ui::ListViewModel::ViewMode;
    const auto setMode = [this](Mode mode) {
        if (list_.viewMode() != mode) {
            list_.setViewMode(mode);
        }
    };
    switch (command) {
    case LargeIcons: setMode(Mode::Icon); break;
    case SmallIcons: setMode(Mode::SmallIcon); break;
    case ListMode: setMode(Mode::List); break;
    case Details: setMode(Mode::Report); break;
    case Properties: ShowProperties(); break;
    case PortShutdown:
        if (row) {
            showShutdownOptions(*row);
        }
        return;
    case PortTrace:
        if (row) {
            showTrace(*row);
        }
        return;
    default: return;
    }
    redraw();
}

void COrvelPortList::showTrace(const CPortRow& row)
{
    com::ComPtr<IOrvelConfigAgent2> agent;
    if (site_ == nullptr || !binding_.agent()
        || FAILED(binding_.agent()->QueryInterface(IID_IOrvelConfigAgent2, agent.ReleaseAndGetVoidAddressOf()))
        || !agent) {
        return;
    }
    const auto portId = static_cast<SHORT>(row.portId);
    LONG value = 0;
    agent->get_TraceCategory(portId, &value);
    CPortTraceDlg dialog(row.portName, value);
    if (site_->prompts().runModal(dialog) == IDOK) {
        agent->put_TraceCategory(portId, dialog.value());
    }
}

void COrvelPortList::showShutdownOptions(const CPortRow& row)
{
    com::ComPtr<IOrvelConfigAgent2> agent;
    if (site_ == nullptr || !binding_.agent()
        || FAILED(binding_.agent()->QueryInterface(IID_IOrvelConfigAgent2, agent.ReleaseAndGetVoidAddressOf()))
        || !agent) {
        return;
    }
    const auto portId = static_cast<SHORT>(row.portId);
    portShutdown option = portShutdownNothing;
    if (FAILED(agent->get_PortShutdownOption(portId, &option))) {
        return;
    }
    CPortShutdownDlg dialog(option);
    if (site_->prompts().runModal(dialog) == IDOK) {
        agent->put_PortShutdownOption(portId, dialog.option());
    }
}

void COrvelPortList::redraw()
{
    if (site_ != nullptr) {
        site_->redraw();
    }
}

} // namespace vemo::controls::ports
