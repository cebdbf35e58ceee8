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

#include "com/property_page.h"
#include "com/registration.h"
#include "controls/lists/ReportListControl.h"
#include "controls/ports/PortRow.h"

namespace vemo::controls::ports {

class CPortPropertiesDlg;

// The list view's item-changed notification (LVN_ITEMCHANGED), passed on
// to the notification window or the control's grandparent.
inline constexpr int kItemChanged = -101;

class COrvelPortList : public lists::ReportListControl<COrvelPortList, IOrvelPortList>, public ISpecifyPropertyPages {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelPortList, "OrvelUITools.OrvelPortList.1",
        "OrvelUITools.OrvelPortList", "OrvelPortList Class", "Apartment"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPortList>, com::EntryIid<IID_IDispatch, IOrvelPortList>,
        com::Entry<IOrvelServerEvents>, com::Entry<ISpecifyPropertyPages>, com::Entry<IVemoControl>>;

    static constexpr int kMenu = 205;
    static constexpr int kLargeStrip = 204; // 32 by 32 pictures
    static constexpr int kSmallStrip = 201; // 16 by 16 pictures
    static constexpr server::ListKind kListKind = server::ListKind::PortList;
    static constexpr bool kStartAgentAgain = false;
    enum Command {
        PortShutdown = 32767,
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
    HRESULT GetConfigAgent(IUnknown** lpConfigAgent) override { return binding_.CopyAgentTo(lpConfigAgent); }
    HRESULT ShowProperties() override;
    HRESULT RefreshDisplay() override;
    HRESULT ShowPropertiesOnDoubleClick(LONG bEnable) override;
    HRESULT GetSelectedPortState(SHORT* pState) override;
    HRESULT SetDisplayMask(LONG epcMask) override;
    HRESULT SetNotificationWindow(LONG hWnd) override;
    // ISpecifyPropertyPages: PortListProps.
    HRESULT GetPages(CAUUID* pPages) override;
    // IVemoControl. ContextMenu's argument: non-zero while Shift is held.
    HRESULT DetachSite() override;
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

    const CPortRowStore& rows() const { return rows_; }
    LONG displayMask() const { return displayMask_; }
    bool started() const { return started_; }
    bool needsSave() const { return dirty_; }

private:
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
    // The agent's interface of the trace and shutdown options; null
    // without a site, an agent, or that interface.
    com::ComPtr<IOrvelConfigAgent2> dialogAgent() const;

    LONG showPropertiesOnDoubleClick_ = 0;
    CPortPropertiesDlg* properties_ = nullptr; // while one is open
    LONG propertiesPort_ = 0;
    std::array<LONG, SwitchCount> switches_{1, 1, 1, 1, 1};
    LONG stateColumn_ = 1;
    LONG displayMask_ = portConfigAll;
    LONG notificationWindow_ = 0;
    bool dirty_ = false;
    CPortRowStore rows_; // this control's own rows
};

} // namespace vemo::controls::ports
