/*
 * Implements the phone list control: a five-column report list of the server's phones with one
 * PhoneDescription per row, keyed by port id, plus at most one modeless properties dialog per
 * port. fill and refreshPort read phones through the configuration agent, and addRow joins each
 * phone with its port's configuration. refreshPort rebuilds one row in place for each server
 * update. Opened dialogs stay in dialogs_ until their posted close message arrives. So a detach
 * asked for while any entry remains is held in closePending_, and propertiesClosed finishes it
 * when the last one reports.
 */
#include "controls/lists/COrvelPhoneList.h"

#include "com/bstr.h"
#include "com/out_value.h"
#include "com/task_memory.h"
#include "com/variant.h"
#include "controls/lists/CPhonePropertiesDlg.h"

namespace vemo::controls::lists {

namespace {

// Each switch's column and its width when shown; the server switch has none.
struct SwitchColumn {
    int column;
    int width;
};
// Indexed by Switch, in the same order as PersistedProperty's names. The fifth entry, the server
// switch, has column -1 and no list column.
constexpr SwitchColumn kSwitchColumns[] = {{0, 95}, {1, 80}, {3, 85}, {4, 120}, {-1, 120}, {2, 115}};

} // namespace

// One open properties dialog together with its refresh timer and the subscription to its end, kept
// in dialogs_ by port id.
struct COrvelPhoneList::OpenDialog {
    std::unique_ptr<CPhonePropertiesDlg> dialog;
    ui::Subscription timer;
    ui::Subscription ended;
};

COrvelPhoneList::COrvelPhoneList()
    : PhoneSwitches(*this)
{
}

COrvelPhoneList::~COrvelPhoneList()
{
    site_.forget();
    closeDialogs(); // the container's windows of them go first
    dialogs_.clear();
    releaseServer();
}

HRESULT COrvelPhoneList::Startup()
{
    // A column whose switch is 0 starts with width 0. Any other switch value takes its width from
    // kSwitchColumns.
    const auto width = [this](Switch which) { return switches_[which] != 0 ? kSwitchColumns[which].width : 0; };
    startList({{"Phone", width(PhoneType)}, {"ESN", width(Esn)}, {"Phone Number", width(Number)},
                  {"Banner", width(Banner)}, {"Port", width(Port)}},
        std::pair{kLargeStrip, kSmallStrip});
    return S_OK;
}

HRESULT COrvelPhoneList::Shutdown()
{
    detach();
    ownAgent_.remove();
    removeAll();
    stopList();
    return S_OK;
}

HRESULT COrvelPhoneList::InitializeList(IUnknown* pConfigAgent)
{
    return initializeList(
        pConfigAgent, [this] { detach(); },
        [this] {
            // A new binding starts with no detach pending.
            closePending_ = false;
            fill();
        });
}

HRESULT COrvelPhoneList::GetSelectedPhone(LONG* pESN, LONG* pPortID)
{
    // Both outputs are required. They are zeroed first, so with no selection the call still
    // succeeds and returns 0 and 0.
    if (pESN == nullptr || pPortID == nullptr) {
        return E_POINTER;
    }
    *pESN = 0;
    *pPortID = 0;
    if (const auto description = selectedDescription()) {
        *pESN = static_cast<LONG>(description->esnValue);
        *pPortID = description->portId;
    }
    return S_OK;
}

HRESULT COrvelPhoneList::getSwitch(Switch which, LONG* value) const
{
    return com::copyOut(switches_[which], value);
}

HRESULT COrvelPhoneList::putSwitch(Switch which, LONG value)
{
    // dirty_ is set only when changeSwitch reports a change, so writing the current value leaves
    // it alone.
    if (changeSwitch(switches_[which], value, kSwitchColumns[which].column, kSwitchColumns[which].width)) {
        dirty_ = true;
    }
    return S_OK;
}

HRESULT COrvelPhoneList::ShowProperties()
{
    const auto description = selectedDescription();
    // With no selection or no site, nothing is shown and the call still returns S_OK.
    if (!description || site_ == nullptr) {
        return S_OK;
    }
    const auto portId = static_cast<SHORT>(description->portId);
    // One dialog per port: asking again raises the open one.
    if (CPhonePropertiesDlg* open = propertiesDialog(portId)) {
        site_->raise(*open);
        return S_OK;
    }
    // A phone in download mode gets a warning instead of a dialog.
    if (description->downloadMode()) {
        site_->prompts()
            .showMessage("Cannot display properties associated with a phone\nthat is currently in download mode.",
                "Phone Properties Not Available", ui::Prompts::Icon::Warning, false);
        return S_OK;
    }
    auto entry = std::make_unique<OpenDialog>();
    entry->dialog = std::make_unique<CPhonePropertiesDlg>(binding_.agent(), *description);
    CPhonePropertiesDlg& dialog = *entry->dialog;
    // Its end is reported to the list by a posted message, as a closing
    // window reports to its owner.
    entry->ended = dialog.observeEnd([this, portId](int) {
        if (auto found = dialogs_.find(portId); found != dialogs_.end()) {
            found->second->timer.reset();
        }
        post({UWM_PROPERTIES_CLOSED, static_cast<WPARAM>(portId), 0});
    });
    // The entry is stored before showing, so the end observer finds it even if the dialog ends
    // while it is being shown.
    dialogs_[portId] = std::move(entry);
    site_->showModeless(dialog);
    // The timer starts only when the dialog is still listed and has no result after showModeless.
    // The timer reaches the dialog by reference, and the same entry owns both.
    if (auto found = dialogs_.find(portId); found != dialogs_.end() && !dialog.result()) {
        found->second->timer = site_->startTimer(CPhonePropertiesDlg::kRefreshPeriod, [&dialog] { dialog.Refresh(); });
    }
    return S_OK;
}

HRESULT COrvelPhoneList::RefreshDisplay()
{
    if (!wrapper_) {
        return S_OK;
    }
    // Rows are rebuilt before the open dialogs are cancelled. The site then gets notify code 2, as
    // refreshPort also sends.
    removeAll();
    fill();
    closeDialogs();
    if (site_ != nullptr) {
        site_->notify(2);
    }
    return S_OK;
}

HRESULT COrvelPhoneList::GetItemCount(int* iCount)
{
    return com::copyOut(descriptions_.Count(), iCount);
}

HRESULT COrvelPhoneList::GetModelNumber(USHORT* pModel)
{
    if (pModel == nullptr) {
        return E_POINTER;
    }
    *pModel = 0;
    const auto description = selectedDescription();
    // Unlike GetSelectedPhone, having no selection is a failure here, and the output is left at 0.
    if (!description) {
        return E_FAIL;
    }
    *pModel = static_cast<USHORT>(description->modelId);
    return S_OK;
}

HRESULT COrvelPhoneList::selectedText(BSTR* out, std::string PhoneDescription::*text) const
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    const auto description = selectedDescription();
    if (!description) {
        return E_FAIL;
    }
    *out = SysAllocString(((*description).*text).c_str());
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT COrvelPhoneList::GetModelString(BSTR* pModel)
{
    return selectedText(pModel, &PhoneDescription::typeText);
}

HRESULT COrvelPhoneList::GetBuildVersion(BSTR* pVersion)
{
    return selectedText(pVersion, &PhoneDescription::versionText);
}

HRESULT COrvelPhoneList::GetPortName(BSTR* pPortName)
{
    return selectedText(pPortName, &PhoneDescription::portText);
}

HRESULT COrvelPhoneList::DetachSite()
{
    // The container lets the control go: its dialogs close with it, the
    // agent's connection (which holds the control) ends, and the control's
    // own agent leaves the server.
    closeDialogs(); // the container's windows of them go first
    dialogs_.clear();
    // The dialogs are gone, so no detach can still be pending.
    closePending_ = false;
    removeAll();
    return leaveSite();
}

const char* COrvelPhoneList::PersistedProperty(UINT index)
{
    static constexpr const char* kPersisted[] = {"ShowPhoneTypeLabel", "ShowESNLabel", "ShowBannerLabel",
        "ShowPortLabel", "ShowServerLabel", "ShowNumberLabel"};
    // Six names; any index past them gives null.
    return index < std::size(kPersisted) ? kPersisted[index] : nullptr;
}

const char* COrvelPhoneList::DesignModeText()
{
    // The text is given only in design mode with a site; in user mode or without a site the result
    // is null.
    return site_ != nullptr && !site_->userMode() ? "OrvelPhoneList Control" : nullptr;
}

void COrvelPhoneList::handleMessage(const server::ControlMessage& message)
{
    switch (message.message) {
    case server::UWM_SERVER_STOPPING: detach(); break;
    // An update's lParam is the port id itself, not the packed action and id the other lists
    // decode.
    case server::UWM_SERVER_UPDATE: refreshPort(static_cast<SHORT>(message.lParam)); break;
    // wParam carries the port id posted by the dialog's end observer.
    case UWM_PROPERTIES_CLOSED: propertiesClosed(static_cast<SHORT>(message.wParam)); break;
    default: break;
    }
}

CPhonePropertiesDlg* COrvelPhoneList::propertiesDialog(SHORT portId) const
{
    const auto found = dialogs_.find(portId);
    return found == dialogs_.end() ? nullptr : found->second->dialog.get();
}

void COrvelPhoneList::fill()
{
    bool added = false;
    const auto phones = [](IOrvelConfigAgent& agent, SHORT* count, SHORT** ids) {
        return agent.GetObjectIDs(accPhone, count, ids);
    };
    if (!readRecords(phones, &IOrvelConfigAgent::GetStPhone, [&](const stPhone& record) {
            // Only phones that phoneListed accepts reach addRow. addRow may still add nothing, so
            // a phone counts as added only when the row count grows.
            if (phoneListed(record)) {
                const int before = static_cast<int>(list_.rows().size());
                addRow(record, before);
                added = added || static_cast<int>(list_.rows().size()) > before;
            }
        })) {
        return;
    }
    if (added) {
        // The first row is selected through selectRow, so the site hears of the selection change.
        selectRow(0);
    }
    redraw();
}

void COrvelPhoneList::addRow(const stPhone& record, int index)
{
    const int count = static_cast<int>(list_.rows().size());
    // An out-of-range index appends: with 3 rows, 7 or -1 becomes 3.
    if (index < 0 || index > count) {
        index = count;
    }
    stPortConfig port{};
    // A phone whose port configuration can't be read gets no row and no description.
    if (FAILED(binding_.agent()->GetStPortConfigByPortID(record.PortId, &port))) {
        freeTexts(port);
        return;
    }
    // The description is built from the port's texts before they are freed.
    auto description = std::make_shared<PhoneDescription>(record, port.PortName, port.PortLabel);
    freeTexts(port);
    const PhoneDescription& added = descriptions_.Add(std::move(description));
    // The port id is the row's item data, which DeleteItemByParam and the selection lookups go by.
    const int row = wrapper_->InsertItem(index, added.typeText, added.ImageIndexForPhone(), added.portId);
    wrapper_->SetItemText(row, 1, added.esnText);
    wrapper_->SetItemText(row, 2, added.numberText);
    wrapper_->SetItemText(row, 3, added.bannerText);
    wrapper_->SetItemText(row, 4, added.portText);
}

void COrvelPhoneList::refreshPort(SHORT portId)
{
    if (!wrapper_) {
        return;
    }
    // The old description and row go first. The index DeleteItemByParam returns decides where the
    // fresh row goes.
    descriptions_.Remove(portId);
    const int index = wrapper_->DeleteItemByParam(portId);
    bool added = false;
    if (const auto& agent = binding_.agent()) {
        stPhone record{};
        if (SUCCEEDED(agent->GetStPhoneByPortID(portId, &record)) && phoneListed(record)) {
            const std::size_t before = list_.rows().size();
            // For example, port 12 at row 4 is deleted and re-inserted at row 4, keeping its
            // place. A port with no row yet gives a negative index and goes to the end.
            addRow(record, index < 0 ? static_cast<int>(before) : index);
            added = list_.rows().size() > before;
        }
        freeTexts(record);
    }
    // An open dialog for the port switches to the new description, or is cancelled when the phone
    // is no longer listed.
    if (CPhonePropertiesDlg* dialog = propertiesDialog(portId)) {
        const auto description = descriptions_.Find(portId);
        if (added && description) {
            dialog->ShowPhone(*description);
        } else {
            dialog->end(CPhonePropertiesDlg::kCancelId); // closed by its owner
        }
    }
    // The site is notified even when nothing was re-added.
    if (site_ != nullptr) {
        site_->notify(2);
    }
}

void COrvelPhoneList::removeAll()
{
    if (wrapper_) {
        wrapper_->DeleteAllItems();
    }
    descriptions_.Clear();
}

void COrvelPhoneList::closeDialogs()
{
    // Dialogs without a result are collected first and ended in a second pass. This way the end
    // observers, which look up dialogs_, never run while dialogs_ is being walked.
    std::vector<CPhonePropertiesDlg*> open;
    for (const auto& [port, entry] : dialogs_) {
        if (!entry->dialog->result()) {
            open.push_back(entry->dialog.get());
        }
    }
    for (CPhonePropertiesDlg* dialog : open) {
        dialog->end(CPhonePropertiesDlg::kCancelId);
    }
}

void COrvelPhoneList::detach()
{
    closeDialogs();
    // Entries stay until their close messages are handled, so any entry left here, ended or not,
    // holds back the rest of the detach.
    if (!dialogs_.empty()) {
        closePending_ = true; // completes when the last dialog has reported
        return;
    }
    removeAll();
    binding_.Unadvise();
}

void COrvelPhoneList::propertiesClosed(SHORT portId)
{
    // Erasing the entry destroys the dialog and its timer and end subscriptions.
    dialogs_.erase(portId);
    // The last close during a pending detach finishes it: rows and descriptions go and the binding
    // is unadvised.
    if (closePending_ && dialogs_.empty()) {
        closePending_ = false;
        removeAll();
        binding_.Unadvise();
    }
}

std::shared_ptr<PhoneDescription> COrvelPhoneList::selectedDescription() const
{
    return selectedBy([this](LONG portId) { return descriptions_.Find(portId); });
}

void COrvelPhoneList::selectRow(int row)
{
    // Code 3 goes to the site only when selectChanges reports a change.
    if (selectChanges(row) && site_ != nullptr) {
        site_->notify(3);
    }
}

void COrvelPhoneList::columnClicked(int column, bool shift)
{
    sortRows(
        column, shift, [this](LONG portId) { return descriptions_.Find(portId); },
        [](const PhoneDescription& first, const PhoneDescription& second, int code) {
            // Sort code 5 compares port names with comparePortNames. Every other code goes to
            // compareTexts over the four text columns.
            return code == 5 ? comparePortNames(first.portText, second.portText)
                             : compareTexts(first, second, code,
                                 {&PhoneDescription::typeText, &PhoneDescription::esnText,
                                     &PhoneDescription::numberText, &PhoneDescription::bannerText});
        });
}

void COrvelPhoneList::activated()
{
    // Activation is reported only with a site and a list wrapper.
    if (site_ != nullptr && wrapper_) {
        site_->notify(1);
    }
}

void COrvelPhoneList::contextMenu()
{
    const int command = trackMenu({
        {Properties, "&Properties...", list_.selectedRow().has_value(), {}},
        // The menu's port item has no action in the phone list: shown grayed.
        {PortShutdown, "Port &Shutdown...", false, {}},
    });
    // Only Properties acts, since the port item is never enabled.
    if (command == Properties) {
        ShowProperties();
    }
}

} // namespace vemo::controls::lists
