/*
 * Implements the client list control: a two-column report list of the server's client programs,
 * filled through the configuration agent and kept in step with server update messages. refresh
 * reads every client and appends one row and one CClientRecord for each. update adds, removes or
 * refills according to the action packed in a message. clear drops one row and its record by
 * client id, or all of them. Each row carries its client id as item data, and selection, sorting
 * and removal use that id to find the record.
 */
#include "controls/lists/COrvelClientList.h"

#include "controls/lists/PhoneDescription.h"

namespace vemo::controls::lists {

namespace {

// The properties dialog of one client: the picture beside the values, OK
// under them; wide enough for a value on one line.
class CClientPropertiesDlg : public PropertiesDialog {
public:
    using L = COrvelClientList;
    explicit CClientPropertiesDlg(const CClientRecord& record)
        : PropertiesDialog("Client Properties",
            {ui::boldValue(L::ClientName, "", record.clientName), {L::Icon, {ui::Control::Kind::Text, "image:213:2"}},
                ui::boldValue(L::MachineName, "Running on Machine:", record.machineName),
                ui::boldValue(L::Version, "Version:", record.version), {L::Ok, {ui::Control::Kind::Button, "OK"}}},
            {200, 80, {{"", {L::ClientName, L::MachineName, L::Version}, L::Icon}, {"", {L::Ok}}}})
    {
    }
};

} // namespace

COrvelClientList::COrvelClientList()
    : ReportListControl(*this)
{
}

COrvelClientList::~COrvelClientList()
{
    site_.forget();
    releaseServer();
}

HRESULT COrvelClientList::Startup()
{
    // Two text columns, 300 and 200 wide, with no image strips, unlike the phone list.
    startList({{"Client Name", 300}, {"Server Machine Name", 200}}, std::nullopt);
    return S_OK;
}

HRESULT COrvelClientList::Shutdown()
{
    clear(std::nullopt);
    unbind();
    clear(std::nullopt);
    stopList();
    ownAgent_.remove();
    return S_OK;
}

HRESULT COrvelClientList::InitializeList(IUnknown* pConfigAgent)
{
    // The list's own unbind and refresh are the steps handed to initializeList.
    return initializeList(
        pConfigAgent, [this] { unbind(); }, [this] { refresh(); });
}

HRESULT COrvelClientList::RefreshDisplay()
{
    clear(std::nullopt);
    refresh();
    return S_OK;
}

HRESULT COrvelClientList::ShowProperties()
{
    // Only the selected record gets a dialog. The record's client id is handed along, and clear
    // later passes the same id to cancelFor.
    properties_.show<CClientPropertiesDlg>(site_.get(), selectedRecord(), &CClientRecord::clientId);
    return S_OK;
}

HRESULT COrvelClientList::DetachSite()
{
    // The container lets the control go: the agent's connection holds a
    // reference to the control, so it ends here, and the control's own
    // agent leaves the server with it.
    clear(std::nullopt);
    return leaveSite();
}

HRESULT COrvelClientList::Act(ControlAction action, int argument)
{
    // Every action of a list but Enable: the client list is never disabled.
    return action == ControlAction::Enable ? E_INVALIDARG : ReportListControl::Act(action, argument);
}

void COrvelClientList::handleMessage(const server::ControlMessage& message)
{
    if (message.message == server::UWM_SERVER_STOPPING) {
        clear(std::nullopt);
        // The server going away empties the list and ends the agent's connection.
        unbind();
    } else if (message.message == server::UWM_SERVER_UPDATE) {
        update(message.lParam);
    }
}

void COrvelClientList::refresh()
{
    clear(std::nullopt);
    // The row callback sets added. A failed read returns before any selection or redraw.
    bool added = false;
    const auto clients = [](IOrvelConfigAgent& agent, SHORT* count, SHORT** ids) {
        return agent.GetObjectIDs(accClient, count, ids);
    };
    if (!readRecords(clients, &IOrvelConfigAgent::GetStClient, [&](const stClient& client) {
            addRow(client);
            added = true;
        })) {
        return;
    }
    if (added) {
        // Row 0 is selected only when at least one client was read.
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
    // Rows always go at the end. The client id is passed as item data, and DeleteItemByParam and
    // the record lookups go by it.
    const int row = wrapper_->InsertItem(static_cast<int>(list_.rows().size()), record.clientName, 2, record.clientId);
    wrapper_->SetItemText(row, 1, record.machineName);
}

void COrvelClientList::clear(std::optional<LONG> clientId)
{
    // Without a window or a wrapper nothing is removed, and the properties dialog is not told.
    if (!windowExists() || !wrapper_) {
        return;
    }
    // The properties dialog is given the same id, or nullopt for all, before the rows and records
    // go.
    properties_.cancelFor(clientId);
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
    // Action 0 adds one client, action 1 removes one, and any other value refills the whole list.
    if (action == 0) {
        if (records_.find(id) != nullptr) {
            return; // read by the fill already, its added event on the way
        }
        stActiveObject object{};
        // The active object is read first so that only clients get a row. The text fields of both
        // structures are freed whether or not the reads succeed.
        if (agent && SUCCEEDED(agent->GetStActiveObject(id, &object)) && object.Cat == accClient) {
            stClient client{};
            if (SUCCEEDED(agent->GetStClient(id, &client))) {
                addRow(client);
            }
            freeTexts(client);
        }
        freeTexts(object);
    } else if (action == 1) {
        clear(static_cast<LONG>(id));
    } else {
        clear(std::nullopt);
        refresh();
    }
}

CClientRecord* COrvelClientList::selectedRecord() const
{
    return selectedBy([this](LONG clientId) { return records_.find(clientId); });
}

void COrvelClientList::columnClicked(int column, bool shift)
{
    sortRows(
        column, shift, [this](LONG clientId) { return records_.find(clientId); },
        [](const CClientRecord& first, const CClientRecord& second, int code) {
            // The sort code picks whether rows compare by client name or by machine name.
            return compareTexts(first, second, code, {&CClientRecord::clientName, &CClientRecord::machineName});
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
    // Properties is enabled only while a record is selected.
    if (trackMenu({{Properties, "&Properties...", selectedRecord() != nullptr, {}}}) == Properties) {
        ShowProperties();
    }
}

} // namespace vemo::controls::lists
