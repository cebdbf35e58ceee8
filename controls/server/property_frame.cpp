/*
 * Builds a "Properties" dialog model that hosts the property pages named by the first object,
 * showing each page's own dialog model (its face) inside the frame and keeping the two in step.
 * Open asks that object for page class ids, creates each page, gives it one shared site and all
 * the objects, and activates it. It keeps only pages whose face uses no control id already taken
 * by the buttons or an earlier page. Subscriptions copy changes both ways, and the site turns a
 * page's dirty report into an enabled Apply button. close runs once: it cuts the links back to the
 * frame, deactivates the pages and ends the dialog; the destructor closes with Cancel.
 */
#include "controls/server/property_frame.h"

#include <set>

#include "com/activation.h"
#include "com/object.h"
#include "com/out_value.h"
#include "com/task_memory.h"

namespace vemo::controls {

// One hosted page: its COM reference, the face it handed out (the frame never deletes it), and the
// subscription that copies the face's changes into the frame.
struct PropertyFrame::Page {
    com::ComPtr<IPropertyPage> page;
    ui::DialogModel* face = nullptr;
    ui::Subscription mirror;
};

// The pages' site: their status changes reach the frame while it lives.
class PropertyFrame::Site : public com::ComObjectRoot, public IPropertyPageSite {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IPropertyPageSite>>;
    // Null until Open finishes and again after close, so status changes during Activate or after
    // closing are dropped.
    PropertyFrame* frame = nullptr;

    HRESULT OnStatusChange(DWORD flags) override
    {
        // Only the dirty bit counts: DIRTY|VALIDATE enables Apply, while VALIDATE alone does
        // nothing.
        if (frame != nullptr && (flags & PROPPAGESTATUS_DIRTY) != 0) {
            frame->setEnabled(kApply, true);
        }
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* locale) override { return com::copyOut(1033, locale); }
    HRESULT GetPageContainer(IUnknown** container) override
    {
        if (container != nullptr) {
            *container = nullptr;
        }
        // The out pointer is cleared before failing, so a caller never reads an unset value.
        return E_NOTIMPL;
    }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
};

namespace {

// The default page factory, used when Open is given no factory; it creates only in-process
// servers.
HRESULT createPage(const CLSID& clsid, IPropertyPage** page)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, reinterpret_cast<void**>(page));
}

// Copies what changed in `from`'s control into `to`'s control of that id.
void copyChange(const ui::DialogModel& from, ui::DialogModel& to, int id, ui::Change what)
{
    // A control the target lacks is skipped, and so is every change once the target has a result.
    if (!to.hasControl(id) || to.result()) {
        return;
    }
    const ui::Control& control = from.control(id);
    switch (what) {
    case ui::Change::Text: to.setText(id, control.text); break;
    case ui::Change::Enabled: to.setEnabled(id, control.enabled); break;
    case ui::Change::Checked: to.setChecked(id, control.checked); break;
    case ui::Change::Rows: to.setRows(id, control.rows); break;
    case ui::Change::Progress: to.setProgress(id, control.position, control.range); break;
    case ui::Change::Hidden: to.setHidden(id, control.hidden); break;
    case ui::Change::Selection:
        to.setSelection(id, control.selectionStart, control.selectionEnd, control.caretShown);
        break;
    case ui::Change::Geometry: to.moveControl(id, control.rect); break;
    case ui::Change::Caption: // the frame keeps its own caption and size
    case ui::Change::Size: break;
    }
}

} // namespace

HRESULT PropertyFrame::Open(const std::vector<IUnknown*>& objects, std::unique_ptr<PropertyFrame>* frame,
    const PageFactory& create)
{
    // The output is cleared first, so every failure below leaves it empty.
    frame->reset();
    if (objects.empty() || objects.front() == nullptr) {
        return E_INVALIDARG;
    }
    com::ComPtr<ISpecifyPropertyPages> specify;
    // Only the first object is asked for pages; the others are only passed to the pages'
    // SetObjects.
    if (FAILED(objects.front()->QueryInterface(IID_ISpecifyPropertyPages, specify.ReleaseAndGetVoidAddressOf()))
        || !specify) {
        return E_NOINTERFACE;
    }
    CAUUID ids;
    if (const HRESULT hr = specify->GetPages(&ids); FAILED(hr)) {
        return hr;
    }
    std::vector<CLSID> classes(ids.pElems, ids.pElems + ids.cElems);
    // The id array was allocated in task memory by GetPages; it is copied out before being freed.
    CoTaskMemFree(ids.pElems);

    // One site is shared by all pages; its frame pointer stays null until the frame exists.
    auto site = com::ComPtr<com::ComObject<Site>>();
    if (const HRESULT hr = com::makeObject<Site>(&site); FAILED(hr)) {
        return hr;
    }
    std::vector<IUnknown*> given(objects);
    std::vector<std::unique_ptr<Page>> pages;
    std::vector<ui::ControlSpec> table;
    // Reserving the button ids up front keeps any page from claiming them.
    std::set<int> taken{kOk, kCancel, kApply};
    for (const CLSID& clsid : classes) {
        auto page = std::make_unique<Page>();
        HRESULT hr = create ? create(clsid, page->page.GetAddressOf()) : createPage(clsid, page->page.GetAddressOf());
        // A page that cannot be created is skipped; one that refuses the objects or activation
        // aborts Open with its own result.
        if (FAILED(hr) || !page->page) {
            continue;
        }
        page->page->SetPageSite(site.Get());
        hr = page->page->SetObjects(static_cast<ULONG>(given.size()), given.data());
        if (SUCCEEDED(hr)) {
            hr = page->page->Activate(nullptr, nullptr, TRUE);
        }
        if (FAILED(hr)) {
            page->page->SetObjects(0, nullptr);
            page->page->SetPageSite(nullptr);
            return hr;
        }
        com::ComPtr<IVemoPropertyPage> face;
        if (SUCCEEDED(page->page->QueryInterface(IID_IVemoPropertyPage, face.ReleaseAndGetVoidAddressOf())) && face) {
            page->face = face->PageDialog();
        }
        // Without a face the loop runs over an empty map. If pages A and B use ids {10,11} and
        // {11,12}, B is rejected because 11 is taken, and none of B's ids are added.
        bool fits = page->face != nullptr;
        for (const auto& [id, control] : fits ? page->face->controls() : std::map<int, ui::Control>{}) {
            fits = fits && taken.count(id) == 0;
        }
        if (!fits) {
            page->page->Deactivate();
            page->page->SetObjects(0, nullptr);
            page->page->SetPageSite(nullptr);
            continue;
        }
        for (const auto& [id, control] : page->face->controls()) {
            taken.insert(id);
            table.push_back({id, control});
        }
        pages.push_back(std::move(page));
    }
    if (pages.empty()) {
        return E_FAIL;
    }
    // The buttons follow the page controls; the third field starts Apply disabled.
    table.push_back({kOk, {ui::Control::Kind::Button, "OK"}});
    table.push_back({kCancel, {ui::Control::Kind::Button, "Cancel"}});
    table.push_back({kApply, {ui::Control::Kind::Button, "&Apply", false}});
    frame->reset(new PropertyFrame(std::move(table), std::move(pages)));
    // Only now can status changes reach the frame.
    site->frame = frame->get();
    (*frame)->site_ = static_cast<IPropertyPageSite*>(site.Get());
    return S_OK;
}

PropertyFrame::PropertyFrame(std::vector<ui::ControlSpec> controls, std::vector<std::unique_ptr<Page>> pages)
    : DialogModel("Properties", controls)
    , pages_(std::move(pages))
{
    // Each page's face and the frame's copy follow each other; setting an
    // unchanged value is silent, so the two never chase each other.
    for (auto& page : pages_) {
        ui::DialogModel* face = page->face;
        // Each lambda captures its own face; copyChange ignores ids the frame lacks.
        page->mirror = face->observe([this, face](int id, ui::Change what) { copyChange(*face, *this, id, what); });
    }
    // Frame changes go only to pages owning that id, so button changes stay in the frame.
    own_ = observe([this](int id, ui::Change what) {
        for (auto& page : pages_) {
            if (page->face->hasControl(id)) {
                copyChange(*this, *page->face, id, what);
            }
        }
    });
}

PropertyFrame::~PropertyFrame()
{
    // Has no effect when OK or Cancel already closed the frame, because close runs only once.
    close(kCancel);
}

void PropertyFrame::clicked(int id)
{
    switch (id) {
    case kOk:
        applyAll();
        close(kOk);
        break;
    case kCancel: close(kCancel); break;
    case kApply:
        // A click on a disabled Apply does nothing.
        if (control(kApply).enabled) {
            applyAll();
        }
        break;
    default:
        for (auto& page : pages_) {
            if (page->face->hasControl(id)) {
                page->face->clicked(id);
            }
        }
        break;
    }
}

void PropertyFrame::applyAll()
{
    for (auto& page : pages_) {
        // Only S_OK counts as dirty; S_FALSE or any error skips the page.
        if (page->page->IsPageDirty() == S_OK) {
            page->page->Apply();
        }
    }
    // After Apply the button is disabled again until a page reports a change, unless the dialog
    // has already ended.
    if (!result()) {
        setEnabled(kApply, false);
    }
}

void PropertyFrame::close(int result)
{
    if (closed_) {
        return;
    }
    closed_ = true;
    // The frame subscription and the site's back-pointer go first, so a page deactivating cannot
    // push changes back or re-enable Apply. Mirrors are reset before Deactivate because a page may
    // drop its face there.
    own_.reset();
    if (auto* site = static_cast<Site*>(site_.Get())) {
        site->frame = nullptr;
    }
    for (auto& page : pages_) {
        page->mirror.reset();
        page->page->Deactivate();
        page->page->SetObjects(0, nullptr);
        page->page->SetPageSite(nullptr);
    }
    // end is called only when no result is set yet.
    if (!this->result()) {
        end(result);
    }
}

} // namespace vemo::controls
