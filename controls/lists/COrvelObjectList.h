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

#include "com/object.h"
#include "com/registration.h"
#include "controls/server/ServerEventSink.h"
#include "controls/server/control_site.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/server_connection.h"
#include "controls/server/server_event_rule.h"
#include "controls/server/site_binding.h"
#include "interfaces/orvel_uitools.h"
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

class COrvelObjectList : public com::ComObjectRoot,
                         public DispatchImpl<COrvelObjectList, IOrvelObjectList>,
                         public IOrvelServerEvents,
                         public IVemoControl {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelObjectList, "OrvelUITools.OrvelObjectList.1",
        "OrvelUITools.OrvelObjectList", "OrvelObjectList Class", "Apartment"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelObjectList>, com::EntryIid<IID_IDispatch, IOrvelObjectList>,
        com::Entry<IOrvelServerEvents>, com::Entry<IVemoControl>>;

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
    HRESULT StartupEx(IUnknown* pIOrvelServer) override;
    HRESULT GetConfigAgent(IUnknown** lpConfigAgent) override;
    // GetConfigAgent called late-bound leaves the result as it was when
    // there is no agent.
    static HRESULT lateConfigAgent(COrvelObjectList& list, const DispatchCall& call);
    static constexpr DispatchHook<COrvelObjectList> kDispatchHooks[] = {
        {DISPID_IOrvelObjectList_GetConfigAgent, com::DispatchKind::Method, &lateConfigAgent}};
    HRESULT RefreshDisplay() override;
    HRESULT ShowProperties() override;
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override;
    HRESULT TextMessage(BSTR) override { return S_OK; }
    HRESULT AttachSite(ControlSite* site) override;
    HRESULT DetachSite() override;
    ui::ListViewModel* ListView() override;
    ui::TreeViewModel* TreeView() override;
    HRESULT Act(ControlAction action, int argument) override;

    void activated();
    void keyF5() { RefreshDisplay(); }
    void contextMenu();
    void handleMessage(const server::ControlMessage& message);

    ui::TreeViewModel& tree() { return tree_; }
    const std::map<SHORT, CObjectRecord>& records() const { return records_; }
    ui::DialogModel* propertiesDialog() const { return dialog_.get(); }
    SHORT ownAgentId() const { return ownAgent_.id(); }

private:
    bool windowExists() const { return site_ != nullptr; }
    HRESULT fill();
    void addObject(SHORT id);
    void clear(std::optional<LONG> objectId);
    void unbind();
    const CObjectRecord* selectedRecord() const;
    void redraw();

    server::ServerEventSink binding_;
    ui::TreeViewModel tree_;
    bool started_ = false;
    server::OwnAgent ownAgent_;
    ui::TreeViewModel::Item root_ = 0, phones_ = 0, agents_ = 0, ports_ = 0, clients_ = 0;
    std::map<SHORT, CObjectRecord> records_;
    std::unique_ptr<ui::DialogModel> dialog_;
    LONG dialogObject_ = 0;
    SiteBinding<COrvelObjectList> site_{*this}; // posted messages find the control through it
};

} // namespace vemo::controls::lists
