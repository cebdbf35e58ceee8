/*
 * Hosts a port list in the Select Port dialog. The list object is either the one given or a new
 * one, and it gets a ListSite. That site lends the container's services but routes the list's
 * notifications to notified and its redraws to mirrorRows, which copies the list view's row texts
 * into the dialog's own List control. DoModal runs InitDialog, which starts the list on the server
 * and hands it the NotificationWindow's handle, and then the modal loop. shutdownList stops the
 * list at most once per InitDialog, whichever of OK, Cancel, the close box or destruction comes
 * first.
 */
#include "controls/ports/CSelectPortDialog.h"

#include "controls/ports/COrvelPortList.h"
#include "controls/ports/PortDialogs.h"

namespace vemo::controls::ports {

// The hosted list's site: the container's, with the list's notifications
// going to the dialog.
class CSelectPortDialog::ListSite : public ControlSite {
public:
    ListSite(CSelectPortDialog& owner, ControlSite& outer)
        : owner_(owner)
        , outer_(outer)
    {
    }
    ui::UiLoop& uiLoop() override { return outer_.uiLoop(); }
    ui::Prompts& prompts() override { return outer_.prompts(); }
    ui::PopupMenus& menus() override { return outer_.menus(); }
    // Notifications reach the dialog here, by site, as well as through window_'s handle, so the
    // dialog can see one event twice.
    void notify(int code) override { owner_.notified(code); }
    void showModeless(ui::DialogModel& dialog) override { outer_.showModeless(dialog); }
    void raise(ui::DialogModel& dialog) override { outer_.raise(dialog); }
    ui::Subscription startTimer(std::chrono::milliseconds period, std::function<void()> tick) override
    {
        return outer_.startTimer(period, std::move(tick));
    }
    void redraw() override { owner_.mirrorRows(); }

private:
    CSelectPortDialog& owner_;
    ControlSite& outer_;
};

// window_ registers a receiver in the process-wide table at construction. Its handle goes to the
// list in InitDialog.
CSelectPortDialog::CSelectPortDialog(IUnknown* server, ControlSite& site, IUnknown* hostedList)
    : DialogModel("Select Port",
        {{kPortList, {ui::Control::Kind::List, "", true, false, {}, {"Port", "State", "Label", "Phone", "Baud"}}},
            {IDOK, {ui::Control::Kind::Button, "OK"}}, {IDCANCEL, {ui::Control::Kind::Button, "Cancel"}}})
    , server_(server)
    , site_(site)
    , window_([this](int code) { notified(code); })
{
    if (hostedList != nullptr) {
        item_ = hostedList;
    } else {
        // If the new list cannot be made, item_ stays null: no site is attached and InitDialog
        // returns E_NOINTERFACE.
        com::ComPtr<com::ComObject<COrvelPortList>> list;
        if (SUCCEEDED(com::makeObject<COrvelPortList>(&list))) {
            item_ = list->unknown();
        }
    }
    com::ComPtr<IVemoControl> control;
    if (item_ && SUCCEEDED(item_->QueryInterface(IID_IVemoControl, control.ReleaseAndGetVoidAddressOf())) && control) {
        listSite_ = std::make_unique<ListSite>(*this, site_);
        // listSite_ is owned here and must outlive the attachment. The destructor detaches it
        // before the unique_ptr frees it.
        control->AttachSite(listSite_.get());
        if (ui::ListViewModel* rows = control->ListView()) {
            rows_ = rows->observe([this] { mirrorRows(); });
        }
    }
}

CSelectPortDialog::~CSelectPortDialog()
{
    // The subscription goes first, so row changes made while the list shuts down no longer call
    // mirrorRows on a dialog being destroyed.
    rows_.reset();
    shutdownList();
    com::ComPtr<IVemoControl> control;
    if (item_ && SUCCEEDED(item_->QueryInterface(IID_IVemoControl, control.ReleaseAndGetVoidAddressOf())) && control) {
        control->DetachSite();
    }
}

int CSelectPortDialog::DoModal()
{
    InitDialog();
    // After OK or Cancel, shutDown_ is already set, so the shutdownList below does nothing.
    const int result = site_.prompts().runModal(*this);
    // Esc, the close box or a close by the owner: the list goes down too.
    shutdownList();
    return result;
}

HRESULT CSelectPortDialog::InitDialog()
{
    list_.Reset();
    if (!item_) {
        return E_NOINTERFACE;
    }
    HRESULT hr = item_->QueryInterface(IID_IOrvelPortList, list_.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr) || !list_) {
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    shutDown_ = false;
    hr = list_->StartupEx(server_.Get());
    if (FAILED(hr)) {
        return hr;
    }
    return list_->SetNotificationWindow(window_.handle());
}

void CSelectPortDialog::clicked(int id)
{
    if (id == IDOK) {
        // Cleared first, so an OK that fails below leaves portId() at 0.
        portId_ = 0;
        if (!list_) {
            return;
        }
        LONG selected = 0;
        // shutdownList sets shutDown_ even when Shutdown fails. A second OK then gets S_OK from it
        // and ends the dialog.
        if (FAILED(list_->GetSelectedPort(&selected)) || FAILED(shutdownList())) {
            return; // the dialog stays
        }
        portId_ = selected;
        end(IDOK);
    } else if (id == IDCANCEL) {
        shutdownList();
        end(IDCANCEL);
    }
}

void CSelectPortDialog::notified(int code)
{
    // Only code 1, and only while result() is still zero, counts as OK. Any other code, such as
    // kItemChanged, is ignored.
    if (code == 1 && !result()) {
        clicked(IDOK);
    }
}

HRESULT CSelectPortDialog::shutdownList()
{
    // Returns S_OK without a list, or when the list is already shut down. This keeps Shutdown to
    // one call per InitDialog.
    if (!list_ || shutDown_) {
        return S_OK;
    }
    shutDown_ = true;
    return list_->Shutdown();
}

void CSelectPortDialog::rowSelected(int id, int row)
{
    com::ComPtr<IVemoControl> control;
    if (id == kPortList && item_
        && SUCCEEDED(item_->QueryInterface(IID_IVemoControl, control.ReleaseAndGetVoidAddressOf())) && control) {
        control->Act(ControlAction::SelectRow, row);
    }
}

void CSelectPortDialog::mirrorRows()
{
    com::ComPtr<IVemoControl> control;
    if (!item_ || FAILED(item_->QueryInterface(IID_IVemoControl, control.ReleaseAndGetVoidAddressOf())) || !control
        || control->ListView() == nullptr) {
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : control->ListView()->rows()) {
        rows.push_back(row.texts);
    }
    // setRows is called only when the texts differ, so a redraw with unchanged rows does not reset
    // the dialog's control.
    if (rows != this->control(kPortList).rows) {
        setRows(kPortList, std::move(rows));
    }
}

} // namespace vemo::controls::ports
