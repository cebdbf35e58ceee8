#include "controls/composite/CPhoneListProps.h"

#include <cstring>

#include "com/task_memory.h"

namespace vemo::controls::composite {

namespace {

// One switch of both interfaces, which carry the six in the same slots.
template <class I> struct SwitchOf {
    int box;
    HRESULT (I::*get)(LONG*);
    HRESULT (I::*put)(LONG);
};

// Loading order.
template <class I> constexpr SwitchOf<I> kLoad[] = {
    {CPhoneListProps::Banner, &I::get_ShowBannerLabel, &I::put_ShowBannerLabel},
    {CPhoneListProps::PhoneType, &I::get_ShowPhoneTypeLabel, &I::put_ShowPhoneTypeLabel},
    {CPhoneListProps::Esn, &I::get_ShowESNLabel, &I::put_ShowESNLabel},
    {CPhoneListProps::Number, &I::get_ShowNumberLabel, &I::put_ShowNumberLabel},
    {CPhoneListProps::Port, &I::get_ShowPortLabel, &I::put_ShowPortLabel},
    {CPhoneListProps::Server, &I::get_ShowServerLabel, &I::put_ShowServerLabel},
};
// Applying order: the server switch before the port switch.
template <class I> constexpr SwitchOf<I> kApply[] = {kLoad<I>[0], kLoad<I>[1], kLoad<I>[2], kLoad<I>[3],
    kLoad<I>[5], kLoad<I>[4]};

LPOLESTR taskString(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

// Runs `use` with the object as a phone list, else as a composite; false
// when it is neither.
template <class Use> bool withSwitches(IUnknown* object, Use&& use)
{
    if (object == nullptr) {
        return false;
    }
    com::ComPtr<IOrvelPhoneList> list;
    if (SUCCEEDED(object->QueryInterface(IID_IOrvelPhoneList, list.ReleaseAndGetVoidAddressOf())) && list) {
        use(list.Get());
        return true;
    }
    com::ComPtr<IOrvelPhoneServerCtrl> composite;
    if (SUCCEEDED(object->QueryInterface(IID_IOrvelPhoneServerCtrl, composite.ReleaseAndGetVoidAddressOf()))
        && composite) {
        use(composite.Get());
        return true;
    }
    return false;
}

} // namespace

class CPhoneListProps::Face : public ui::DialogModel {
public:
    explicit Face(CPhoneListProps& page)
        : DialogModel("Phone List",
              {{0, {ui::Control::Kind::Text, "Show Label:"}}, {Server, {ui::Control::Kind::Button, "&Server", true, false}},
                  {PhoneType, {ui::Control::Kind::Button, "&Phone Type", true, false}},
                  {Esn, {ui::Control::Kind::Button, "&ESN", true, false}},
                  {Number, {ui::Control::Kind::Button, "&Number", true, false}},
                  {Banner, {ui::Control::Kind::Button, "&Banner", true, false}},
                  {Port, {ui::Control::Kind::Button, "Po&rt", true, false}}})
        , page_(page)
    {
        setLayout({271, 105, {{"Show Label:", {Server, PhoneType, Esn, Number, Banner, Port}, 0}}});
    }
    void clicked(int id) override { page_.boxClicked(id); }

private:
    CPhoneListProps& page_;
};

HRESULT CPhoneListProps::SetPageSite(IPropertyPageSite* pPageSite)
{
    site_ = pPageSite;
    return S_OK;
}

HRESULT CPhoneListProps::SetObjects(ULONG cObjects, IUnknown** ppUnk)
{
    if (cObjects != 0 && ppUnk == nullptr) {
        return E_POINTER;
    }
    objects_.assign(ppUnk, ppUnk + cObjects);
    return S_OK;
}

HRESULT CPhoneListProps::Activate(HWND, const RECT*, BOOL)
{
    dialog_ = std::make_unique<Face>(*this);
    dirty_ = false;
    for (const auto& object : objects_) {
        const bool known = withSwitches(object.Get(), [this](auto* target) {
            using I = std::remove_pointer_t<decltype(target)>;
            for (const auto& entry : kLoad<I>) {
                LONG value = 0;
                (target->*entry.get)(&value);
                dialog_->setChecked(entry.box, value != 0);
            }
        });
        if (!known) {
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

HRESULT CPhoneListProps::Deactivate()
{
    dialog_.reset();
    return S_OK;
}

HRESULT CPhoneListProps::GetPageInfo(PROPPAGEINFO* pPageInfo)
{
    if (pPageInfo == nullptr) {
        return E_POINTER;
    }
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = taskString("Phone List");
    pPageInfo->pszDocString = taskString("Your Help String");
    pPageInfo->pszHelpFile = taskString("Help File Name");
    // Dialog 204's 271 by 105 dialog units in its font (6 by 13 pixels).
    pPageInfo->size = {271 * 6 / 4, 105 * 13 / 8};
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

void CPhoneListProps::boxClicked(int id)
{
    if (!dialog_ || (id < Server || id > Number) || id == 206) {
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

HRESULT CPhoneListProps::Apply()
{
    if (dialog_) {
        for (const auto& object : objects_) {
            const bool known = withSwitches(object.Get(), [this](auto* target) {
                using I = std::remove_pointer_t<decltype(target)>;
                for (const auto& entry : kApply<I>) {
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

} // namespace vemo::controls::composite
