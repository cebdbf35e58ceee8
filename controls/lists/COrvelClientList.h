// The client list control: the client programs registered with the phone
// server, one row each (name, machine), read through a configuration agent
// and kept current from the server's list events that the agent relays.
// A controller without toolkit: its list is a ui::ListViewModel that the
// container's view draws. Every member runs on the container's UI thread
// except ServerEvent, which only posts into that thread's loop.
#pragma once

#include <memory>
#include <optional>

#include "com/object.h"
#include "com/registration.h"
#include "controls/lists/CClientRecord.h"
#include "controls/lists/COwnerDrawListView.h"
#include "controls/server/ServerEventSink.h"
#include "controls/server/control_site.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/server_connection.h"
#include "controls/server/server_event_rule.h"
#include "controls/server/site_binding.h"
#include "interfaces/orvel_uitools.h"
#include "ui/list_view.h"

namespace vemo::controls::lists {

class COrvelClientList : public com::ComObjectRoot,
                         public DispatchImpl<COrvelClientList, IOrvelClientList>,
                         public IOrvelServerEvents,
                         public IVemoControl {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelClientList, "OrvelUITools.OrvelClientList.1",
        "OrvelUITools.OrvelClientList", "OrvelClientList Class", "Apartment"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelClientList>, com::EntryIid<IID_IDispatch, IOrvelClientList>,
        com::Entry<IOrvelServerEvents>, com::Entry<IVemoControl>>;

    // Menu and dialog ids and the view commands.
    static constexpr int kMenu = 206;
    static constexpr int kDialog = 205;
    enum Command { LargeIcons = 32769, SmallIcons = 32770, ListMode = 32771, Details = 32772, Properties = 32773 };
    enum DialogControl { ClientName = 242, Icon = 243, MachineName = 244, Version = 509, Ok = 1 };

    COrvelClientList();
    ~COrvelClientList();

    // IOrvelClientList
    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT InitializeList(IUnknown* pConfigAgent) override;
    HRESULT StartupEx(IUnknown* pIOrvelServer) override;
    HRESULT ShowProperties() override;
    HRESULT RefreshDisplay() override;
    // IOrvelServerEvents: any thread.
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override;
    HRESULT TextMessage(BSTR) override { return S_OK; }
    // IVemoControl
    HRESULT AttachSite(ControlSite* site) override;
    HRESULT DetachSite() override;
    ui::ListViewModel* ListView() override;
    ui::TreeViewModel* TreeView() override;
    HRESULT Act(ControlAction action, int argument) override;

    // What the user does in the list (the view calls these).
    void columnClicked(int column, bool shift);
    void activated(); // double-click or Enter
    void keyF5() { RefreshDisplay(); }
    void contextMenu();
    // A message of the control's queue.
    void handleMessage(const server::ControlMessage& message);

    ui::ListViewModel& list() { return list_; }
    const CClientRecordList& records() const { return records_; }
    // The open properties dialog, null when none is open.
    ui::DialogModel* propertiesDialog() const { return dialog_.get(); }
    SHORT ownAgentId() const { return ownAgent_.id(); }

private:
    bool windowExists() const { return site_ != nullptr; }
    void refresh();
    void addRow(const stClient& client);
    void clear(std::optional<LONG> clientId);
    void unbind();
    void update(LPARAM lParam);
    CClientRecord* selectedRecord() const;
    void redraw();

    server::ServerEventSink binding_;
    ui::ListViewModel list_;
    std::unique_ptr<COwnerDrawListView> wrapper_;
    bool started_ = false;
    std::unique_ptr<ui::DialogModel> dialog_;
    LONG dialogClient_ = 0;
    server::OwnAgent ownAgent_;
    CClientRecordList records_; // this control's own rows
    SiteBinding<COrvelClientList> site_{*this}; // posted messages find the control through it
};

} // namespace vemo::controls::lists
