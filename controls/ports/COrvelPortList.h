// The port list control: the ports a phone server is configured to
// monitor, one row each (name, state, label, phone, baud, and a connector
// picture), read through a configuration agent and kept current from the
// server events the agent relays; a context menu and the modal port
// properties, port trace and port shutdown dialogs. A controller without
// toolkit: its rows are a ui::ListViewModel that the container's view
// draws. Every member runs on the container's UI thread except
// ServerEvent, which only posts into it.
#pragma once

#include <array>
#include <memory>

#include "com/object.h"
#include "com/property_page.h"
#include "com/registration.h"
#include "controls/lists/COwnerDrawListView.h"
#include "controls/ports/PortRow.h"
#include "controls/server/ServerEventSink.h"
#include "controls/server/control_site.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/site_binding.h"
#include "controls/server/server_connection.h"
#include "controls/server/server_event_rule.h"
#include "interfaces/orvel_uitools.h"
#include "ui/list_view.h"

namespace vemo::controls::ports {

class CPortPropertiesDlg;

// The list view's item-changed notification (LVN_ITEMCHANGED), passed on
// to the notification window or the control's grandparent.
inline constexpr int kItemChanged = -101;

class COrvelPortList : public com::ComObjectRoot,
                       public DispatchImpl<COrvelPortList, IOrvelPortList>,
                       public IOrvelServerEvents,
                       public ISpecifyPropertyPages,
                       public IVemoControl {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelPortList, "OrvelUITools.OrvelPortList.1",
        "OrvelUITools.OrvelPortList", "OrvelPortList Class", "Apartment"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPortList>, com::EntryIid<IID_IDispatch, IOrvelPortList>,
        com::Entry<IOrvelServerEvents>, com::Entry<ISpecifyPropertyPages>, com::Entry<IVemoControl>>;

    static constexpr int kMenu = 205;
    static constexpr int kLargeStrip = 204; // 32 by 32 pictures
    static constexpr int kSmallStrip = 201; // 16 by 16 pictures
    enum Command {
        PortShutdown = 32767,
        LargeIcons = 32769,
        SmallIcons = 32770,
        ListMode = 32771,
        Details = 32772,
        Properties = 32773,
        PortTrace = 32777,
    };
    // The column switches, in the order of their properties.
    enum Switch { PortNumber, PortLabel, Baud, Phone, PortError, SwitchCount };

    COrvelPortList();
    ~COrvelPortList();

    // IOrvelPortList
    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT InitializeList(IUnknown* pConfigAgent) override;
    HRESULT GetSelectedPort(LONG* pPortID) override;
    HRESULT get_ShowPortNumberLabel(LONG* value) override { return getSwitch(PortNumber, value); }
    HRESULT put_ShowPortNumberLabel(LONG value) override { return putSwitch(PortNumber, value); }
    HRESULT get_ShowPortLabel(LONG* value) override { return getSwitch(PortLabel, value); }
    HRESULT put_ShowPortLabel(LONG value) override { return putSwitch(PortLabel, value); }
    HRESULT get_ShowBaudLabel(LONG* value) override { return getSwitch(Baud, value); }
    HRESULT put_ShowBaudLabel(LONG value) override { return putSwitch(Baud, value); }
    HRESULT get_ShowPhoneLabel(LONG* value) override { return getSwitch(Phone, value); }
    HRESULT put_ShowPhoneLabel(LONG value) override { return putSwitch(Phone, value); }
    HRESULT get_ShowPortErrorLabel(LONG* value) override { return getSwitch(PortError, value); }
    HRESULT put_ShowPortErrorLabel(LONG value) override { return putSwitch(PortError, value); }
    HRESULT GetConfigAgent(IUnknown** lpConfigAgent) override;
    HRESULT StartupEx(IUnknown* pOrvelServer) override;
    HRESULT ShowProperties() override;
    HRESULT RefreshDisplay() override;
    HRESULT ShowPropertiesOnDoubleClick(LONG bEnable) override;
    HRESULT GetSelectedPortState(SHORT* pState) override;
    HRESULT SetDisplayMask(LONG epcMask) override;
    HRESULT SetNotificationWindow(LONG hWnd) override;
    // IOrvelServerEvents: any thread.
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override;
    HRESULT TextMessage(BSTR) override { return S_OK; }
    // ISpecifyPropertyPages: PortListProps.
    HRESULT GetPages(CAUUID* pPages) override;
    // IVemoControl. ContextMenu's argument: non-zero while Shift is held.
    HRESULT AttachSite(ControlSite* site) override;
    HRESULT DetachSite() override;
    ui::ListViewModel* ListView() override { return &list_; }
    ui::TreeViewModel* TreeView() override { return nullptr; }
    HRESULT Act(ControlAction action, int argument) override;
    const char* PersistedProperty(UINT index) override;
    // "OrvelPortList Control" while the container is in design mode.
    const char* DesignModeText() override;

    // What the user does in the list.
    void columnClicked(int column, bool shift);
    void activated(); // double-click or Enter
    void contextMenu(bool shift);
    void selectRow(int row);
    // A message of the control's queue.
    void handleMessage(const server::ControlMessage& message);
    // The port trace and port shutdown dialogs for a port.
    void showTrace(const CPortRow& row);
    void showShutdownOptions(const CPortRow& row);

    ui::ListViewModel& list() { return list_; }
    const CPortRowStore& rows() const { return rows_; }
    LONG displayMask() const { return displayMask_; }
    bool started() const { return started_; }
    bool needsSave() const { return dirty_; }

private:
    bool windowExists() const { return site_ != nullptr; }
    HRESULT getSwitch(Switch which, LONG* value) const;
    HRESULT putSwitch(Switch which, LONG value);
    void fill();
    void addRow(const stPortConfig& record, int position);
    int removePort(LONG portId);
    void removeAll();
    void refresh(LONG portId);
    void closeProperties();
    std::shared_ptr<CPortRow> selectedRow() const;
    void selectionChanged();
    void sendNotification(int code);
    void redraw();
    void post(const server::ControlMessage& message);

    server::ServerEventSink binding_;
    ui::ListViewModel list_;
    LONG showPropertiesOnDoubleClick_ = 0;
    bool started_ = false;
    std::unique_ptr<lists::COwnerDrawListView> wrapper_;
    CPortPropertiesDlg* properties_ = nullptr; // while one is open
    LONG propertiesPort_ = 0;
    std::array<LONG, SwitchCount> switches_{1, 1, 1, 1, 1};
    LONG stateColumn_ = 1;
    server::OwnAgent ownAgent_;
    LONG displayMask_ = portConfigAll;
    LONG notificationWindow_ = 0;
    bool dirty_ = false;
    CPortRowStore rows_; // this control's own rows
    SiteBinding<COrvelPortList> site_{*this}; // posted messages find the control through it
};

} // namespace vemo::controls::ports
