/*
 * Implements the object list control: a tree of the server's active ports, phones, agents and
 * clients under a root and four category nodes. Each object's item is labelled with its name and
 * its class or machine. fill builds the fixed nodes, then reads every object id of the four
 * categories and passes each to addObject. addObject also handles the added events that
 * handleMessage decodes, and clear drops one object or the whole tree. records_ maps each object
 * id to its tree item and to the texts its properties dialog shows, and selectedRecord goes
 * through it from the selected item.
 */
#include "controls/lists/COrvelObjectList.h"

#include "controls/lists/CClientRecord.h"
#include "controls/lists/PhoneDescription.h"

namespace vemo::controls::lists {

namespace {

constexpr std::size_t kLabelLimit = 255;

// Texts of the server: shown as given, never formatted, cut whole
// characters to the label size.
std::string cut(std::string_view text)
{
    return ui::cutText(text, kLabelLimit);
}

std::string text(BSTR value)
{
    return std::string(com::bstrView(value));
}

// The properties dialog of one component: the picture beside the values, OK
// under them; wide enough for a value on one line.
class CComponentPropertiesDlg : public PropertiesDialog {
public:
    using L = COrvelObjectList;
    explicit CComponentPropertiesDlg(const CObjectRecord& record)
        : PropertiesDialog("Component Properties",
            {{L::Ok, {ui::Control::Kind::Button, "OK"}},
                {L::Icon, {ui::Control::Kind::Text, "image:215:" + std::to_string(record.picture)}},
                ui::boldValue(L::Name, "Name:", record.name),
                ui::boldValue(L::ClassName, "Class Name:", record.className.empty() ? "N/A" : record.className),
                ui::boldValue(L::Type, "Type:", record.typeName), ui::boldValue(L::Version, "Version:", record.version),
                ui::boldValue(L::ObjectId, "Object ID:", std::to_string(record.objectId))},
            {200, 110, {{"", {L::Name, L::ClassName, L::Type, L::Version, L::ObjectId}, L::Icon}, {"", {L::Ok}}}})
    {
    }
};

} // namespace

COrvelObjectList::COrvelObjectList()
    : ListControl(*this)
{
}

COrvelObjectList::~COrvelObjectList()
{
    site_.forget();
    records_.clear();
    releaseServer();
}

HRESULT COrvelObjectList::Startup()
{
    started_ = true;
    return S_OK;
}

HRESULT COrvelObjectList::Shutdown()
{
    unbind();
    started_ = false;
    ownAgent_.remove();
    return S_OK;
}

HRESULT COrvelObjectList::InitializeList(IUnknown* pConfigAgent)
{
    return initializeList(
        pConfigAgent, [this] { unbind(); }, [this] { fill(); });
}

HRESULT COrvelObjectList::lateConfigAgent(COrvelObjectList& list, const DispatchCall& call)
{
    // Late-bound GetConfigAgent takes no arguments.
    if (call.count() != 0) {
        return DISP_E_BADPARAMCOUNT;
    }
    IUnknown* agent = nullptr;
    const HRESULT hr = list.GetConfigAgent(&agent);
    // The reference GetConfigAgent gave out moves into the result VARIANT when there is one;
    // otherwise it is released here. With no agent the result is left untouched, and
    // GetConfigAgent's HRESULT is returned either way.
    if (call.result != nullptr && agent != nullptr) {
        call.result->vt = VT_UNKNOWN;
        call.result->punkVal = agent;
    } else if (agent != nullptr) {
        agent->Release();
    }
    return hr;
}

HRESULT COrvelObjectList::RefreshDisplay()
{
    clear(std::nullopt);
    fill();
    return S_OK;
}

HRESULT COrvelObjectList::ShowProperties()
{
    properties_.show<CComponentPropertiesDlg>(site_.get(), selectedRecord(), &CObjectRecord::objectId);
    return S_OK;
}

HRESULT COrvelObjectList::DetachSite()
{
    // The container lets the control go: the agent's connection holds a
    // reference to the control, so it ends here, and the control's own
    // agent leaves the server with it.
    clear(std::nullopt);
    return leaveSite();
}

HRESULT COrvelObjectList::Act(ControlAction action, int argument)
{
    switch (action) {
    case ControlAction::Activate: activated(); return S_OK;
    case ControlAction::Refresh: keyF5(); return S_OK;
    case ControlAction::ContextMenu: contextMenu(); return S_OK;
    // SelectItem passes argument to the tree. An item the tree rejects gives E_INVALIDARG, as does
    // every action not listed.
    case ControlAction::SelectItem: return tree_.select(argument) ? S_OK : E_INVALIDARG;
    default: return E_INVALIDARG;
    }
}

void COrvelObjectList::handleMessage(const server::ControlMessage& message)
{
    // Every other message, server stopping included, is ignored here.
    if (message.message != server::UWM_SERVER_UPDATE) {
        return;
    }
    const SHORT action = server::updateAction(message.lParam);
    // Action 0 adds the object, action 1 removes it, and any other value rebuilds the whole tree.
    if (action == 0) {
        addObject(server::updateObjectId(message.lParam));
    } else if (action == 1) {
        clear(static_cast<LONG>(server::updateObjectId(message.lParam)));
    } else {
        clear(std::nullopt);
        fill();
    }
}

HRESULT COrvelObjectList::fill()
{
    const auto& agent = binding_.agent();
    // Without an agent or a window nothing is built.
    if (!agent || !windowExists()) {
        return E_FAIL;
    }
    // The root and category nodes are inserted with item data 0, so they never map to a record.
    root_ = tree_.insert(0, "Vemo", Root, Root, true, 0, true);
    tree_.expand(root_, true);
    phones_ = tree_.insert(root_, "Phones", PhonesNode, PhonesNode, true, 0, true);
    agents_ = tree_.insert(root_, "Agents", AgentsNode, AgentsNode, true, 0, true);
    ports_ = tree_.insert(root_, "Ports", Port, Port, true, 0, true);
    clients_ = tree_.insert(root_, "Clients", Client, Client, true, 0, true);
    // If any fixed node fails to insert, the fill fails and the nodes already inserted stay in
    // place.
    if (root_ == 0 || phones_ == 0 || agents_ == 0 || ports_ == 0 || clients_ == 0) {
        return E_FAIL;
    }
    const auto read = [&](SHORT* count, SHORT** ids) {
        // All four categories are read at once through a combined mask. An object of any other
        // category is dropped by addObject's switch.
        return agent->GetObjectIDs(static_cast<enComponentCat>(accPort | accPhone | accAgent | accClient), count, ids);
    };
    if (FAILED(forEachId(read, [this](SHORT id) { addObject(id); }))) {
        return E_FAIL;
    }
    for (const auto node : {root_, phones_, ports_, clients_, agents_}) {
        tree_.expand(node, true);
    }
    redraw();
    return S_OK;
}

void COrvelObjectList::addObject(SHORT id)
{
    const auto& agent = binding_.agent();
    // An object the list reads in its fill may still have its added event
    // on the way (advised first, so that none is missed): it is listed once.
    if (!agent || root_ == 0 || records_.contains(id)) {
        return;
    }
    stActiveObject object{};
    if (FAILED(agent->GetStActiveObject(id, &object))) {
        return;
    }
    CObjectRecord record;
    record.objectId = id;
    record.version = text(object.Version);
    std::string label;
    bool readable = true;
    // A client's name and machine come from its stClient, while any other object's name and class
    // come from the active object. For example, a port named North of class Line reads "North
    // (Line)", and a client Desk on machine PC4 reads "Desk (Machine: PC4)". Either label is cut
    // to 255.
    if (object.Cat == accClient) {
        stClient client{};
        if (SUCCEEDED(agent->GetStClient(id, &client))) {
            record.name = text(client.Name);
            label = cut(record.name + " (Machine: " + text(client.MachineName) + ")");
        } else {
            // A client whose stClient can't be read is not listed, though its texts are still
            // freed.
            readable = false;
        }
        freeTexts(client);
    } else {
        record.name = text(object.Name);
        record.className = text(object.ClassName);
        label = cut(record.name + " (" + record.className + ")");
    }
    freeTexts(object);
    if (!readable) {
        return;
    }
    ui::TreeViewModel::Item parent = 0;
    int picture = 0, selected = 0;
    // The category picks the parent node, the pictures and the type text. Only phones use a
    // different picture when selected, and an object of any other category gets no item and no
    // record.
    switch (object.Cat) {
    case accPort: parent = ports_, picture = selected = Port, record.typeName = "Port"; break;
    case accPhone: parent = phones_, picture = Phone, selected = PhoneSelected, record.typeName = "Phone"; break;
    case accAgent: parent = agents_, picture = selected = Agent, record.typeName = "Agent"; break;
    case accClient: parent = clients_, picture = selected = Client, record.typeName = "Client"; break;
    default: return;
    }
    record.picture = picture;
    record.item = tree_.insert(parent, label, picture, selected, false, id, true);
    // The record is kept only when its item exists, so every record holds a nonzero item for clear
    // and selectedRecord.
    if (record.item != 0) {
        records_[id] = std::move(record);
    }
}

void COrvelObjectList::clear(std::optional<LONG> objectId)
{
    if (!windowExists()) {
        return;
    }
    properties_.cancelFor(objectId);
    // Clearing everything also zeroes the node handles, so addObject lists nothing until the next
    // fill rebuilds them.
    if (!objectId) {
        tree_.clear();
        records_.clear();
        root_ = phones_ = agents_ = ports_ = clients_ = 0;
        return;
    }
    // An id with no record changes nothing.
    const auto found = records_.find(static_cast<SHORT>(*objectId));
    if (found != records_.end()) {
        tree_.erase(found->second.item);
        records_.erase(found);
    }
}

void COrvelObjectList::unbind()
{
    clear(std::nullopt);
    binding_.Unadvise();
}

const CObjectRecord* COrvelObjectList::selectedRecord() const
{
    const auto* node = tree_.node(tree_.selected());
    // Item data 0, which the root and category nodes carry, has no record.
    if (node == nullptr || node->data == 0) {
        return nullptr;
    }
    const auto found = records_.find(static_cast<SHORT>(node->data));
    // The record counts only if its own item is the selected one, not just when the ids match.
    return found == records_.end() || found->second.item != tree_.selected() ? nullptr : &found->second;
}

void COrvelObjectList::activated()
{
    if (site_ != nullptr) {
        site_->notify(1);
    }
}

void COrvelObjectList::contextMenu()
{
    if (site_ == nullptr) {
        return;
    }
    // The entry with id 0 and empty text is the separator. Expand and Collapse are always enabled;
    // Properties is enabled only while an object is selected.
    const std::vector<ui::MenuItem> menu{{ExpandAll, "E&xpand All", true, {}}, {CollapseAll, "&Collapse All", true, {}},
        {0, "", true, {}}, {Properties, "&Properties...", selectedRecord() != nullptr, {}}};
    const int chosen = site_->menus().track(menu);
    switch (chosen) {
    case ExpandAll:
    case CollapseAll:
        // Expanding and collapsing touch only the root and the four category nodes, since object
        // items are only ever inserted under those nodes.
        for (const auto node : {root_, phones_, ports_, clients_, agents_}) {
            tree_.expand(node, chosen == ExpandAll);
        }
        redraw();
        break;
    case Properties: ShowProperties(); break;
    default: break;
    }
}

} // namespace vemo::controls::lists
