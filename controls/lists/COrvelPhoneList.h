// The phone list control: the phones of one phone server, one row each
// (type, ESN, number, banner, port, and a picture with a padlock while the
// phone is locked), read through a configuration agent and kept current
// from the server events the agent relays; one modeless properties dialog
// per phone. A controller without toolkit: its rows are a
// ui::ListViewModel that the container's view draws, its dialogs
// ui::DialogModels the container shows. Every member runs on the
// container's UI thread except ServerEvent, which only posts into it.
#pragma once

#include <array>
#include <map>
#include <memory>

#include "com/registration.h"
#include "controls/lists/PhoneDescription.h"
#include "controls/lists/ReportListControl.h"
#include "controls/lists/phone_switches.h"

namespace vemo::controls::lists {

class CPhonePropertiesDlg;

inline constexpr UINT UWM_PROPERTIES_CLOSED = 8026;

class COrvelPhoneList : public PhoneSwitches<COrvelPhoneList, ReportListControl<COrvelPhoneList, IOrvelPhoneList>> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelPhoneList, "OrvelUITools.OrvelPhoneList.1",
        "OrvelUITools.OrvelPhoneList", "OrvelPhoneList Class", "Apartment"};

    static constexpr int kMenu = 205;
    static constexpr int kLargeStrip = 202; // 32 by 32 pictures
    static constexpr int kSmallStrip = 203; // 16 by 16 pictures
    static constexpr server::ListKind kListKind = server::ListKind::PhoneList;
    static constexpr bool kStartAgentAgain = false;
    // Beside the view commands.
    enum Command { Properties = 32773, PortShutdown = 32767 };

    COrvelPhoneList();
    ~COrvelPhoneList();

    // IOrvelPhoneList (the display switches: PhoneSwitches)
    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT InitializeList(IUnknown* pConfigAgent) override;
    HRESULT GetSelectedPhone(LONG* pESN, LONG* pPortID) override;
    HRESULT GetConfigAgent(IUnknown** lpConfigAgent) override { return binding_.CopyAgentTo(lpConfigAgent); }
    HRESULT ShowProperties() override;
    HRESULT RefreshDisplay() override;
    HRESULT GetItemCount(int* iCount) override;
    HRESULT GetModelNumber(USHORT* pModel) override;
    HRESULT GetModelString(BSTR* pModel) override;
    HRESULT GetBuildVersion(BSTR* pVersion) override;
    HRESULT GetPortName(BSTR* pPortName) override;
    // IVemoControl
    HRESULT DetachSite() override;
    const char* PersistedProperty(UINT index) override;
    // "OrvelPhoneList Control" while the container is in design mode.
    const char* DesignModeText() override;

    // The display switches by index, as their properties read and write them.
    HRESULT getSwitch(Switch which, LONG* value) const;
    HRESULT putSwitch(Switch which, LONG value);

    // What the user does in the list (the view calls these).
    void columnClicked(int column, bool shift);
    void activated(); // double-click or Enter
    void contextMenu();
    void selectRow(int row);
    // A message of the control's queue.
    void handleMessage(const server::ControlMessage& message);

    const PhoneDescriptionList& descriptions() const { return descriptions_; }
    // The open properties dialog of `portId`; null when none is open.
    CPhonePropertiesDlg* propertiesDialog(SHORT portId) const;
    std::size_t openDialogs() const { return dialogs_.size(); }
    bool closePending() const { return closePending_; }
    // Whether a persisted property changed since the container saved.
    bool needsSave() const { return dirty_; }
    void saved() { dirty_ = false; }

private:
    struct OpenDialog;

    void fill();
    void addRow(const stPhone& record, int index);
    void refreshPort(SHORT portId);
    void removeAll();
    void detach();
    void propertiesClosed(SHORT portId);
    void closeDialogs();
    std::shared_ptr<PhoneDescription> selectedDescription() const;
    HRESULT selectedText(BSTR* out, std::string PhoneDescription::*text) const;

    bool closePending_ = false;
    bool dirty_ = false;
    std::array<LONG, SwitchCount> switches_{1, 1, 1, 1, 1, 1};
    PhoneDescriptionList descriptions_; // this control's own rows
    std::map<SHORT, std::unique_ptr<OpenDialog>> dialogs_; // this control's dialogs by port id
};

} // namespace vemo::controls::lists
