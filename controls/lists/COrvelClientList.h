// The client list control: the client programs registered with the phone
// server, one row each (name, machine), read through a configuration agent
// and kept current from the server's list events that the agent relays.
// A controller without toolkit: its list is a ui::ListViewModel that the
// container's view draws. Every member runs on the container's UI thread
// except ServerEvent, which only posts into that thread's loop.
#pragma once

#include <memory>
#include <optional>

#include "com/registration.h"
#include "controls/lists/PropertiesDialog.h"
#include "controls/lists/CClientRecord.h"
#include "controls/lists/ReportListControl.h"

namespace vemo::controls::lists {

class COrvelClientList : public ReportListControl<COrvelClientList, IOrvelClientList> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelClientList, "OrvelUITools.OrvelClientList.1",
        "OrvelUITools.OrvelClientList", "OrvelClientList Class", "Apartment"};

    // Menu and dialog ids and the command beside the view commands.
    static constexpr int kMenu = 206;
    static constexpr int kDialog = 205;
    static constexpr server::ListKind kListKind = server::ListKind::ClientList;
    static constexpr bool kStartAgentAgain = false;
    enum Command { Properties = 32773 };
    enum DialogControl { ClientName = 242, Icon = 243, MachineName = 244, Version = 509, Ok = 1 };

    COrvelClientList();
    ~COrvelClientList();

    // IOrvelClientList
    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT InitializeList(IUnknown* pConfigAgent) override;
    HRESULT ShowProperties() override;
    HRESULT RefreshDisplay() override;
    // IVemoControl: the list's actions but Enable.
    HRESULT DetachSite() override;
    HRESULT Act(ControlAction action, int argument) override;

    // What the user does in the list (the view calls these).
    void columnClicked(int column, bool shift);
    void activated(); // double-click or Enter
    void keyF5() { RefreshDisplay(); }
    void contextMenu();
    void selectRow(int row) { list_.select(row); }
    // A message of the control's queue.
    void handleMessage(const server::ControlMessage& message);

    const CClientRecordList& records() const { return records_; }
    // The open properties dialog, null when none is open.
    ui::DialogModel* propertiesDialog() const { return properties_.dialog(); }
    SHORT ownAgentId() const { return ownAgent_.id(); }

private:
    void refresh();
    void addRow(const stClient& client);
    void clear(std::optional<LONG> clientId);
    void unbind();
    void update(LPARAM lParam);
    CClientRecord* selectedRecord() const;

    ModalProperties properties_;
    CClientRecordList records_; // this control's own rows
};

} // namespace vemo::controls::lists
