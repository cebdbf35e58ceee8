// The server combo: an editable drop-down list of machine names that
// starts with this machine's name, takes new names from its container
// (recording each in the recent-server list) and fires ServerChanged when
// the user picks an item or commits the edit field with Return or Tab.
// Its face is a ui::DialogModel with one list control (Field): the items
// as rows, the edit field's text as its text. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "com/connection_point.h"
#include "com/object.h"
#include "com/registration.h"
#include "controls/server/control_site.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/site_binding.h"
#include "interfaces/orvel_uitools.h"
#include "platform/registry/registry.h"
#include "ui/dialog_model.h"

namespace vemo::controls::composite {

// Fires the event `id` of a dispinterface, which takes one text, to every
// sink advised on `point`; the sinks' results are ignored.
void FireTextEvent(const com::ConnectionPointBase& point, DISPID id, const std::string& text);

// This machine's name as the server combo shows it: the host name, lower-cased.
std::string LocalComputerName();

// What the server combo and the "Browse..." button share, the composite's
// two ways to pick a server: the dual interface I, the connection point of
// Events (whose one event takes a text: FireTextEvent), a face the control
// makes in its constructor, and the site. A control derives from
// ServerPicker<Control, I, Events> and names DesignModeText.
template <class Control, class I, class Events, UnaskedRead unaskedRead = UnaskedRead::CountFirst>
class ServerPicker : public com::ComObjectRoot,
                     public DispatchImpl<Control, I, unaskedRead>,
                     public com::ConnectionPointContainer,
                     public IVemoControl {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<I>, com::EntryIid<IID_IDispatch, I>,
        com::Entry<IConnectionPointContainer>, com::Entry<IVemoControl>>;

    HRESULT AttachSite(ControlSite* site) override { return site_.attach(site); }
    HRESULT DetachSite() override
    {
        site_.detach();
        return S_OK;
    }
    ui::DialogModel* Face() override { return face_.get(); }

    com::ConnectionPoint<Events> events{*this};

protected:
    explicit ServerPicker(Control& control)
        : site_(control)
    {
        addConnectionPoint(events);
    }
    ~ServerPicker() = default;

    std::unique_ptr<ui::DialogModel> face_;
    SiteBinding<Control> site_;
};

class COrvelServerCombo
    : public ServerPicker<COrvelServerCombo, IOrvelServerCombo, _IOrvelServerComboEvents, UnaskedRead::NotFound> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelServerCombo, "OrvelUITools.OrvelServerCombo.1",
        "OrvelUITools.OrvelServerCombo", "OrvelServerCombo Class", "Apartment"};

    static constexpr int kField = 1000;
    static constexpr std::size_t kTextLimit = 260;
    // The selection field's height and the frame metrics, in pixels.
    static constexpr LONG kFieldHeight = 21;
    static constexpr LONG kEdgeHeight = 2;
    static constexpr LONG kBorderHeight = 1;
    static constexpr UINT kKeyFirst = 0x100, kKeyLast = 0x108;

    COrvelServerCombo();

    // IOrvelServerCombo
    HRESULT get_SelectedServer(BSTR* pVal) override;
    HRESULT put_SelectedServer(BSTR newVal) override;
    HRESULT get_drawSizeHeight(LONG* pVal) override;
    // IVemoControl: SelectRow picks an item; Activate, and Click on the
    // field, are Return in the field.
    HRESULT AttachSite(ControlSite* site) override;
    HRESULT Act(ControlAction action, int argument) override;
    const char* DesignModeText() override;

    // The keyboard as the container hands it over: Tab in a key message or
    // Return in any message commits the edit field (S_OK); else S_FALSE.
    HRESULT TranslateAccelerator(UINT message, int key);
    // The user types into the edit field.
    void typeText(const std::string& text);
    // The user picks item `index` of the list (-1: none).
    void selectItem(int index);

    const std::vector<std::string>& items() const { return items_; }
    int selection() const { return selection_; }
    const std::string& selected() const { return selected_; }
    // Where the recent-server list lives (tests give their own hive).
    void setRecentRoot(HKEY root) { recentRoot_ = root; }

private:
    void commit(const std::string& text);
    void showItems();

    std::vector<std::string> items_;
    int selection_ = -1;
    std::string selected_;
    HKEY recentRoot_ = HKEY_CURRENT_USER;
};

// The "Browse..." button: its click opens "Select an Orvel Server", which
// lists the machines the remote-call layer can reach and lets the user type
// a name; OK fires ServerSelChanged with it, Cancel fires nothing.
class COrvelServerButton : public ServerPicker<COrvelServerButton, IOrvelServerButton, _IOrvelServerButtonEvents> {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelServerButton, "OrvelUITools.OrvelServerButton.1",
        "OrvelUITools.OrvelServerButton", "OrvelServerButton Class", "Apartment"};

    static constexpr int kButton = 1;
    // The browse dialog's controls.
    enum BrowseItem { Machines = 100, Name = 101 };

    COrvelServerButton();

    // Click on the button (1).
    HRESULT Act(ControlAction action, int argument) override;
    const char* DesignModeText() override;

    // The button's click: the browse dialog, modally.
    void clicked();
};

// The machines the browse dialog offers: this machine, the forwarded
// sockets of the runtime folder's hosts/, the Hosts\<name>\Address
// settings; sorted, each once.
std::vector<std::string> ReachableMachines();

} // namespace vemo::controls::composite
