// The phone-server composite: a label, a server combo and a "Browse..."
// button above a phone list (dialog 203). Picking another machine (the
// combo's ServerChanged, the button's ServerSelChanged, SelectedServer
// put, Startup) connects to the phone server there, creates a
// configuration agent in it and hands the agent to the phone list; the
// agent of the previous server is removed, and a failed switch leaves the
// list empty and unbound. Its interface repeats the phone list's six
// display switches, all persisted. The children are in-process objects of
// the composite; the combo's and the button's events reach it through
// their connection points. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "com/object.h"
#include "com/property_page.h"
#include "com/registration.h"
#include "controls/composite/COrvelServerCombo.h"
#include "controls/lists/COrvelPhoneList.h"
#include "controls/lists/phone_switches.h"
#include "controls/server/child_site.h"
#include "controls/server/control_site.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/site_binding.h"
#include "controls/server/server_connection.h"
#include "interfaces/orvel_uitools.h"
#include "ui/dialog_model.h"

namespace vemo::controls::composite {

// Where a resize puts the four children (client pixels): every child keeps
// its size but the phone list, which fills the rest.
struct PhoneServerLayout {
    using Box = ChildBox;
    Box label, combo, button, list;
    // `borderX`, `borderY`: the system's border width and height; the
    // boxes hold the children's current sizes.
    static PhoneServerLayout For(int width, int height, int borderX, int borderY, Box label, Box combo, Box button);
};

class COrvelPhoneServerCtrl : public com::ComObjectRoot,
                              public lists::PhoneSwitches<COrvelPhoneServerCtrl,
                                  DispatchImpl<COrvelPhoneServerCtrl, IOrvelPhoneServerCtrl, UnaskedRead::Read>>,
                              public ISpecifyPropertyPages,
                              public IVemoControl {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelPhoneServerCtrl, "OrvelUITools.OrvelPhoneServerCtrl.1",
        "OrvelUITools.OrvelPhoneServerCtrl", "OrvelPhoneServerCtrl Class", "Apartment"};
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelPhoneServerCtrl>, com::EntryIid<IID_IDispatch, IOrvelPhoneServerCtrl>,
            com::Entry<ISpecifyPropertyPages>, com::Entry<IVemoControl>>;

    static constexpr int kTemplate = 203;
    enum Item { Label = 208, Combo = 212, Button = 213, PhoneList = 206 };
    // Connects to the server on a machine ("\\name") and creates an agent.
    using Connect = std::function<HRESULT(const std::string& machine, server::OwnAgent& agent)>;

    COrvelPhoneServerCtrl();
    ~COrvelPhoneServerCtrl();

    // IOrvelPhoneServerCtrl (the display switches: lists::PhoneSwitches)
    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT DefaultServer(BSTR bStrOrvelServer) override;
    HRESULT GetSelectedPhone(LONG* pESN, LONG* pPortID) override;
    HRESULT get_SelectedServer(BSTR* pVal) override;
    HRESULT put_SelectedServer(BSTR newVal) override;
    // Late-bound, GetSelectedPhone answers the port alone and takes any
    // arguments, and SelectedServer is read whatever the arguments.
    static HRESULT lateSelectedPhone(COrvelPhoneServerCtrl& control, const DispatchCall& call);
    static HRESULT lateSelectedServer(COrvelPhoneServerCtrl& control, const DispatchCall& call);
    static constexpr DispatchHook<COrvelPhoneServerCtrl> kDispatchHooks[] =
        {{DISPID_IOrvelPhoneServerCtrl_GetSelectedPhone, com::DispatchKind::Method, &lateSelectedPhone},
            {DISPID_IOrvelPhoneServerCtrl_SelectedServer, com::DispatchKind::PropertyGet, &lateSelectedServer}};
    // ISpecifyPropertyPages: the phone list's page.
    HRESULT GetPages(CAUUID* pPages) override;
    // IVemoControl: the list's actions go to the phone list; Click on the
    // Browse button (213) opens the browse dialog, Click on the combo (212)
    // is Return in its field.
    HRESULT AttachSite(ControlSite* site) override;
    HRESULT DetachSite() override;
    ui::ListViewModel* ListView() override;
    ui::DialogModel* Face() override;
    HRESULT Act(ControlAction action, int argument) override;
    const char* PersistedProperty(UINT index) override;

    // Switches to the server on `name`: the switch's result.
    HRESULT SelectServer(const std::string& name);
    // The children's events.
    void OnServerChanged(const std::string& name);
    void OnServerSelChanged(const std::string& name);

    COrvelServerCombo* combo() const { return combo_.Get(); }
    COrvelServerButton* button() const { return button_.Get(); }
    lists::COrvelPhoneList* phoneList() const { return list_.Get(); }
    // The agent this control made in the current server; null when none.
    IOrvelConfigAgent* agent() const { return agent_ ? agent_->agent().Get() : nullptr; }
    void setConnect(Connect connect) { connect_ = std::move(connect); }
    bool needsSave() const { return dirty_; }

private:
    class FaceModel;
    // The display switches, as their properties (PhoneSwitches) read and
    // write them; a write goes on to the phone list.
    friend PhoneSwitches;
    HRESULT getSwitch(lists::PhoneSwitch which, LONG* value) const;
    HRESULT putSwitch(lists::PhoneSwitch which, LONG value);
    void dropAgent();

    com::ComPtr<com::ComObject<COrvelServerCombo>> combo_;
    com::ComPtr<com::ComObject<COrvelServerButton>> button_;
    com::ComPtr<com::ComObject<lists::COrvelPhoneList>> list_;
    DWORD comboCookie_ = 0;
    DWORD buttonCookie_ = 0;
    std::unique_ptr<ChildSite> childSite_;
    std::unique_ptr<server::OwnAgent> agent_;
    std::unique_ptr<ui::DialogModel> face_;
    ui::Subscription comboFace_;
    SiteBinding<COrvelPhoneServerCtrl> site_{*this};
    Connect connect_;
    std::array<LONG, lists::SwitchCount> switches_{1, 1, 1, 1, 1, 1};
    bool dirty_ = false;
};

} // namespace vemo::controls::composite
