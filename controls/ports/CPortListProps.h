// The port list's property page "Port List Properties" (dialog 138): one
// check box per column switch of the port lists it is given; a click marks
// the page changed (the site is told once), Apply puts the boxes into
// every list. Its face is a ui::DialogModel, made at Activate and dropped
// at Deactivate. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "com/com_ptr.h"
#include "com/object.h"
#include "com/property_page.h"
#include "com/registration.h"
#include "controls/server/property_frame.h"
#include "interfaces/orvel_uitools.h"
#include "ui/dialog_model.h"

namespace vemo::controls::ports {

class CPortListProps : public com::ComObjectRoot, public IPropertyPage, public IVemoPropertyPage {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_PortListProps, "OrvelUITools.PortListProps.1",
        "OrvelUITools.PortListProps", "PortListProps Class", "Apartment"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IPropertyPage>, com::Entry<IVemoPropertyPage>>;

    static constexpr int kTemplate = 138;
    enum Box { Port = 220, Label = 221, Baud = 222, Phone = 223, PortErrors = 224, State = 225 };

    HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
    // Makes the face and fills it from the objects: E_INVALIDARG (and no
    // face) when one of them is not a port list.
    HRESULT Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT Show(UINT) override { return S_OK; }
    HRESULT Move(const RECT*) override { return S_OK; }
    HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    // IVemoPropertyPage
    ui::DialogModel* PageDialog() override { return dialog_.get(); }

    // The face while the page is active; null otherwise.
    ui::DialogModel* dialog() const { return dialog_.get(); }

private:
    class Face;
    void boxClicked(int id);

    com::ComPtr<IPropertyPageSite> site_;
    std::vector<com::ComPtr<IUnknown>> objects_;
    std::unique_ptr<ui::DialogModel> dialog_;
    bool dirty_ = false;
};

} // namespace vemo::controls::ports
