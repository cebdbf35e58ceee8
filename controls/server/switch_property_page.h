// The property page of a control's display switches: one check box per
// switch of the objects it is given; a click on a box marks the page
// changed (its site is told once), Apply puts the boxes into every object
// in turn, stopping at the first that is none of the page's kinds. Its
// face is a ui::DialogModel, made at Activate and dropped at Deactivate.
// A page is a class that derives from SwitchPropertyPage<Page> and says:
//   kTitle, kPageSize          the title (also the face's caption), size
//   faceControls(), faceLayout()  the face (the layout optional)
//   Kinds                      std::tuple of the interfaces it takes, asked
//                              in that order
//   kLoad<I>, kApply<I>        PageSwitch<I> rows in reading and writing
//                              order (the same boxes); without kApply
//                              they are written in reading order
//   kKeepsFaceOnRefusal        whether Activate keeps the face, filled up
//                              to an object of no kind, when it refuses it
// UI thread only.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include "com/com_ptr.h"
#include "com/object.h"
#include "com/property_page.h"
#include "com/task_memory.h"
#include "controls/server/property_frame.h"
#include "ui/dialog_model.h"

namespace vemo::controls {

// ISpecifyPropertyPages::GetPages of a control whose one page is `page`
// (its switch page): E_POINTER without `pages`, E_OUTOFMEMORY (no pages)
// when the list cannot be allocated.
inline HRESULT specifyOnePage(const CLSID& page, CAUUID* pages)
{
    if (pages == nullptr) {
        return E_POINTER;
    }
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = page;
    pages->cElems = 1;
    return S_OK;
}

// A box and the switch of interface I it stands for.
template <class I> struct PageSwitch {
    int box;
    HRESULT (I::*get)(LONG*);
    HRESULT (I::*put)(LONG);
};

template <class Page>
class SwitchPropertyPage : public com::ComObjectRoot, public IPropertyPage, public IVemoPropertyPage {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IPropertyPage>, com::Entry<IVemoPropertyPage>>;

    HRESULT SetPageSite(IPropertyPageSite* pPageSite) override
    {
        site_ = pPageSite;
        return S_OK;
    }
    // Makes the face and fills it from the objects, the last one's values
    // staying; E_INVALIDARG at the first object of no kind.
    HRESULT Activate(HWND, const RECT*, BOOL) override
    {
        auto face = std::make_unique<Face>(*this);
        ui::DialogModel& boxes = *face;
        if constexpr (Page::kKeepsFaceOnRefusal) {
            dialog_ = std::move(face);
            dirty_ = false;
        }
        for (const auto& object : objects_) {
            const bool known = withKind(object.Get(), [&boxes]<class I>(I* target) {
                for (const PageSwitch<I>& entry : Page::template kLoad<I>) {
                    LONG value = 0;
                    (target->*entry.get)(&value);
                    boxes.setChecked(entry.box, value != 0);
                }
            });
            if (!known) {
                return E_INVALIDARG;
            }
        }
        if (face) {
            dialog_ = std::move(face);
            dirty_ = false;
        }
        return S_OK;
    }
    HRESULT Deactivate() override
    {
        dialog_.reset();
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override
    {
        if (pPageInfo == nullptr) {
            return E_POINTER;
        }
        pPageInfo->cb = sizeof(PROPPAGEINFO);
        pPageInfo->pszTitle = taskString(Page::kTitle);
        pPageInfo->pszDocString = taskString("Your Help String");
        pPageInfo->pszHelpFile = taskString("Help File Name");
        pPageInfo->size = Page::kPageSize;
        pPageInfo->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override
    {
        if (cObjects != 0 && ppUnk == nullptr) {
            return E_POINTER;
        }
        objects_.assign(ppUnk, ppUnk + cObjects);
        return S_OK;
    }
    HRESULT Show(UINT) override { return S_OK; }
    HRESULT Move(const RECT*) override { return S_OK; }
    HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // S_OK in every case; the objects after one of no kind are not touched.
    HRESULT Apply() override
    {
        if (dialog_) {
            for (const auto& object : objects_) {
                const bool known = withKind(object.Get(), [this]<class I>(I* target) {
                    for (const PageSwitch<I>& entry : applyOrder<I>()) {
                        (target->*entry.put)(dialog_->control(entry.box).checked ? 1 : 0);
                    }
                });
                if (!known) {
                    break;
                }
            }
        }
        dirty_ = false;
        return S_OK;
    }
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    ui::DialogModel* PageDialog() override { return dialog_.get(); }

    // The face while the page is active; null otherwise.
    ui::DialogModel* dialog() const { return dialog_.get(); }

protected:
    SwitchPropertyPage() = default;
    ~SwitchPropertyPage() = default;

private:
    class Face : public ui::DialogModel {
    public:
        explicit Face(SwitchPropertyPage& page)
            : DialogModel(Page::kTitle, Page::faceControls())
            , page_(page)
        {
            if constexpr (requires { Page::faceLayout(); }) {
                setLayout(Page::faceLayout());
            }
        }
        void clicked(int id) override { page_.boxClicked(id); }

    private:
        SwitchPropertyPage& page_;
    };

    static LPOLESTR taskString(const char* text)
    {
        const std::size_t size = std::strlen(text) + 1;
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(size));
        if (copy != nullptr) {
            std::memcpy(copy, text, size);
        }
        return copy;
    }

    template <class I> static constexpr std::span<const PageSwitch<I>> applyOrder()
    {
        if constexpr (requires { Page::template kApply<I>; }) {
            return Page::template kApply<I>;
        } else {
            return Page::template kLoad<I>;
        }
    }

    // Runs `use` with the object as the first of the page's kinds it
    // answers to; false when it is none of them.
    template <class Use> static bool withKind(IUnknown* object, Use&& use)
    {
        if (object == nullptr) {
            return false;
        }
        return std::apply(
            [&](auto... kinds) { return (tryKind<std::remove_pointer_t<decltype(kinds)>>(object, use) || ...); },
            pointers(static_cast<typename Page::Kinds*>(nullptr)));
    }
    template <class... I> static std::tuple<I*...> pointers(std::tuple<I...>*) { return {}; }
    template <class I, class Use> static bool tryKind(IUnknown* object, Use& use)
    {
        com::ComPtr<I> target;
        if (FAILED(object->QueryInterface(com::uuidOf<I>(), target.ReleaseAndGetVoidAddressOf())) || !target) {
            return false;
        }
        use(target.Get());
        return true;
    }

    void boxClicked(int id)
    {
        using First = std::tuple_element_t<0, typename Page::Kinds>;
        bool isSwitch = false;
        for (const PageSwitch<First>& entry : Page::template kLoad<First>) {
            isSwitch = isSwitch || entry.box == id;
        }
        if (!dialog_ || !isSwitch) {
            return;
        }
        dialog_->setChecked(id, !dialog_->control(id).checked);
        if (!dirty_) {
            dirty_ = true;
            if (site_) {
                site_->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE);
            }
        }
    }

    com::ComPtr<IPropertyPageSite> site_;
    std::vector<com::ComPtr<IUnknown>> objects_;
    std::unique_ptr<ui::DialogModel> dialog_;
    bool dirty_ = false;
};

} // namespace vemo::controls
