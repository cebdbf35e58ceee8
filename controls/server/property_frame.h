// The container's "Properties" dialog: the property pages that hosted
// controls name (ISpecifyPropertyPages), each made by class id and given
// every control as its objects, shown together with OK, Cancel and Apply;
// Apply is enabled while a page reports changes through its site. A page
// shows its face through IVemoPropertyPage; the frame mirrors it control
// for control. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "com/com_ptr.h"
#include "com/property_page.h"
#include "ui/dialog_model.h"

namespace vemo::controls {

// A page's face, which the frame shows in place of a child window.
struct IVemoPropertyPage : IUnknown {
    virtual ui::DialogModel* PageDialog() = 0;

protected:
    ~IVemoPropertyPage() = default;
};
VEMO_DEFINE_IID(IVemoPropertyPage, "0C2E5B7A-41D3-4F6E-9A8B-7E1D2C3F4A51");

class PropertyFrame : public ui::DialogModel {
public:
    static constexpr int kOk = kOkId;
    static constexpr int kCancel = kCancelId;
    static constexpr int kApply = 0x3021;
    using PageFactory = std::function<HRESULT(const CLSID&, IPropertyPage**)>;

    // The pages the first object names, each given all `objects`; a page
    // whose face is missing or uses an id already taken is left out. Fails
    // with E_NOINTERFACE when the first object names no pages, with a
    // page's own failure when it refuses the objects, and E_FAIL when no
    // page is left.
    static HRESULT Open(const std::vector<IUnknown*>& objects, std::unique_ptr<PropertyFrame>* frame,
        const PageFactory& create = {});
    ~PropertyFrame() override;

    void clicked(int id) override;
    std::size_t pageCount() const { return pages_.size(); }

private:
    class Site;
    struct Page;
    PropertyFrame(std::vector<ui::ControlSpec> controls, std::vector<std::unique_ptr<Page>> pages);
    void applyAll();
    void close(int result);

    std::vector<std::unique_ptr<Page>> pages_;
    com::ComPtr<IPropertyPageSite> site_;
    ui::Subscription own_;
    bool closed_ = false;
};

} // namespace vemo::controls
