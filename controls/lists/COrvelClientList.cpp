#include "controls/lists/COrvelClientList.h"

#include <strings.h>

#include "com/task_memory.h"

namespace vemo::controls::lists {

namespace {

void freeClient(stClient& client)
{
    SysFreeString(client.Name);
    SysFreeString(client.MachineName);
    SysFreeString(client.Version);
    client = {};
}

void freeObject(stActiveObject& object)
{
    SysFreeString(object.Name);
    SysFreeString(object.ClassName);
    SysFreeString(object.Version);
    object = {};
}

// The properties dialog of one client; it shows a copy of the record, so
// the record may go while the dialog is open.
class CClientPropertiesDlg : public ui::DialogModel {
public:
    using L = COrvelClientList;
    explicit CClientPropertiesDlg(const CClientRecord& record)
        : DialogModel("Client Properties",
            {ui::boldValue(L::ClientName, "", record.clientName), {L::Icon, {ui::Control::Kind::Text, "image:213:2"}},
                ui::boldValue(L::MachineName, "Running on Machine:", record.machineName),
                ui::boldValue(L::Version, "Version:", record.version), {L::Ok, {ui::Control::Kind::Button, "OK"}}})
    {
        // The picture beside the values, OK under them; wide enough for a
        // value on one line.
        setLayout({200, 80, {{"", {L::ClientName, L::MachineName, L::Version}, L::Icon}, {"", {L::Ok}}}});
    }
    void clicked(int id) override
    {
        if (id == COrvelClientList::Ok) {
            end(IDOK);
        }
    }
    static constexpr int IDOK = 1;
};

} // namespace

COrvelClientList::COrvelClientList() = default;

COrvelClientList::~COrvelClientList()
{
    site_.forget();
    // A control that was never shut down still leaves nothing in the server.
    ownAgent_.release();
    binding_.release();
}

HRESULT COrvelClientList::Startup()
{
    if (!started_ && windowExists()) {
        wrapper_ = std::make_unique<COwnerDrawListView>(list_);
        wrapper_->InsertColumn(0, "Client Name", ui::ListViewModel::Align::Left, 300);
        wrapper_->InsertColumn(1, "Server Machine Name", ui::ListViewModel::Align::Left, 200);
        started_ = true;
    }
    return S_OK;
}

HRESULT COrvelClientList::Shutdown()
{
    clear(std::nullopt);
    unbind();
    clear(std::nullopt);
    wrapper_.reset();
    started_ = false;
    ownAgent_.remove();
    return S_OK;
}

HRESULT COrvelClientList::InitializeList(IUnknown* pConfigAgent)
{
    if (!windowExists()) {
        return E_FAIL;
    }
    if (!started_) {
        Startup();
    }
    if (binding_.agent()) {
        unbind();
    }
    if (pConfigAgent != nullptr) {
        binding_.Advise(pConfigAgent, static_cast<IOrvelServerEvents*>(this), true);
        refresh();
    } else {
        redraw();
    }
    return S_OK;
}

HRESULT COrvelClientList::StartupEx(IUnknown* pIOrvelServer)
{
    const HRESULT hr = server::bindServer(pIOrvelServer, started_, false, ownAgent_);
    if (FAILED(hr)) {
        return hr;
    }
    Startup();
    InitializeList(ownAgent_.agent().Get());
    return S_OK;
}

HRESULT COrvelClientList::RefreshDisplay()
{
    clear(std::nullopt);
    refresh();
    return S_OK;
}

HRESULT COrvelClientList::ShowProperties()
{
    CClientRecord* record = selectedRecord();
    if (record == nullptr || site_ == nullptr || dialog_) {
        return S_OK;
    }
    dialog_ = std::make_unique<CClientPropertiesDlg>(*record);
    dialogClient_ = record->clientId;
    site_->prompts().runModal(*dialog_);
    dialog_.reset();
    dialogClient_ = 0;
    return S_OK;
}

HRESULT COrvelClientList::ServerEvent(enServerEvent event, SHORT portId, SHORT data)
{
    const auto message = server::messageForServerEvent(server::ListKind::ClientList, event, portId, data);
    if (message) {
        site_.post([message = *message](auto& control) { control.handleMessage(message); });
    }
    return S_OK;
}

HRESULT COrvelClientList::AttachSite(ControlSite* site)
{
    return site_.attach(site);
}

HRESULT COrvelClientList::DetachSite()
{
    // The container lets the control go: the agent's connection holds a
    // reference to the control, so it ends here, and the control's own
    // agent leaves the server with it.
    unbind();
    ownAgent_.remove();
    site_.detach();
    return S_OK;
}

ui::ListViewModel* COrvelClientList::ListView()
{
    return &list_;
}

ui::TreeViewModel* COrvelClientList::TreeView()
{
    return nullptr;
}

HRESULT COrvelClientList::Act(ControlAction action, int argument)
{
    switch (action) {
    case ControlAction::Activate: activated(); return S_OK;
    case ControlAction::Refresh: keyF5(); return S_OK;
    case ControlAction::ContextMenu: contextMenu(); return S_OK;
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
        list_.select(argument);
        return S_OK;
    default: return E_INVALIDARG;
    }
}

void COrvelClientList::handleMessage(const server::ControlMessage& message)
{
    if (message.message == server::UWM_SERVER_STOPPING) {
        clear(std::nullopt);
        unbind();
    } else if (message.message == server::UWM_SERVER_UPDATE) {
        update(message.lParam);
    }
}

void COrvelClientList::refresh()
{
    clear(std::nullopt);
    const auto& agent = binding_.agent();
    if (!agent || !wrapper_) {
        return;
    }
    SHORT count = 0;
    SHORT* ids = nullptr;
    const HRESULT hr = agent->GetObjectIDs(accClient, &count, &ids);
    bool added = false;
    if (SUCCEEDED(hr)) {
        for (SHORT i = 0; ids != nullptr && i < count; ++i) {
            stClient client{};
            if (SUCCEEDED(agent->GetStClient(ids[i], &client))) {
                addRow(client);
                added = true;
            }
            freeClient(client);
        }
    }
    CoTaskMemFree(ids);
    if (added) {
        wrapper_->SelectItem(0);
    }
    redraw();
}

void COrvelClientList::addRow(const stClient& client)
{
    if (!wrapper_) {
        return;
    }
    const CClientRecord& record = records_.append(client);
    const int row = wrapper_->InsertItem(static_cast<int>(list_.rows().size()), record.clientName, 2, record.clientId);
    wrapper_->SetItemText(row, 1, record.machineName);
}

void COrvelClientList::clear(std::optional<LONG> clientId)
{
    if (!windowExists() || !wrapper_) {
        return;
    }
    if (dialog_ && (!clientId || *clientId == dialogClient_)) {
        dialog_->end(2); // as if cancelled
    }
    if (clientId) {
        wrapper_->DeleteItemByParam(*clientId);
        records_.remove(*clientId);
    } else {
        wrapper_->DeleteAllItems();
        records_.clear();
    }
}

void COrvelClientList::unbind()
{
    clear(std::nullopt);
    binding_.Unadvise();
}

void COrvelClientList::update(LPARAM lParam)
{
    if (!wrapper_) {
        return;
    }
    const SHORT action = server::updateAction(lParam);
    const SHORT id = server::updateObjectId(lParam);
    const auto& agent = binding_.agent();
    if (action == 0) {
        stActiveObject object{};
        if (agent && SUCCEEDED(agent->GetStActiveObject(id, &object)) && object.Cat == accClient) {
            stClient client{};
            if (SUCCEEDED(agent->GetStClient(id, &client))) {
                addRow(client);
            }
            freeClient(client);
        }
        freeObject(object);
    } else if (action == 1) {
        clear(static_cast<LONG>(id));
    } else {
        clear(std::nullopt);
        refresh();
    }
}

CClientRecord* COrvelClientList::selectedRecord() const
{
    if (!wrapper_) {
        return nullptr;
    }
    const auto data = wrapper_->GetSelectedItem();
    return data ? records_.find(static_cast<LONG>(*data)) : nullptr;
}

void COrvelClientList::columnClicked(int column, bool shift)
{
    if (!wrapper_) {
        return;
    }
    const int key = shift ? -(column + 1) : column + 1;
    list_.sort([this, key](LPARAM a, LPARAM b) {
        const CClientRecord* first = records_.find(static_cast<LONG>(a));
        const CClientRecord* second = records_.find(static_cast<LONG>(b));
        if (first == nullptr || second == nullptr) {
            return 0;
        }
        if (key < 0) {
            std::swap(first, second);
        }
        switch (key < 0 ? -key : key) {
        case 1: return ::strcasecmp(first->clientName.c_str(), second->clientName.c_str());
        case 2: return ::strcasecmp(first->machineName.c_str(), second->machineName.c_str());
        default: return 0;
        }
    });
}

void COrvelClientList::activated()
{
    if (site_ != nullptr) {
        site_->notify(1);
    }
}

void COrvelClientList::contextMenu()
{
    if (!wrapper_ || site_ == nullptr) {
        return;
    }
    const bool haveRecord = selectedRecord() != nullptr;
    const std::vector<ui::MenuItem> menu{
        {0, "&View", true,
            {{LargeIcons, "Lar&ge Icons"}, {SmallIcons, "S&mall Icons"}, {ListMode, "&List"}, {Details, "&Details"}}},
        {0, "", true, {}},
        {Properties, "&Properties...", haveRecord, {}},
    };
    switch (site_->menus().track(menu)) {
    case LargeIcons:
        list_.setViewMode(ui::ListViewModel::ViewMode::Icon);
        redraw();
        break;
    case SmallIcons:
        list_.setViewMode(ui::ListViewModel::ViewMode::SmallIcon);
        redraw();
        break;
    case ListMode:
        list_.setViewMode(ui::ListViewModel::ViewMode::List);
        redraw();
        break;
    case Details:
        list_.setViewMode(ui::ListViewModel::ViewMode::Report);
        redraw();
        break;
    case Properties: ShowProperties(); break;
    default: break;
    }
}

void COrvelClientList::redraw()
{
    if (site_ != nullptr) {
        site_->redraw();
    }
}

} // namespace vemo::controls::lists
