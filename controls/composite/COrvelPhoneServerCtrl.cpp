/*
 * Composes a server combo, a Browse button and a phone list into one control whose face mirrors
 * the combo and forwards clicks to the children. A server name can come from the combo's event,
 * the button's event, put_SelectedServer or Startup, and it ends in SelectServer. SelectServer
 * connects through connect_, rebinds the phone list to the new agent or to null, and keeps at most
 * one agent in agent_. AttachSite builds the shared child site, advises one TextSink per child and
 * pushes the stored switches into the list. DetachSite undoes that setup, and the destructor calls
 * it.
 */
#include "controls/composite/COrvelPhoneServerCtrl.h"

#include "com/bstr.h"
#include "com/out_value.h"
#include "controls/server/switch_property_page.h"
#include "controls/server/text_event_sink.h"

namespace vemo::controls::composite {

namespace {

// Saved in this order; ShowBannerLabel last, so that a store written
// without it loads it as 1.
constexpr const char* kPersisted[] = {"ShowPhoneTypeLabel", "ShowESNLabel", "ShowPortLabel", "ShowServerLabel",
    "ShowNumberLabel", "ShowBannerLabel"};

} // namespace

PhoneServerLayout PhoneServerLayout::For(int width, int height, int borderX, int borderY, Box label, Box combo,
    Box button)
{
    // Margins are four system borders. For example, width 300, height 200, borders 1 and 1, a
    // 100x20 label, a 150x24 combo and a 60x24 button give h = v = 4, the label at (4,4), the
    // combo at (4,24) and the button at (158,24). listTop is then 20 + 4 + 24 + 8 = 56, so the
    // list box is at (4,56), sized 292x144.
    const int h = 4 * borderX;
    const int v = 4 * borderY;
    PhoneServerLayout layout;
    layout.label = {h, v, label.width, label.height};
    layout.combo = {h, label.height + v, combo.width, combo.height};
    layout.button = {combo.width + 2 * h, label.height + v, button.width, button.height};
    const int listTop = label.height + v + button.height + 2 * v;
    // The width leaves the vertical margin twice, as the system did.
    layout.list = {h, listTop, width - 2 * v, height - listTop};
    return layout;
}

// The face: the label, the combo (its items and field mirror the combo's;
// picking an item is the combo's pick) and the Browse button.
class COrvelPhoneServerCtrl::FaceModel : public ui::DialogModel {
public:
    // The face's combo starts with no rows and no text; AttachSite fills both from the real combo.
    explicit FaceModel(COrvelPhoneServerCtrl& owner)
        : DialogModel("",
            {{Label, {ui::Control::Kind::Text, "Select a Vemo Server:"}}, {Combo, {ui::Control::Kind::List, ""}},
                {Button, {ui::Control::Kind::Button, "Browse..."}}})
        , owner_(owner)
    {
    }
    void rowSelected(int id, int row) override
    {
        // Only the combo forwards a row pick; a row picked in any other control is ignored.
        if (id == Combo) {
            owner_.combo()->selectItem(row);
        }
    }

private:
    COrvelPhoneServerCtrl& owner_;
};

namespace {

// One sink per child: the event's text goes to `handle`.
class TextSink : public TextEventSink {
public:
    explicit TextSink(std::function<void(const std::string&)> handle)
        : handle_(std::move(handle))
    {
    }
    // After drop, events still answer S_OK but reach no handler.
    void drop() { handle_ = nullptr; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        BSTR text = nullptr;
        // Any other DISPID, or a first argument that can't be read as text, is answered as an
        // unknown member.
        if (id != kTextEvent || FAILED(textArgument({flags, params}, 0, &text))) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if (handle_) {
            // The handler is called through a copy, so a drop or reassignment of handle_ during
            // the call doesn't destroy the function while it runs.
            auto handle = handle_;
            handle(std::string(com::bstrView(text)));
        }
        return S_OK;
    }

private:
    std::function<void(const std::string&)> handle_;
};

} // namespace

COrvelPhoneServerCtrl::COrvelPhoneServerCtrl()
    : connect_([](const std::string& machine, server::OwnAgent& agent) {
        return server::ConnectServer(machine.c_str(), agent);
    })
{
    com::makeObject<COrvelServerCombo>(&combo_);
    com::makeObject<COrvelServerButton>(&button_);
    com::makeObject<lists::COrvelPhoneList>(&list_);
    face_ = std::make_unique<FaceModel>(*this);
}

COrvelPhoneServerCtrl::~COrvelPhoneServerCtrl()
{
    // A call after an earlier DetachSite finds both cookies at 0 and unadvises nothing.
    DetachSite();
}

HRESULT COrvelPhoneServerCtrl::getSwitch(lists::PhoneSwitch which, LONG* value) const
{
    return com::copyOut(switches_[which], value);
}

HRESULT COrvelPhoneServerCtrl::putSwitch(lists::PhoneSwitch which, LONG value)
{
    HRESULT hr = S_OK;
    // Without a phone list, the value is only stored and dirty_ keeps its value. With a list, the
    // list's result is returned, but the value is stored here even if the list refused it.
    if (list_) {
        hr = list_->putSwitch(which, value);
        dirty_ = true;
        if (site_ != nullptr) {
            site_->redraw();
        }
    }
    switches_[which] = value;
    return hr;
}

const char* COrvelPhoneServerCtrl::PersistedProperty(UINT index)
{
    // Indexes 0 to 5 name the switches in saved order; index 6 or above answers null, which ends
    // the list.
    return index < std::size(kPersisted) ? kPersisted[index] : nullptr;
}

HRESULT COrvelPhoneServerCtrl::Startup()
{
    // The list is started before connecting, then the control connects to whatever the combo has
    // selected; the connection's result is not returned.
    if (list_ && combo_) {
        list_->Startup();
        SelectServer(combo_->selected());
    }
    return S_OK;
}

HRESULT COrvelPhoneServerCtrl::Shutdown()
{
    if (!list_) {
        return S_OK;
    }
    const HRESULT hr = list_->Shutdown();
    dropAgent();
    return hr;
}

HRESULT COrvelPhoneServerCtrl::DefaultServer(BSTR bStrOrvelServer)
{
    if (!combo_) {
        return E_FAIL;
    }
    combo_->put_SelectedServer(bStrOrvelServer);
    return S_OK;
}

HRESULT COrvelPhoneServerCtrl::GetSelectedPhone(LONG* pESN, LONG* pPortID)
{
    // Without a phone list, the out values are left untouched and S_OK is returned.
    return list_ ? list_->GetSelectedPhone(pESN, pPortID) : S_OK;
}

HRESULT COrvelPhoneServerCtrl::get_SelectedServer(BSTR* pVal)
{
    return combo_ ? combo_->get_SelectedServer(pVal) : E_FAIL;
}

HRESULT COrvelPhoneServerCtrl::put_SelectedServer(BSTR newVal)
{
    // This takes the same path as the button's event: the combo shows the name first, then the
    // server is switched.
    OnServerSelChanged(std::string(com::bstrView(newVal)));
    return S_OK;
}

HRESULT COrvelPhoneServerCtrl::lateSelectedPhone(COrvelPhoneServerCtrl& control, const DispatchCall& call)
{
    // The ESN is read and thrown away; late-bound callers get only the port, as a long.
    LONG esn = 0, port = 0;
    const HRESULT hr = control.GetSelectedPhone(&esn, &port);
    longResult(call.result, port);
    return hr;
}

HRESULT COrvelPhoneServerCtrl::lateSelectedServer(COrvelPhoneServerCtrl& control, const DispatchCall& call)
{
    BSTR name = nullptr;
    const HRESULT hr = control.get_SelectedServer(&name);
    textResult(call.result, name);
    return hr;
}

HRESULT COrvelPhoneServerCtrl::SelectServer(const std::string& name)
{
    if (!list_) {
        return S_OK;
    }
    // The wait for a starting server blocks this thread, as it always did.
    auto next = std::make_unique<server::OwnAgent>();
    // The machine name gets two leading backslashes, so a name srv is passed as \\srv; the combo
    // below gets the plain name.
    const HRESULT hr = connect_("\\\\" + name, *next);
    // The list is rebound before the old agent is released, so it never holds an agent that has
    // already gone; on failure it gets null.
    list_->InitializeList(SUCCEEDED(hr) ? next->agent().Get() : nullptr);
    if (SUCCEEDED(hr) && combo_) {
        const com::Bstr plain(name);
        combo_->put_SelectedServer(plain.get());
    }
    // The previous server's agent goes; a failed switch keeps none.
    dropAgent();
    if (SUCCEEDED(hr)) {
        agent_ = std::move(next);
    } else {
        // Whatever a failed connect put into the agent is released before the unique_ptr frees it.
        next->release();
    }
    return hr;
}

void COrvelPhoneServerCtrl::dropAgent()
{
    if (agent_) {
        agent_->release();
        agent_.reset();
    }
}

void COrvelPhoneServerCtrl::OnServerChanged(const std::string& name)
{
    // This is reached from the combo's own event, so the name is not written back to the combo,
    // unlike in OnServerSelChanged.
    if (site_ != nullptr) {
        site_->redraw();
    }
    SelectServer(name);
}

void COrvelPhoneServerCtrl::OnServerSelChanged(const std::string& name)
{
    if (combo_) {
        const com::Bstr text(name);
        combo_->put_SelectedServer(text.get());
    }
    SelectServer(name);
}

HRESULT COrvelPhoneServerCtrl::GetPages(CAUUID* pPages)
{
    return specifyOnePage(CLSID_PhoneListProps, pPages);
}

HRESULT COrvelPhoneServerCtrl::AttachSite(ControlSite* site)
{
    // If the site can't be bound, nothing else is set up: no child is attached and no event is
    // advised.
    if (const HRESULT hr = site_.attach(site); FAILED(hr)) {
        return hr;
    }
    // The phone list's notifications reach the container as the
    // composite's own.
    childSite_ = std::make_unique<ChildSite>(*site, [site](int code) { site->notify(code); });
    // The children are used unchecked here, so construction must have made all three.
    combo_->AttachSite(childSite_.get());
    button_->AttachSite(childSite_.get());
    list_->AttachSite(childSite_.get());
    // The children's events, each through its own sink.
    auto advise = [](IConnectionPoint& point, std::function<void(const std::string&)> handle, DWORD& cookie) {
        // If the sink can't be made, Advise isn't called and the cookie keeps its value, 0 on a
        // first attach, so DetachSite skips that Unadvise.
        com::ComPtr<com::ComObject<TextSink>> sink;
        if (SUCCEEDED(com::makeObject<TextSink>(&sink, std::move(handle)))) {
            point.Advise(sink->unknown(), &cookie);
        }
    };
    advise(
        combo_->events, [this](const std::string& name) { OnServerChanged(name); }, comboCookie_);
    advise(
        button_->events, [this](const std::string& name) { OnServerSelChanged(name); }, buttonCookie_);
    // Dialog initialisation: the switches into the list, in this order.
    for (const lists::PhoneSwitch which :
        {lists::PhoneType, lists::Esn, lists::Number, lists::Banner, lists::Port, lists::Server}) {
        // Re-applying the stored values only brings the list in step; saving and restoring dirty_
        // keeps this from marking the control as needing save.
        const bool dirty = dirty_;
        putSwitch(which, switches_[which]);
        dirty_ = dirty;
    }
    // The composite's combo shows the combo's items and selection.
    auto mirror = [this](int, ui::Change) {
        const auto& field = combo_->Face()->control(COrvelServerCombo::kField);
        face_->setRows(Combo, field.rows);
        face_->setText(Combo, field.text);
    };
    // One direct call fills the face now; the subscription then keeps it in step with later
    // changes to the combo's face.
    mirror(0, ui::Change::Text);
    comboFace_ = combo_->Face()->observe(mirror);
    return S_OK;
}

HRESULT COrvelPhoneServerCtrl::DetachSite()
{
    // The observer is dropped first, so no combo change reaches the face while the children are
    // being detached.
    comboFace_.reset();
    if (combo_ && comboCookie_ != 0) {
        combo_->events.Unadvise(comboCookie_);
        comboCookie_ = 0;
    }
    if (button_ && buttonCookie_ != 0) {
        button_->events.Unadvise(buttonCookie_);
        buttonCookie_ = 0;
    }
    // Children are attached only when a site is, so they are detached only then; the child site
    // they point to is destroyed last.
    if (site_ != nullptr) {
        list_->DetachSite();
        combo_->DetachSite();
        button_->DetachSite();
    }
    dropAgent();
    site_.detach();
    childSite_.reset();
    return S_OK;
}

ui::ListViewModel* COrvelPhoneServerCtrl::ListView()
{
    return list_ ? list_->ListView() : nullptr;
}

ui::DialogModel* COrvelPhoneServerCtrl::Face()
{
    return face_.get();
}

HRESULT COrvelPhoneServerCtrl::Act(ControlAction action, int argument)
{
    if (action == ControlAction::Click) {
        if (argument == Combo) {
            // Return in the combo's field: what the face's field holds.
            combo_->typeText(face_->control(Combo).text);
            return combo_->TranslateAccelerator(COrvelServerCombo::kKeyFirst, 13);
        }
        // A Click on any other item is rejected; every action other than Click goes to the phone
        // list unchanged.
        return argument == Button ? button_->Act(action, COrvelServerButton::kButton) : E_INVALIDARG;
    }
    return list_->Act(action, argument);
}

} // namespace vemo::controls::composite
