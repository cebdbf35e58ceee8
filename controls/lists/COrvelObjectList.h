// The object list control: the phone server's active objects as a tree
// (a root named after the product, four bold category nodes, one item per
// port, phone, agent and client), read through a configuration agent and
// kept current from the list events it relays. A controller without
// toolkit over a ui::TreeViewModel; every member runs on the container's
// UI thread except ServerEvent, which only posts into that thread's loop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "com/registration.h"
#include "controls/lists/PropertiesDialog.h"
#include "controls/server/list_control.h"
#include "ui/tree_view.h"

namespace vemo::controls::lists {

struct CObjectRecord {
    ui::TreeViewModel::Item item = 0;
    std::string name;
    std::string className; // empty for a client
    std::string typeName; // "Port", "Phone", "Agent", "Client"
    std::string version;
    LONG picture = 0;
    LONG objectId = 0;
};

class COrvelObjectList : public ListControl<COrvelObjectList, IOrvelObjectList> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelObjectList, "OrvelUITools.OrvelObjectList.1",
        "OrvelUITools.OrvelObjectList", "OrvelObjectList Class", "Apartment"};

    static constexpr server::ListKind kListKind = server::ListKind::ObjectList;
    static constexpr bool kStartAgentAgain = true; // as the system does; the agent keeps its one subscription
    enum Command { ExpandAll = 32775, CollapseAll = 32776, Properties = 32773 };
    enum DialogControl { Icon = 247, Name = 248, ClassName = 249, Type = 250, Version = 509, ObjectId = 510, Ok = 1 };
    // Pictures of the tree's image strip.
    enum Picture {
        PhonesNode = 0,
        Phone = 1,
        PhoneSelected = 2,
        AgentsNode = 5,
        Client = 6,
        Agent = 7,
        Port = 8,
        Root = 9
    };

    COrvelObjectList();
    ~COrvelObjectList();

    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT InitializeList(IUnknown* pConfigAgent) override;
    HRESULT GetConfigAgent(IUnknown** lpConfigAgent) override { return binding_.CopyAgentTo(lpConfigAgent); }
    // GetConfigAgent called late-bound leaves the result as it was when
    // there is no agent.
    static HRESULT lateConfigAgent(COrvelObjectList& list, const DispatchCall& call);
    static constexpr DispatchHook<COrvelObjectList> kDispatchHooks[] = {
        {DISPID_IOrvelObjectList_GetConfigAgent, com::DispatchKind::Method, &lateConfigAgent}};
    HRESULT RefreshDisplay() override;
    HRESULT ShowProperties() override;
    HRESULT DetachSite() override;
    ui::TreeViewModel* TreeView() override { return &tree_; }
    HRESULT Act(ControlAction action, int argument) override;

    void activated();
    void keyF5() { RefreshDisplay(); }
    void contextMenu();
    void handleMessage(const server::ControlMessage& message);

    ui::TreeViewModel& tree() { return tree_; }
    const std::map<SHORT, CObjectRecord>& records() const { return records_; }
    ui::DialogModel* propertiesDialog() const { return properties_.dialog(); }
    SHORT ownAgentId() const { return ownAgent_.id(); }

private:
    HRESULT fill();
    void addObject(SHORT id);
    void clear(std::optional<LONG> objectId);
    void unbind();
    const CObjectRecord* selectedRecord() const;

    ui::TreeViewModel tree_;
    ui::TreeViewModel::Item root_ = 0, phones_ = 0, agents_ = 0, ports_ = 0, clients_ = 0;
    std::map<SHORT, CObjectRecord> records_;
    ModalProperties properties_;
};

} // namespace vemo::controls::lists
