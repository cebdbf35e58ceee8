/*
 * Puts four buttons beside a hosted port list and carries each button to the configuration agent.
 * Initialize stores the agent and hands it to the list. The list's item-changed notifications come
 * back through the child site to UpdateButtons, which enables Enable, Disable and Remove from the
 * selected port's state. A Click in Act runs one handler: Add New Port shows CAddNewPortDlg and
 * adds the chosen port, Enable calls the agent at once, and Disable and Remove first pass through
 * CConfirmDialog. The list is reached only while a site is attached.
 */
#include "controls/ports/COrvelPortConfigCtrl.h"

#include <cstdio>

#include "com/bstr.h"
#include "controls/lists/PhoneDescription.h"
#include "controls/ports/CAddNewPortDlg.h"
#include "controls/ports/CConfirmDialog.h"
#include "controls/ports/PortDialogs.h"

namespace vemo::controls::ports {

namespace {

constexpr const char* kNoSelection = "No port was selected.  Please select a port\nand try again.";
constexpr const char* kErrorCaption = "Error Enabling Port";

// The confirmation texts of each question.
struct Question {
    const char* key;
    const char* caption;
    const char* message;
    const char* yes;
    const char* no;
};
constexpr Question kRemove{kRemovePortKey, "Remove Vemo Port",
    "The port you have chosen to remove will be immediately closed and will be unavailable to any Vemo "
    "application. Any Vemo application that is currently using this port will be affected and any current "
    "communication with an attached phone will be terminated. To use this port again you must add it back to your "
    "configuration with the Add New Port button. \n\nDo you wish to continue with the removal of this port?",
    "&Yes", "&No"};
constexpr Question kDisable{kDisablePortKey, "Disable Vemo Port",
    "The port you have chosen to be disabled will be immediately closed and will be unavailable to any Vemo "
    "application.  Any Vemo application that is currently using this port will be affected and any current "
    "communication with an attached phone will be terminated..\n\nAre you sure you want to continue disabling this "
    "port?",
    "&Yes", "&No"};
constexpr const char* kLockedText =
    "The port you have chosen to be disabled is currently in use and the attached phone has been locked by an "
    "application for exclusive access.  You must release the exclusive lock on the attached phone before the port "
    "may be disabled.";

// The face holds only the four buttons, under an empty caption; the list reaches the container
// through ListView instead.
std::unique_ptr<ui::DialogModel> makeFace()
{
    using C = COrvelPortConfigCtrl;
    return std::make_unique<ui::DialogModel>("",
        std::initializer_list<ui::ControlSpec>{{C::Enable, {ui::Control::Kind::Button, "&Enable"}},
            {C::Disable, {ui::Control::Kind::Button, "&Disable"}}, {C::Remove, {ui::Control::Kind::Button, "&Remove"}},
            {C::AddNewPort, {ui::Control::Kind::Button, "&Add New Port..."}}});
}

// The port name is data: it goes in through %s, never as the format.
std::string addErrorText(const std::string& portName, HRESULT hr)
{
    // snprintf cuts the text at 511 characters, so a long port name shortens the message instead
    // of overrunning the buffer.
    char text[512];
    std::snprintf(text, sizeof text,
        "There was an error enabling %s.  The port may not be\nworking properly or may be busy. (%d)", portName.c_str(),
        static_cast<int>(hr));
    return text;
}

std::string enableErrorText(HRESULT hr)
{
    char text[512];
    std::snprintf(text, sizeof text,
        "There was an error enabling the selected port.  The port may not be\nworking properly or may be busy. (%d)",
        static_cast<int>(hr));
    return text;
}

} // namespace

// Margins are four borders each. For example, borders of 1, a 400 by 300 client and 100 by 25
// buttons give mx = my = 4 and y = 271. Enable then sits at x 4, Disable at 112, Remove at 220 and
// Add New Port at 296, with a gap of 2 * mx between each of the first three.
PortConfigLayout PortConfigLayout::For(int width, int height, int borderX, int borderY, int buttonWidth,
    int buttonHeight)
{
    const int mx = 4 * borderX;
    const int my = 4 * borderY;
    const int w = buttonWidth;
    const int h = buttonHeight;
    const int y = height - h - my;
    PortConfigLayout layout;
    layout.enable = {mx, y, w, h};
    layout.disable = {w + 3 * mx, y, w, h};
    layout.remove = {2 * w + 5 * mx, y, w, h};
    layout.addNew = {width - w - mx, y, w, h};
    // With the same numbers the list is {4, 4, 392, 259}, so it ends at 263 and leaves 2 * my (8)
    // above the buttons at 271.
    layout.list = {mx, my, width - 2 * my, height - 4 * my - h};
    return layout;
}

COrvelPortConfigCtrl::COrvelPortConfigCtrl()
    : face_(makeFace())
{
    com::makeObject<COrvelPortList>(&list_);
}

COrvelPortConfigCtrl::~COrvelPortConfigCtrl()
{
    if (list_ && site_ != nullptr) {
        list_->DetachSite();
    }
}

com::ComPtr<IOrvelPortList> COrvelPortConfigCtrl::portList() const
{
    com::ComPtr<IOrvelPortList> list;
    // With no site attached no interface is returned, so Startup, Shutdown, Initialize's list
    // steps, RefreshDisplay and UpdateButtons do nothing.
    if (list_ && site_ != nullptr) {
        list_->QueryInterface(IID_IOrvelPortList, list.ReleaseAndGetVoidAddressOf());
    }
    return list;
}

HRESULT COrvelPortConfigCtrl::Startup()
{
    if (const auto list = portList()) {
        list->Startup();
    }
    return S_OK;
}

HRESULT COrvelPortConfigCtrl::Shutdown()
{
    if (const auto list = portList()) {
        list->Shutdown();
    }
    return S_OK;
}

HRESULT COrvelPortConfigCtrl::Initialize(IUnknown* pConfigAgentUnk)
{
    // The previous agent is dropped first, so a null or failed query leaves none. Add New Port
    // then loads no configured ports and adds nothing, and Enable returns E_FAIL.
    agent_.Reset();
    if (pConfigAgentUnk != nullptr) {
        pConfigAgentUnk->QueryInterface(IID_IOrvelConfigAgent, agent_.ReleaseAndGetVoidAddressOf());
    }
    if (const auto list = portList()) {
        // The list is given the raw IUnknown and binds its own connection; the buttons then follow
        // its first selection.
        list->InitializeList(pConfigAgentUnk);
        list->ShowPropertiesOnDoubleClick(1);
        UpdateButtons();
    }
    return S_OK;
}

HRESULT COrvelPortConfigCtrl::RefreshDisplay()
{
    if (const auto list = portList()) {
        list->RefreshDisplay();
        UpdateButtons();
    }
    return S_OK;
}

HRESULT COrvelPortConfigCtrl::AttachSite(ControlSite* site)
{
    if (const HRESULT hr = site_.attach(site); FAILED(hr)) {
        return hr;
    }
    // The hosted list's item-changed notification (to its grandparent,
    // this control's child) updates the buttons; its others stop here.
    childSite_ = std::make_unique<ChildSite>(*site, [this](int code) {
        if (code == kItemChanged) {
            UpdateButtons();
        }
    });
    return list_ ? list_->AttachSite(childSite_.get()) : S_OK;
}

HRESULT COrvelPortConfigCtrl::DetachSite()
{
    // The list is detached before childSite_ is destroyed, since AttachSite gave it that pointer.
    if (list_) {
        list_->DetachSite();
    }
    site_.detach();
    childSite_.reset();
    return S_OK;
}

ui::ListViewModel* COrvelPortConfigCtrl::ListView()
{
    return list_ ? &list_->list() : nullptr;
}

HRESULT COrvelPortConfigCtrl::Act(ControlAction action, int argument)
{
    if (action != ControlAction::Click) {
        // Actions other than Click belong to the list; with no list they return E_INVALIDARG.
        return list_ ? list_->Act(action, argument) : E_INVALIDARG;
    }
    // Click's argument is a button id, and any id outside the four face buttons returns
    // E_INVALIDARG.
    if (!face_->hasControl(argument)) {
        return E_INVALIDARG;
    }
    if (!face_->control(argument).enabled) {
        return S_FALSE; // a disabled button takes no click
    }
    switch (argument) {
    case AddNewPort: return OnAddNewPort();
    case Enable: return OnEnablePort();
    case Disable: return OnDisablePort();
    default: return OnRemovePort();
    }
}

void COrvelPortConfigCtrl::UpdateButtons()
{
    const auto list = portList();
    if (!list) {
        return;
    }
    SHORT state = -1;
    const HRESULT hr = list->GetSelectedPortState(&state);
    const auto set = [this](bool enable, bool disable, bool remove) {
        face_->setEnabled(Enable, enable);
        face_->setEnabled(Disable, disable);
        face_->setEnabled(Remove, remove);
    };
    // A failed call or no selection (-1) disables all three; UpdateButtons never touches Add New
    // Port.
    if (FAILED(hr) || state == -1) {
        set(false, false, false);
        return;
    }
    switch (state) {
    case portConfigStopped:
    case portConfigPendingDisable:
    // For example, a disabled port enables Enable and Remove but not Disable, while a running or
    // waiting port enables Disable and Remove.
    case portConfigDisabled: set(true, false, true); break;
    case portConfigRunning:
    case portConfigWaitForPort: set(false, true, true); break;
    default: break; // the buttons keep their states
    }
}

HRESULT COrvelPortConfigCtrl::OnAddNewPort()
{
    if (site_ == nullptr) {
        return S_OK;
    }
    CAddNewPortDlg dialog(inventory_, deviceMapRoot_);
    // Load comes before Fill, which leaves the configured ports out of the list. With no agent
    // nothing loads and no port is left out. Fill(true) starts with the serial and diagnostic
    // filter on.
    dialog.configuredPorts().Load(agent_.Get());
    dialog.Fill(true);
    // A cancel, or no agent, returns S_OK without adding anything; an added port starts at
    // kNewPortRate (38400).
    if (site_->prompts().runModal(dialog) != IDOK || !agent_) {
        return S_OK;
    }
    com::Bstr name(dialog.portName());
    com::Bstr label(dialog.label());
    SHORT portId = 0;
    const HRESULT hr = agent_->AddPort(name.get(), label.get(), kNewPortRate, &portId);
    // Any result other than S_OK, S_FALSE included, is shown with the HRESULT as a signed decimal
    // and then returned.
    if (hr != S_OK) {
        site_->prompts().showMessage(addErrorText(dialog.portName(), hr), kErrorCaption, ui::Prompts::Icon::Error,
            false);
    }
    return hr;
}

LONG COrvelPortConfigCtrl::selectedPort(const char* caption)
{
    const auto list = portList();
    if (!list) {
        return 0;
    }
    LONG portId = 0;
    list->GetSelectedPort(&portId);
    // 0 stands for no selection, as GetSelectedPort gives 0 when no row is selected. A failing
    // call also leaves 0, so it shows the message too.
    if (portId == 0) {
        site_->prompts().showMessage(kNoSelection, caption, ui::Prompts::Icon::None, false);
    }
    return portId;
}

HRESULT COrvelPortConfigCtrl::OnEnablePort()
{
    // Enable returns E_FAIL when there is no agent or no selection, where Disable and Remove
    // return 0.
    if (!agent_) {
        return E_FAIL;
    }
    const LONG portId = selectedPort("Port Enable");
    if (portId == 0) {
        return E_FAIL;
    }
    const HRESULT hr = agent_->EnablePort(static_cast<SHORT>(portId));
    if (hr != S_OK) {
        site_->prompts().showMessage(enableErrorText(hr), kErrorCaption, ui::Prompts::Icon::Error, false);
    }
    return hr;
}

HRESULT COrvelPortConfigCtrl::OnDisablePort()
{
    const LONG portId = selectedPort("Port Disable");
    if (portId == 0) {
        return 0;
    }
    // With no agent the lock check is skipped and the confirmation is still shown; confirmAndRun
    // then acts on nothing.
    if (agent_) {
        stPhone phone{};
        const HRESULT hr = agent_->GetStPhoneByPortID(static_cast<SHORT>(portId), &phone);
        // Only a successful read with PhoneLocked exactly 1 blocks. The texts are freed before the
        // branch, so on both paths.
        const bool locked = SUCCEEDED(hr) && phone.PhoneLocked == 1;
        freeTexts(phone);
        if (locked) {
            site_->prompts().showMessage(kLockedText, kDisable.caption, ui::Prompts::Icon::Error, false);
            return 0;
        }
    }
    return confirmAndRun(portId, true);
}

HRESULT COrvelPortConfigCtrl::OnRemovePort()
{
    const LONG portId = selectedPort("Port Remove");
    if (portId == 0) {
        return 0;
    }
    return confirmAndRun(portId, false);
}

HRESULT COrvelPortConfigCtrl::confirmAndRun(LONG portId, bool disable)
{
    const Question& question = disable ? kDisable : kRemove;
    CConfirmDialog confirm(question.key, question.caption, question.message, question.yes, question.no);
    // Run skips the dialog when a Yes was remembered with the box set. Either way, UserChoice then
    // holds 0 or 1.
    confirm.Run(site_->prompts());
    if (agent_ && confirm.UserChoice == 0) {
        // The result is not reported: the list shows what the server did.
        if (disable) {
            agent_->DisablePort(static_cast<SHORT>(portId));
        } else {
            agent_->RemovePort(static_cast<SHORT>(portId));
        }
    }
    return 0;
}

} // namespace vemo::controls::ports
