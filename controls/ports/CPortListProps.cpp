#include "controls/ports/CPortListProps.h"

#include <cstring>

#include "com/task_memory.h"

namespace vemo::controls::ports {

namespace {

// Each box with the switch it stands for; the State box has none.
struct BoxSwitch {
    int box;
    HRESULT (IOrvelPortList::*get)(LONG*);
    HRESULT (IOrvelPortList::*put)(LONG);
};
constexpr BoxSwitch kBoxes[] = {
    {CPortListProps::Port, &IOrvelPortList::get_ShowPortNumberLabel, &IOrvelPortList::put_ShowPortNumberLabel},
    {CPortListProps::Label, &IOrvelPortList::get_ShowPortLabel, &IOrvelPortList::put_ShowPortLabel},
    {CPortListProps::Baud, &IOrvelPortList::get_ShowBaudLabel, &IOrvelPortList::put_ShowBaudLabel},
    {CPortListProps::Phone, &IOrvelPortList::get_ShowPhoneLabel, &IOrvelPortList::put_ShowPhoneLabel},
    {CPortListProps::PortErrors, &IOrvelPortList::get_ShowPortErrorLabel, &IOrvelPortList::put_ShowPortErrorLabel},
};

LPOLESTR taskString(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

com::ComPtr<IOrvelPortList> portList(IUnknown* object)
{
    com::ComPtr<IOrvelPortList> list;
    if (object != nullptr) {
        object->QueryInterface(IID_IOrvelPortList, list.ReleaseAndGetVoidAddressOf());
    }
    return list;
}

} // namespace

class CPortListProps::Face : public ui::DialogModel {
public:
    explicit Face(CPortListProps& page)
        : DialogModel("Port List Properties",
              {{0, {ui::Control::Kind::Text, "Show Label:"}}, {Port, {ui::Control::Kind::Button, "&Port", true, false}},
                  {Label, {ui::Control::Kind::Button, "Port &Label", true, false}},
                  {Baud, {ui::Control::Kind::Button, "&Baud", true, false}},
                  {Phone, {ui::Control::Kind::Button, "Pho&ne", true, false}},
                  {PortErrors, {ui::Control::Kind::Button, "&Port &Errors", true, false}},
                  {State, {ui::Control::Kind::Button, "&State", true, false}}})
        , page_(page)
    {
    }
    void clicked(int id) override { page_.boxClicked(id); }

private:
    CPortListProps& page_;
};

HRESULT CPortListProps::SetPageSite(IPropertyPageSite* pPageSite)
{
    site_ = pPageSite;
    return S_OK;
}

HRESULT CPortListProps::SetObjects(ULONG cObjects, IUnknown** ppUnk)
{
    if (cObjects != 0 && ppUnk == nullptr) {
        return E_POINTER;
    }
    objects_.assign(ppUnk, ppUnk + cObjects);
    return S_OK;
}

HRESULT CPortListProps::Activate(HWND, const RECT*, BOOL)
{
    auto face = std::make_unique<Face>(*this);
    // With several lists the last one's switches stay in the boxes.
    for (const auto& object : objects_) {
        const auto list = portList(object.Get());
        if (!list) {
            return E_INVALIDARG;
        }
        for (const auto& entry : kBoxes) {
            LONG value = 0;
            ((*list.Get()).*entry.get)(&value);
            face->setChecked(entry.box, value != 0);
        }
    }
    dialog_ = std::move(face);
    dirty_ = false;
    return S_OK;
}

HRESULT CPortListProps::Deactivate()
{
    dialog_.reset();
    return S_OK;
}

HRESULT CPortListProps::GetPageInfo(PROPPAGEINFO* pPageInfo)
{
    if (pPageInfo == nullptr) {
        return E_POINTER;
    }
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = taskString("Port List Properties");
    pPageInfo->pszDocString = taskString("Your Help String");
    pPageInfo->pszHelpFile = taskString("Help File Name");
    pPageInfo->size = {180, 120};
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

void CPortListProps::boxClicked(int id)
{
    // The State box is shown but belongs to no switch: it changes nothing.
    if (!dialog_ || id == State || id < Port || id > PortErrors) {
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

HRESULT CPortListProps::Apply()
{
    if (dialog_) {
        for (const auto& object : objects_) {
            const auto list = portList(object.Get());
            if (!list) {
                break; // the lists after it are not touched
            }
            for (const auto& entry : kBoxes) {
                ((*list.Get()).*entry.put)(dialog_->control(entry.box).checked ? 1 : 0);
            }
        }
    }
    dirty_ = false;
    return S_OK;
}

} // namespace vemo::controls::ports
