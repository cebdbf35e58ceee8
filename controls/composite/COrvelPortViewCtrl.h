// The port view control: one line showing one port of a phone server and
// the phone on it (an icon and a status line), read straight from the
// server's objects, kept current by its own subscription to the server's
// events, with an optional Browse button that picks another port in the
// "Select Port" dialog. Its face (dialog 152) is a ui::DialogModel the
// container shows: the icon (302, "icon:N"), the status line (301) and the
// Browse button (1010). Every member runs on the container's UI thread
// except ServerEvent, which only posts into it.
#pragma once

#include <memory>
#include <string>

#include "com/com_ptr.h"
#include "com/connection_point.h"
#include "com/object.h"
#include "com/registration.h"
#include "controls/composite/PortViewDisplay.h"
#include "controls/server/control_site.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/site_binding.h"
#include "interfaces/orvel_uitools.h"
#include "ui/dialog_model.h"

struct IOrvelModPhoneInfo;

namespace vemo::controls::composite {

class COrvelPortViewCtrl : public com::ComObjectRoot,
                           public DispatchImpl<COrvelPortViewCtrl, IOrvelPortViewCtrl>,
                           public IOrvelServerEvents,
                           public IVemoControl {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelPortViewCtrl, "OrvelUITools.OrvelPortViewCtrl.1",
        "OrvelUITools.OrvelPortViewCtrl", "OrvelPortViewCtrl Class", "Apartment"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPortViewCtrl>,
        com::EntryIid<IID_IDispatch, IOrvelPortViewCtrl>, com::Entry<IOrvelServerEvents>, com::Entry<IVemoControl>>;

    static constexpr int kTemplate = 152;
    enum Item { StatusLine = 301, Icon = 302, Browse = 1010 };
    enum Notification { EventRefresh = 2, DisplayUpdated = 3, PortBrowsed = 4 };

    COrvelPortViewCtrl();
    ~COrvelPortViewCtrl();

    // IOrvelPortViewCtrl
    HRESULT SetPortByName(BSTR portName) override;
    HRESULT GetPortNameString(BSTR* pName) override;
    HRESULT GetPortId(SHORT* pPortId) override;
    HRESULT GetPortState(portState* pState) override;
    HRESULT GetModelNumber(USHORT* pModel) override;
    HRESULT GetModelString(BSTR* pModel) override;
    HRESULT InitializePortCtrl(IUnknown* pOrvelServer, BSTR portName, LONG addBrowseButton, LONG autoUpdateOn) override;
    HRESULT SetPortById(SHORT portId) override;
    HRESULT GetServerOfPort(IUnknown** ppServer) override;
    HRESULT GetEsnString(BSTR* pEsn) override;
    HRESULT Refresh(LONG rfType) override;
    HRESULT IsPhoneLocked(LONG* pLocked) override;
    HRESULT EnableButton(LONG bEnable) override;
    // IOrvelServerEvents: any thread; handled on the UI thread.
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override;
    HRESULT TextMessage(BSTR) override { return E_NOTIMPL; }
    // IVemoControl: Click on the Browse button (1010).
    HRESULT AttachSite(ControlSite* site) override;
    HRESULT DetachSite() override;
    ui::DialogModel* Face() override { return face_.get(); }
    HRESULT Act(ControlAction action, int argument) override;

    // The Browse button's handler: the Select Port dialog, modally.
    HRESULT OnBrowse();
    // A server event on the UI thread.
    void handleEvent(enServerEvent event, SHORT portId);

    const PortViewData& data() const { return data_; }
    bool browseVisible() const { return browseVisible_; }
    bool subscribed() const { return cookie_ != 0; }

private:
    // Refresh's steps. The port shown, or the first configured one when it
    // has gone; false when there is none.
    bool FindShownPort(IOrvelResources* resources, IOrvelPortConfig* config);
    // The phone on the port into data_; a failure shows the port unavailable.
    HRESULT ReadPhone(IOrvelResources* resources);
    // The ESN, model and version directory of a phone that answers.
    HRESULT ReadPhoneIdentity(IOrvelModPhoneInfo* info);
    void ShowUnavailable(IOrvelPortConfig* config);
    void UpdateDisplay();
    void NotifyParent(int code);
    void unadvise();

    std::unique_ptr<ui::DialogModel> face_;
    SiteBinding<COrvelPortViewCtrl> site_{*this}; // posted events find the control through it
    com::ComPtr<IOrvelServer> server_;
    com::ComPtr<IUnknown> serverUnknown_;
    com::ComPtr<IConnectionPointContainer> container_;
    com::ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    SHORT portId_ = 0;
    bool portNameRead_ = false;
    PortViewData data_;
    ULONG esn_ = 0xFFFFFFFF;
    enPhoneStatus mspStatus_ = phoneStatusNone;
    LONG filter_ = 0;
    bool browseVisible_ = false;
};

} // namespace vemo::controls::composite
