/*
 * Implements the server combo and the Browse... button, the two ways a container picks a server
 * machine, plus the helpers they share. Both controls report a pick through FireTextEvent. The
 * combo keeps items_, selection_ and selected_ in step with its face: put_SelectedServer,
 * AttachSite and selectItem change the list and then call showItems, and a picked row or a
 * committed edit goes through commit. The button fills a modal dialog from ReachableMachines and
 * fires only when OK closes it with a plain machine name.
 */
#include "controls/composite/COrvelServerCombo.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <strings.h>

#include "com/bstr.h"
#include "com/out_value.h"
#include "com/rpc/runtime.h"
#include "controls/composite/RecentServers.h"
#include "controls/ports/PortDialogs.h"
#include "platform/ascii_case.h"
#include "platform/folders.h"
#include "platform/registry/registry_key.h"
#include "platform/socket.h"

namespace vemo::controls::composite {

namespace {

// Accepts a non-empty name of at most 253 characters, made only of letters, digits, '-', '.' and
// '_'. ReachableMachines filters with it and the browse dialog's OK refuses anything else, so "my
// box" or "a/b" gets through neither.
bool plainMachineName(const std::string& name)
{
    return !name.empty() && name.size() <= 253 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_';
    });
}

} // namespace

void FireTextEvent(const com::ConnectionPointBase& point, DISPID id, const std::string& text)
{
    // The connections are read once, before the first call. Each sink gets its own BSTR argument,
    // which VariantClear frees after Invoke. A sink without IDispatch is skipped, and Invoke's
    // result is ignored.
    const auto connections = point.snapshot();
    for (const auto& connection : *connections) {
        com::ComPtr<IDispatch> sink;
        if (FAILED(connection.sink->QueryInterface(IID_IDispatch, sink.ReleaseAndGetVoidAddressOf())) || !sink) {
            continue;
        }
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_BSTR;
        argument.bstrVal = com::allocBstr(text);
        DISPPARAMS params{&argument, nullptr, 1, 0};
        sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        VariantClear(&argument);
    }
}

std::string LocalComputerName()
{
    return platform::lowerAscii(platform::localHostName());
}

std::vector<std::string> ReachableMachines()
{
    // A set, so the result comes out sorted and holds each name once, whichever source gave it.
    // Only the local name is lower-cased, so names that differ only in case stay separate entries.
    std::set<std::string> names;
    if (const std::string local = LocalComputerName(); !local.empty()) {
        names.insert(local);
    }
    if (auto runtime = platform::runtimeDirectory()) {
        std::error_code error;
        // The error_code overload turns a missing or unreadable hosts folder into an empty loop
        // instead of a throw. Only .sock entries that are sockets count, named by their stem, so
        // hosts/lab1.sock gives lab1.
        for (const auto& entry : std::filesystem::directory_iterator(*runtime / "hosts", error)) {
            std::error_code kind;
            if (entry.path().extension() == ".sock" && std::filesystem::is_socket(entry.path(), kind)) {
                names.insert(entry.path().stem().string());
            }
        }
    }
    // Both hives are read and every subkey name under Hosts is taken. A hive without the key is
    // skipped, and the first failing enumeration ends that hive.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        platform::UniqueHKey hosts;
        const std::string key = std::string(com::rpc::kSettingsKey) + "\\Hosts";
        if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, hosts.put()) != ERROR_SUCCESS) {
            continue;
        }
        for (DWORD index = 0;; ++index) {
            char name[256];
            if (RegEnumKey(hosts.get(), index, name, sizeof name) != ERROR_SUCCESS) {
                break;
            }
            names.insert(name);
        }
    }
    std::vector<std::string> machines;
    for (const auto& name : names) {
        if (plainMachineName(name)) {
            machines.push_back(name);
        }
    }
    return machines;
}

// ---- the combo ----

namespace {

// The combo's face: picking an item of its list is the combo's selection.
class ComboFace : public ui::DialogModel {
public:
    explicit ComboFace(COrvelServerCombo& combo)
        : DialogModel("", {{COrvelServerCombo::kField, {ui::Control::Kind::List, ""}}})
        , combo_(combo)
    {
    }
    void rowSelected(int id, int row) override
    {
        if (id == COrvelServerCombo::kField) {
            combo_.selectItem(row);
        }
    }

private:
    COrvelServerCombo& combo_;
};

} // namespace

COrvelServerCombo::COrvelServerCombo()
    : ServerPicker(*this)
{
    face_ = std::make_unique<ComboFace>(*this);
}

HRESULT COrvelServerCombo::get_SelectedServer(BSTR* pVal)
{
    return com::makeOut(pVal, [this] { return com::allocBstr(selected_); });
}

HRESULT COrvelServerCombo::put_SelectedServer(BSTR newVal)
{
    const std::string name = ui::cutText(com::bstrView(newVal), kTextLimit);
    selected_ = name;
    // The combo's find: the first item that begins with the name, in any case.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].size() >= name.size() && ::strncasecmp(items_[i].c_str(), name.c_str(), name.size()) == 0) {
            selection_ = static_cast<int>(i);
            showItems();
            return S_OK;
        }
    }
    items_.push_back(name);
    selection_ = static_cast<int>(items_.size() - 1);
    showItems();
    RecordRecentServer(name, recentRoot_);
    return S_OK;
}

HRESULT COrvelServerCombo::get_drawSizeHeight(LONG* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = kFieldHeight + 2 * (kEdgeHeight + kBorderHeight);
    return *pVal == 0 ? E_FAIL : S_OK;
}

HRESULT COrvelServerCombo::AttachSite(ControlSite* site)
{
    // Only the first attach of a combo that has no items counts as creation. A later attach, or
    // one after put_SelectedServer has added items, leaves the list as it is.
    const bool created = site_ == nullptr && items_.empty();
    if (const HRESULT hr = site_.attach(site); FAILED(hr)) {
        return hr;
    }
    if (created) {
        // The window's creation: this machine is item 0 and selected.
        if (const std::string local = LocalComputerName(); !local.empty()) {
            items_.insert(items_.begin(), local);
            selected_ = local;
            selection_ = 0;
        }
        showItems();
    }
    return S_OK;
}

HRESULT COrvelServerCombo::Act(ControlAction action, int argument)
{
    switch (action) {
    case ControlAction::SelectRow:
        // -1 is accepted and passed on, and selectItem then ignores it. Only indexes below -1 or
        // past the last item are refused.
        if (argument < -1 || argument >= static_cast<int>(items_.size())) {
            return E_INVALIDARG;
        }
        selectItem(argument);
        return S_OK;
    case ControlAction::Activate: return TranslateAccelerator(kKeyFirst, 13);
    case ControlAction::Click: // Return in the field
        return argument == kField ? TranslateAccelerator(kKeyFirst, 13) : E_INVALIDARG;
    default: return E_INVALIDARG;
    }
}

const char* COrvelServerCombo::DesignModeText()
{
    // The class name is shown only while a site is attached and not in user mode; otherwise there
    // is no text.
    return site_ != nullptr && !site_->userMode() ? "OrvelServerCombo" : nullptr;
}

HRESULT COrvelServerCombo::TranslateAccelerator(UINT message, int key)
{
    // Tab (9) counts only for messages from kKeyFirst to kKeyLast, while Return (13) counts for
    // any message. Either one commits the field's current text, and ServerChanged fires even when
    // that text has not changed.
    if ((key == 9 && message >= kKeyFirst && message <= kKeyLast) || key == 13) {
        commit(face_->control(kField).text);
        return S_OK;
    }
    return S_FALSE;
}

void COrvelServerCombo::typeText(const std::string& text)
{
    face_->setText(kField, text);
}

void COrvelServerCombo::selectItem(int index)
{
    // An out-of-range index leaves selection_, the field and selected_ untouched and fires
    // nothing.
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        return; // no selection: nothing happens
    }
    selection_ = index;
    face_->setText(kField, items_[index]);
    commit(items_[index]);
}

void COrvelServerCombo::commit(const std::string& text)
{
    selected_ = ui::cutText(text, kTextLimit);
    FireTextEvent(events, DISPID__IOrvelServerComboEvents_ServerChanged, selected_);
}

void COrvelServerCombo::showItems()
{
    // Rebuilds the rows from items_ on every call. The field shows the selected item, or is
    // cleared when selection_ is -1, so selection_ must stay below items_.size().
    std::vector<std::vector<std::string>> rows;
    for (const auto& item : items_) {
        rows.push_back({item});
    }
    face_->setRows(kField, std::move(rows));
    face_->setText(kField, selection_ >= 0 ? items_[selection_] : std::string());
}

// ---- the button ----

COrvelServerButton::COrvelServerButton()
    : ServerPicker(*this)
{
    face_ = std::make_unique<ui::DialogModel>("",
        std::initializer_list<ui::ControlSpec>{{kButton, {ui::Control::Kind::Button, "Browse..."}}});
}

HRESULT COrvelServerButton::Act(ControlAction action, int argument)
{
    // A disabled button answers S_FALSE and opens no dialog.
    if (action != ControlAction::Click || argument != kButton) {
        return E_INVALIDARG;
    }
    if (!face_->control(kButton).enabled) {
        return S_FALSE;
    }
    clicked();
    return S_OK;
}

const char* COrvelServerButton::DesignModeText()
{
    return site_ != nullptr && !site_->userMode() ? "OrvelServerButton" : nullptr;
}

namespace {

// "Select an Orvel Server": the reachable machines and a name field; a
// picked machine fills the field; OK takes a plain machine name only.
class BrowseDialog : public ui::DialogModel {
public:
    explicit BrowseDialog(std::vector<std::string> machines)
        : DialogModel("Select an Orvel Server",
            {{COrvelServerButton::Machines, {ui::Control::Kind::List, ""}},
                {COrvelServerButton::Name, {ui::Control::Kind::Text, ""}}, {kOkId, {ui::Control::Kind::Button, "OK"}},
                {kCancelId, {ui::Control::Kind::Button, "Cancel"}}})
        , machines_(std::move(machines))
    {
        std::vector<std::vector<std::string>> rows;
        for (const auto& machine : machines_) {
            rows.push_back({machine});
        }
        setRows(COrvelServerButton::Machines, std::move(rows));
    }
    void rowSelected(int id, int row) override
    {
        // A picked machine only fills the name field, so the user can still edit the name before
        // OK.
        if (id == COrvelServerButton::Machines && row >= 0 && row < static_cast<int>(machines_.size())) {
            setText(COrvelServerButton::Name, machines_[row]);
        }
    }
    void clicked(int id) override
    {
        if (id == kOkId) {
            const std::string name = control(COrvelServerButton::Name).text;
            // A name that is not plain leaves the dialog open with chosen empty; Cancel ends the
            // dialog without setting chosen.
            if (plainMachineName(name)) {
                chosen = name;
                end(kOkId);
            }
        } else if (id == kCancelId) {
            end(kCancelId);
        }
    }
    std::string chosen;

private:
    std::vector<std::string> machines_;
};

} // namespace

void COrvelServerButton::clicked()
{
    // Without a site there are no prompts to run the dialog with, so the click does nothing. The
    // machine list is gathered afresh on each click.
    if (site_ == nullptr) {
        return;
    }
    BrowseDialog dialog(ReachableMachines());
    // Only a result of 1 together with a non-empty chosen name fires ServerSelChanged.
    if (site_->prompts().runModal(dialog) == 1 && !dialog.chosen.empty()) {
        FireTextEvent(events, DISPID__IOrvelServerButtonEvents_ServerSelChanged, dialog.chosen);
    }
}

} // namespace vemo::controls::composite
