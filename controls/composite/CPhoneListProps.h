// The phone list's property page "Phone List" (dialog 204): one check box
// per display switch of the phone lists and phone-server composites it is
// given; a click marks the page changed (the site is told once), Apply
// puts the boxes into every object in turn. Its face is a ui::DialogModel,
// made at Activate and dropped at Deactivate. UI thread only.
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

namespace vemo::controls::composite {

class CPhoneListProps : public com::ComObjectRoot, public IPropertyPage, public IVemoPropertyPage {
public:
    static constexpr com::ClassInfo classInfo{&CLSID_PhoneListProps, "OrvelUITools.PhoneListProps.1",
        "OrvelUITools.PhoneListProps", "PhoneListProps Class", "Apartment"};
    using InterfaceMap = com::InterfaceMap<com::Entry<IPropertyPage>, com::Entry<IVemoPropertyPage>>;

    static constexpr int kTemplate = 204;
    enum Box { Server = 201, PhoneType = 202, Esn = 203, Banner = 204, Port = 205, Number = 207 };

    HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
    // Makes the face and fills it from the objects, the last one's values
    // staying; E_INVALIDARG at the first object that is neither a phone
    // list nor a phone-server composite (the boxes set before it stay).
    HRESULT Activate(HWND hWndParent, const RECT* pRect, BOOL bModal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    HRESULT Show(UINT) override { return S_OK; }
    HRESULT Move(const RECT*) override { return S_OK; }
    HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // Writes the boxes into each object in turn, stopping at the first that
    // is neither kind; S_OK in every case.
    HRESULT Apply() override;
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    ui::DialogModel* PageDialog() override { return dialog_.get(); }

    ui::DialogModel* dialog() const { return dialog_.get(); }

private:
    class Face;
    void boxClicked(int id);

    com::ComPtr<IPropertyPageSite> site_;
    std::vector<com::ComPtr<IUnknown>> objects_;
    std::unique_ptr<ui::DialogModel> dialog_;
    bool dirty_ = false;
};

} // namespace vemo::controls::composite
