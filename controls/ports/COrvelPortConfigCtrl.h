// The port configuration control: a port list (hosted in-process as the
// composite's item 225) with Enable, Disable, Remove and Add New Port
// under it, each carried to the configuration agent the container hands
// over. Disabling and removing are confirmed first (CConfirmDialog);
// disabling is refused while the port's phone is locked. The face's
// buttons are a ui::DialogModel the container shows beside the list. UI
// thread only.
#pragma once

#include <memory>

#include "com/object.h"
#include "com/registration.h"
#include "controls/ports/COrvelPortList.h"
#include "controls/ports/PortEnumeration.h"
#include "controls/server/child_site.h"
#include "controls/server/control_site.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/site_binding.h"
#include "interfaces/orvel_uitools.h"
#include "ui/dialog_model.h"

namespace vemo::controls::ports {

// Where WM_SIZE puts the list and the four buttons (client pixels).
struct PortConfigLayout {
    using Box = ChildBox;
    Box list, enable, disable, remove, addNew;
    // W and H the client size, the border metrics, and the size of the Add
    // New Port button, which all four buttons take.
    static PortConfigLayout For(int width, int height, int borderX, int borderY, int buttonWidth, int buttonHeight);
};

class COrvelPortConfigCtrl : public com::ComObjectRoot,
                             public DispatchImpl<COrvelPortConfigCtrl, IOrvelPortConfigCtrl>,
                             public IVemoControl {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelPortConfigCtrl, "OrvelUITools.OrvelPortConfigCtrl.1",
        "OrvelUITools.OrvelPortConfigCtrl", "OrvelPortConfigCtrl Class", "Apartment"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPortConfigCtrl>,
        com::EntryIid<IID_IDispatch, IOrvelPortConfigCtrl>, com::Entry<IVemoControl>>;

    static constexpr int kTemplate = 141;
    enum Item { PortList = 225, AddNewPort = 226, Disable = 227, Enable = 228, Remove = 229 };
    static constexpr LONG kNewPortRate = 38400;

    COrvelPortConfigCtrl();
    ~COrvelPortConfigCtrl();

    // IOrvelPortConfigCtrl
    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT Initialize(IUnknown* pConfigAgentUnk) override;
    HRESULT RefreshDisplay() override;
    // IVemoControl: the list's actions go to the hosted list; Click presses
    // a button of the face.
    HRESULT AttachSite(ControlSite* site) override;
    HRESULT DetachSite() override;
    ui::ListViewModel* ListView() override;
    ui::DialogModel* Face() override { return face_.get(); }
    HRESULT Act(ControlAction action, int argument) override;

    void UpdateButtons();
    HRESULT OnAddNewPort();
    HRESULT OnEnablePort();
    HRESULT OnDisablePort();
    HRESULT OnRemovePort();

    // Where Add New Port reads the machine's ports (tests give their own).
    void SetPortSources(CUsbPortMap::Source inventory, HKEY deviceMapRoot)
    {
        inventory_ = std::move(inventory);
        deviceMapRoot_ = deviceMapRoot;
    }
    COrvelPortList* hostedList() const { return list_.Get(); }

private:
    // The hosted list's interface, asked anew for each operation.
    com::ComPtr<IOrvelPortList> portList() const;
    // The port selected in the hosted list; 0 when there is no list, or,
    // after telling the user so under `caption`, when none is selected.
    LONG selectedPort(const char* caption);
    HRESULT confirmAndRun(LONG portId, bool disable);

    com::ComPtr<IOrvelConfigAgent> agent_;
    com::ComPtr<com::ComObject<COrvelPortList>> list_;
    std::unique_ptr<ChildSite> childSite_;
    std::unique_ptr<ui::DialogModel> face_;
    SiteBinding<COrvelPortConfigCtrl> site_{*this};
    CUsbPortMap::Source inventory_;
    HKEY deviceMapRoot_ = HKEY_LOCAL_MACHINE;
};

} // namespace vemo::controls::ports
