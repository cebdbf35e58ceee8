#include "controls/lists/COrvelPhoneList.h"

#include <cstdlib>
#include <strings.h>

#include "com/bstr.h"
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
constexpr SwitchColumn kSwitchColumns[] = {{0, 95}, {1, 80}, {3, 85}, {4, 120}, {-1, 120}, {2, 115}};
constexpr const char* kHeadings[] = {"Phone", "ESN", "Phone Number", "Banner", "Port"};
constexpr int kHeadingSwitch[] = {COrvelPhoneList::PhoneType, COrvelPhoneList::Esn, COrvelPhoneList::Number,
    COrvelPhoneList::Banner, COrvelPhoneList::Port};

// Case-insensitive; two port texts beginning with "com" by the number after it.
int comparePortTexts(const std::string& a, const std::string& b)
{
    if (a.size() > 3 && b.size() > 3 && ::strncasecmp(a.c_str(), "com", 3) == 0
        && ::strncasecmp(b.c_str(), "com", 3) == 0) {
        const long first = std::strtol(a.c_str() + 3, nullptr, 10);
        const long second = std::strtol(b.c_str() + 3, nullptr, 10);
        return first < second ? -1 : (first > second ? 1 : 0);
    }
    return ::strcasecmp(a.c_str(), b.c_str());
}

} // namespace

struct COrvelPhoneList::OpenDialog {
    std::unique_ptr<CPhonePropertiesDlg> dialog;
    ui::Subscription timer;
    ui::Subscription ended;
};

COrvelPhoneList::COrvelPhoneList() = default;

COrvelPhoneList::~COrvelPhoneList()
{
    site_.forget();
    closeDialogs(); // the container's windows of them go first
    dialogs_.clear();
    // A control that was never shut down still leaves nothing in the server.
    ownAgent_.release();
    binding_.release();
}

HRESULT COrvelPhoneList::Startup()
{
    if (!started_ && windowExists()) {
        wrapper_ = std::make_unique<COwnerDrawListView>(list_);
        wrapper_->SetImageList(kLargeStrip, kSmallStrip);
        for (int column = 0; column < 5; ++column) {
            const Switch which = static_cast<Switch>(kHeadingSwitch[column]);
            wrapper_->InsertColumn(column, kHeadings[column], ui::ListViewModel::Align::Left,
                switches_[which] != 0 ? kSwitchColumns[which].width : 0);
        }
        started_ = true;
    }
    return S_OK;
}

HRESULT COrvelPhoneList::Shutdown()
{
    detach();
    ownAgent_.remove();
    removeAll();
    wrapper_.reset();
    started_ = false;
    return S_OK;
}

HRESULT COrvelPhoneList::InitializeList(IUnknown* pConfigAgent)
{
    if (!windowExists()) {
        return E_FAIL;
    }
    if (!started_) {
        Startup();
    }
    if (binding_.agent()) {
        detach();
    }
    if (pConfigAgent != nullptr) {
        binding_.Advise(pConfigAgent, static_cast<IOrvelServerEvents*>(this), true);
        closePending_ = false;
        fill();
    }
    redraw();
    return S_OK;
}

HRESULT COrvelPhoneList::GetSelectedPhone(LONG* pESN, LONG* pPortID)
{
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
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = switches_[which];
    return S_OK;
}

HRESULT COrvelPhoneList::putSwitch(Switch which, LONG value)
{
    if (switches_[which] == value) {
        return S_OK;
    }
    switches_[which] = value;
    if (wrapper_ && kSwitchColumns[which].column >= 0) {
        wrapper_->SetColumnWidth(kSwitchColumns[which].column, value != 0 ? kSwitchColumns[which].width : 0);
    }
    dirty_ = true;
    redraw();
    return S_OK;
}

HRESULT COrvelPhoneList::GetConfigAgent(IUnknown** lpConfigAgent)
{
    return binding_.CopyAgentTo(lpConfigAgent);
}

HRESULT COrvelPhoneList::StartupEx(IUnknown* pIOrvelServer)
{
    const HRESULT hr = server::bindServer(pIOrvelServer, started_, false, ownAgent_);
    if (FAILED(hr)) {
        return hr;
    }
    Startup();
    InitializeList(ownAgent_.agent().Get());
    return S_OK;
}

HRESULT COrvelPhoneList::ShowProperties()
{
    const auto description = selectedDescription();
    if (!description || site_ == nullptr) {
        return S_OK;
    }
    const auto portId = static_cast<SHORT>(description->portId);
    if (CPhonePropertiesDlg* open = propertiesDialog(portId)) {
        site_->raise(*open);
        return S_OK;
    }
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
    dialogs_[portId] = std::move(entry);
    site_->showModeless(dialog);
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
    if (iCount == nullptr) {
        return E_POINTER;
    }
    *iCount = descriptions_.Count();
    return S_OK;
}

HRESULT COrvelPhoneList::GetModelNumber(USHORT* pModel)
{
    if (pModel == nullptr) {
        return E_POINTER;
    }
    *pModel = 0;
    const auto description = selectedDescription();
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

HRESULT COrvelPhoneList::ServerEvent(enServerEvent event, SHORT portId, SHORT data)
{
    if (const auto message = server::messageForServerEvent(server::ListKind::PhoneList, event, portId, data)) {
        post(*message);
    }
    return S_OK;
}

void COrvelPhoneList::post(const server::ControlMessage& message)
{
    site_.post([message](COrvelPhoneList& control) { control.handleMessage(message); });
}

HRESULT COrvelPhoneList::AttachSite(ControlSite* site)
{
    return site_.attach(site);
}

HRESULT COrvelPhoneList::DetachSite()
{
    // The container lets the control go: its dialogs close with it, the
    // agent's connection (which holds the control) ends, and the control's
    // own agent leaves the server.
    closeDialogs(); // the container's windows of them go first
    dialogs_.clear();
    closePending_ = false;
    removeAll();
    binding_.Unadvise();
    ownAgent_.remove();
    site_.detach();
    return S_OK;
}

HRESULT COrvelPhoneList::Act(ControlAction action, int argument)
{
    switch (action) {
    case ControlAction::Activate: activated(); return S_OK;
    case ControlAction::Refresh: RefreshDisplay(); return S_OK;
    case ControlAction::ContextMenu: contextMenu(); return S_OK;
    case ControlAction::ColumnClick:
    case ControlAction::ShiftColumnClick:
        if (argument < 0 || argument >= static_cast<int>(list_.columns().size())) {
            return E_INVALIDARG;
        }
        columnClicked(argument, action == ControlAction::ShiftColumnClick);
        return S_OK;
    case ControlAction::SelectRow:
        if (argument < -1 || argument >= static_cast<int>(list_.rows().size())) {
            return E_INVALIDARG;
        }
        selectRow(argument);
        return S_OK;
    case ControlAction::Enable:
        list_.setEnabled(argument != 0);
        redraw();
        return S_OK;
    default: return E_INVALIDARG;
    }
}

const char* COrvelPhoneList::PersistedProperty(UINT index)
{
    static constexpr const char* kPersisted[] = {"ShowPhoneTypeLabel", "ShowESNLabel", "ShowBannerLabel",
        "ShowPortLabel", "ShowServerLabel", "ShowNumberLabel"};
    return index < std::size(kPersisted) ? kPersisted[index] : nullptr;
}

const char* COrvelPhoneList::DesignModeText()
{
    return site_ != nullptr && !site_->userMode() ? "OrvelPhoneList Control" : nullptr;
}

void COrvelPhoneList::handleMessage(const server::ControlMessage& message)
{
    switch (message.message) {
    case server::UWM_SERVER_STOPPING: detach(); break;
    case server::UWM_SERVER_UPDATE: refreshPort(static_cast<SHORT>(message.lParam)); break;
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
    const auto& agent = binding_.agent();
    if (!agent || !wrapper_) {
        return;
    }
    SHORT count = 0;
    SHORT* ids = nullptr;
    bool added = false;
    if (SUCCEEDED(agent->GetObjectIDs(accPhone, &count, &ids))) {
        for (SHORT i = 0; ids != nullptr && i < count; ++i) {
            stPhone record{};
            if (SUCCEEDED(agent->GetStPhone(ids[i], &record)) && phoneListed(record)) {
                const int before = static_cast<int>(list_.rows().size());
                addRow(record, before);
                added = added || static_cast<int>(list_.rows().size()) > before;
            }
            freeRecord(record);
        }
    }
    CoTaskMemFree(ids);
    if (added) {
        selectRow(0);
    }
    redraw();
}

void COrvelPhoneList::addRow(const stPhone& record, int index)
{
    const int count = static_cast<int>(list_.rows().size());
    if (index < 0 || index > count) {
        index = count;
    }
    stPortConfig port{};
    if (FAILED(binding_.agent()->GetStPortConfigByPortID(record.PortId, &port))) {
        freeRecord(port);
        return;
    }
    auto description = std::make_shared<PhoneDescription>(record, port.PortName, port.PortLabel);
    freeRecord(port);
    const PhoneDescription& added = descriptions_.Add(std::move(description));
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
    descriptions_.Remove(portId);
    const int index = wrapper_->DeleteItemByParam(portId);
    bool added = false;
    if (const auto& agent = binding_.agent()) {
        stPhone record{};
        if (SUCCEEDED(agent->GetStPhoneByPortID(portId, &record)) && phoneListed(record)) {
            const std::size_t before = list_.rows().size();
            addRow(record, index < 0 ? static_cast<int>(before) : index);
            added = list_.rows().size() > before;
        }
        freeRecord(record);
    }
    if (CPhonePropertiesDlg* dialog = propertiesDialog(portId)) {
        const auto description = descriptions_.Find(portId);
        if (added && description) {
            dialog->ShowPhone(*description);
        } else {
            dialog->end(2); // closed by its owner
        }
    }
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
    std::vector<CPhonePropertiesDlg*> open;
    for (const auto& [port, entry] : dialogs_) {
        if (!entry->dialog->result()) {
            open.push_back(entry->dialog.get());
        }
    }
    for (CPhonePropertiesDlg* dialog : open) {
        dialog->end(2);
    }
}

void COrvelPhoneList::detach()
{
    closeDialogs();
    if (!dialogs_.empty()) {
        closePending_ = true; // completes when the last dialog has reported
        return;
    }
    removeAll();
    binding_.Unadvise();
}

void COrvelPhoneList::propertiesClosed(SHORT portId)
{
    dialogs_.erase(portId);
    if (closePending_ && dialogs_.empty()) {
        closePending_ = false;
        removeAll();
        binding_.Unadvise();
    }
}

std::shared_ptr<PhoneDescription> COrvelPhoneList::selectedDescription() const
{
    if (!wrapper_) {
        return nullptr;
    }
    const auto data = wrapper_->GetSelectedItem();
    return data ? descriptions_.Find(static_cast<LONG>(*data)) : nullptr;
}

void COrvelPhoneList::selectRow(int row)
{
    const auto before = list_.selectedRow();
    list_.select(row);
    const auto after = list_.selectedRow();
    if (before != after && site_ != nullptr) {
        site_->notify(3);
    }
}

void COrvelPhoneList::columnClicked(int column, bool shift)
{
    if (!wrapper_) {
        return;
    }
    const int key = shift ? -(column + 1) : column + 1;
    list_.sort([this, key](LPARAM a, LPARAM b) {
        auto first = descriptions_.Find(static_cast<LONG>(a));
        auto second = descriptions_.Find(static_cast<LONG>(b));
        if (!first || !second) {
            return 0;
        }
        if (key < 0) {
            std::swap(first, second);
        }
        switch (key < 0 ? -key : key) {
        case 1: return ::strcasecmp(first->typeText.c_str(), second->typeText.c_str());
        case 2: return ::strcasecmp(first->esnText.c_str(), second->esnText.c_str());
        case 3: return ::strcasecmp(first->numberText.c_str(), second->numberText.c_str());
        case 4: return ::strcasecmp(first->bannerText.c_str(), second->bannerText.c_str());
        case 5: return comparePortTexts(first->portText, second->portText);
        default: return 0;
        }
    });
}

void COrvelPhoneList::activated()
{
    if (site_ != nullptr && wrapper_) {
        site_->notify(1);
    }
}

void COrvelPhoneList::contextMenu()
{
    if (!wrapper_ || site_ == nullptr) {
        return;
    }
    const std::vector<ui::MenuItem> menu{
        {0, "&View", true,
            {{LargeIcons, "Lar&ge Icons"}, {SmallIcons, "S&mall Icons"}, {ListMode, "&List"}, {Details, "&Details"}}},
        {0, "", true, {}},
        {Properties, "&Properties...", list_.selectedRow().has_value(), {}},
        // The menu's port item has no action in the phone list: shown grayed.
        {PortShutdown, "Port &Shutdown...", false, {}},
    };
    const int command = site_->menus().track(menu);
    using Mode = ui::ListViewModel::ViewMode;
    switch (command) {
    case LargeIcons: list_.setViewMode(Mode::Icon); break;
    case SmallIcons: list_.setViewMode(Mode::SmallIcon); break;
    case ListMode: list_.setViewMode(Mode::List); break;
    case Details: list_.setViewMode(Mode::Report); break;
    case Properties: ShowProperties(); return;
    default: return;
    }
    redraw();
}

void COrvelPhoneList::redraw()
{
    if (site_ != nullptr) {
        site_->redraw();
    }
}

} // namespace vemo::controls::lists
