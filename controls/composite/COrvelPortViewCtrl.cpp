/*
 * Shows the state of one port on a phone server as a status line, an icon and an optional Browse
 * button on its face. InitializePortCtrl binds the server, picks the port by name and, when asked,
 * subscribes to the server's events. Refresh then reads the port and its phone into data_ and
 * esn_, and UpdateDisplay turns them, through PortViewDisplay, into the face's texts and tells the
 * container. Server events are posted to the UI thread and refresh only for the shown port. The
 * Get methods answer from what the last Refresh left.
 */
#include "controls/composite/COrvelPortViewCtrl.h"

#include <cstdio>

#include "com/bstr.h"
#include "com/out_value.h"
#include "controls/ports/CSelectPortDialog.h"
#include "controls/ports/PortDialogs.h"
#include "interfaces/orvel_modules.h"

namespace vemo::controls::composite {

namespace {

// Marks that no ESN has been read; Refresh sets esn_ to this before each read.
constexpr ULONG kNoEsn = 0xFFFFFFFF;
// Texts from a phone are cut to whole characters within this many bytes.
constexpr std::size_t kTextLimit = 255;

// Reads a text member; the BSTR is freed on every path.
template <class Object> HRESULT readText(Object* object, HRESULT (Object::*member)(BSTR*), std::string& out)
{
    // A null object answers E_POINTER, and out is changed only when the read succeeds.
    if (object == nullptr) {
        return E_POINTER;
    }
    BSTR text = nullptr;
    const HRESULT hr = (object->*member)(&text);
    if (SUCCEEDED(hr)) {
        out = ui::cutText(com::bstrView(text), kTextLimit);
    }
    SysFreeString(text);
    return hr;
}

std::string iconText(int icon)
{
    // The icon is carried on the face as text, so icon 3 becomes icon:3.
    return "icon:" + std::to_string(icon);
}

} // namespace

COrvelPortViewCtrl::COrvelPortViewCtrl()
{
    // The face shows no phone and the connector icon until the first Refresh.
    face_ = std::make_unique<ui::DialogModel>("",
        std::initializer_list<ui::ControlSpec>{{StatusLine, {ui::Control::Kind::Text, kTextNoPhone}},
            {Icon, {ui::Control::Kind::Text, iconText(IconConnector)}},
            {Browse, {ui::Control::Kind::Button, "Browse..."}}});
}

COrvelPortViewCtrl::~COrvelPortViewCtrl()
{
    site_.forget();
    unadvise();
}

HRESULT COrvelPortViewCtrl::InitializePortCtrl(IUnknown* pOrvelServer, BSTR portName, LONG addBrowseButton,
    LONG autoUpdateOn)
{
    if (pOrvelServer == nullptr) {
        return E_FAIL;
    }
    // The layout (Browse at the right edge, the status line up to it) is
    // the container's view of the face.
    if (addBrowseButton != 0) {
        // Once shown, the button stays shown: a later call with 0 does not hide it.
        browseVisible_ = true;
    }
    server_.Reset();
    pOrvelServer->QueryInterface(IID_IOrvelServer, server_.ReleaseAndGetVoidAddressOf());
    serverUnknown_ = pOrvelServer;
    // A second binding ends the subscription of the first: at most one stays.
    unadvise();
    container_.Reset();
    pOrvelServer->QueryInterface(IID_IConnectionPointContainer, container_.ReleaseAndGetVoidAddressOf());
    if (!container_) {
        return E_FAIL;
    }
    SetPortByName(portName);
    // Only exactly 1 subscribes; 0, -1 or any other value leaves the control without server
    // events.
    if (autoUpdateOn != 1) {
        return S_OK;
    }
    const HRESULT found = container_->FindConnectionPoint(IID_IOrvelServerEvents, point_.ReleaseAndGetAddressOf());
    // Without the events' connection point, the container is dropped too, while the port already
    // set stays shown.
    if (FAILED(found) || !point_) {
        point_.Reset();
        container_.Reset();
        cookie_ = 0;
        return FAILED(found) ? found : E_FAIL;
    }
    // The cookie kept here is what unadvise, a second InitializePortCtrl and DetachSite use to end
    // the subscription.
    return point_->Advise(static_cast<IOrvelServerEvents*>(this), &cookie_);
}

void COrvelPortViewCtrl::unadvise()
{
    if (point_ && cookie_ != 0) {
        point_->Unadvise(cookie_); // a failure here is ignored
    }
    // The cookie is cleared even when Unadvise fails, so the next unadvise does nothing.
    cookie_ = 0;
    point_.Reset();
}

HRESULT COrvelPortViewCtrl::SetPortByName(BSTR portName)
{
    if (!server_) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelResources> resources;
    com::ComPtr<IOrvelPortConfig> config;
    if (FAILED(server_->GetIOrvelResources(resources.ReleaseAndGetAddressOf())) || !resources
        || FAILED(resources->GetIOrvelPortConfig(config.ReleaseAndGetAddressOf())) || !config) {
        return E_FAIL;
    }
    SHORT portId = 0;
    // An unknown name falls back to id 0, which FindShownPort replaces by the first configured
    // port if 0 isn't listed.
    if (FAILED(config->GetPortIdByPortName(portName, &portId))) {
        portId = 0;
    }
    return SetPortById(portId);
}

HRESULT COrvelPortViewCtrl::SetPortById(SHORT portId)
{
    portId_ = portId;
    return Refresh(filter_);
}

HRESULT COrvelPortViewCtrl::Refresh(LONG rfType)
{
    filter_ = rfType;
    // The model fields and esn_ are cleared first, so a failed read never shows the previous
    // phone's model; the port name and lock flag keep their last values.
    data_.modelNumber = 0;
    data_.modelName.clear();
    data_.versionDirectory.clear();
    esn_ = kNoEsn;
    // This returns without updating the face when no server, resources or port config can be had.
    if (!server_) {
        return E_POINTER;
    }
    com::ComPtr<IOrvelResources> resources;
    if (const HRESULT hr = server_->GetIOrvelResources(resources.ReleaseAndGetAddressOf()); FAILED(hr) || !resources) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    com::ComPtr<IOrvelPortConfig> config;
    if (const HRESULT hr = resources->GetIOrvelPortConfig(config.ReleaseAndGetAddressOf()); FAILED(hr) || !config) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // No port at all shows noPorts, and a port whose phone can't be read shows unavailablePort;
    // otherwise ReadPhone has already set the state.
    if (!FindShownPort(resources.Get(), config.Get())) {
        data_.state = noPorts;
    } else if (FAILED(ReadPhone(resources.Get()))) {
        ShowUnavailable(config.Get());
    }
    UpdateDisplay();
    // S_OK is returned even when the phone read failed; the failure shows only in the state.
    return S_OK;
}

bool COrvelPortViewCtrl::FindShownPort(IOrvelResources* resources, IOrvelPortConfig* config)
{
    com::ComPtr<IOrvelPort> listedPort;
    if (SUCCEEDED(resources->GetPortByPortId(portId_, listedPort.ReleaseAndGetAddressOf())) && listedPort) {
        return true;
    }
    // The port has gone: the first configured port takes its place.
    com::ComPtr<IEnumOrvelHandles> ids;
    SHORT count = 0;
    SHORT first = 0;
    ULONG fetched = 0;
    if (FAILED(config->GetPortIds(ids.ReleaseAndGetAddressOf(), &count)) || count == 0 || !ids
        || FAILED(ids->Next(1, &first, &fetched)) || fetched != 1) {
        return false;
    }
    // For example, if shown port 7 was removed and the ids enumerate 2 then 5, the control now
    // shows port 2, and later events are matched against 2.
    portId_ = first;
    return true;
}

HRESULT COrvelPortViewCtrl::ReadPhone(IOrvelResources* resources)
{
    com::ComPtr<IOrvelPhone> phone;
    if (FAILED(resources->GetPhoneByPortId(portId_, phone.ReleaseAndGetAddressOf())) || !phone) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelModPhoneInfo> info;
    com::ComPtr<IOrvelPhoneModule> module;
    // The phone-info module is optional here: without it, only a later ESN or model read fails.
    if (SUCCEEDED(phone->GetPhoneModule(pmPhoneInfo, 0, module.ReleaseAndGetAddressOf())) && module) {
        module->QueryInterface(IID_IOrvelModPhoneInfo, info.ReleaseAndGetVoidAddressOf());
    }
    com::ComPtr<IOrvelPort> port;
    if (HRESULT hr = phone->get_Port(port.ReleaseAndGetAddressOf()); FAILED(hr) || !port) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (HRESULT hr = readText(port.Get(), &IOrvelPort::get_PortName, data_.portName); FAILED(hr)) {
        return hr;
    }
    // This is set as soon as one name has been read; until then GetPortNameString answers null.
    portNameRead_ = true;
    LONG locked = 0;
    if (HRESULT hr = phone->get_IsPhoneLocked(&locked); FAILED(hr)) {
        return hr;
    }
    data_.locked = locked != 0;
    if (HRESULT hr = phone->get_MspStatus(&mspStatus_); FAILED(hr)) {
        return hr;
    }
    data_.mspReady = mspStatus_ == phoneStatusMspReady;
    // The MSP version directory is read only in the ready state and cleared otherwise.
    if (data_.mspReady) {
        if (HRESULT hr = readText(info.Get(), &IOrvelModPhoneInfo::get_MspVersionDirectory, data_.mspVersionDirectory);
            FAILED(hr)) {
            return hr;
        }
    } else {
        data_.mspVersionDirectory.clear();
    }
    enPhoneMode mode = modeNone;
    if (HRESULT hr = phone->get_PhoneMode(&mode); FAILED(hr)) {
        return hr;
    }
    // Each of the four download modes shows downloadPort, no mode shows noPhone, and any other
    // mode shows diagPort.
    switch (mode) {
    case modeDownload:
    case modeStreamDownload:
    case modeMspDownload:
    case modeMspStreamDownload: data_.state = downloadPort; break;
    case modeNone: data_.state = noPhone; break;
    default: data_.state = diagPort; break;
    }
    return ReadPhoneIdentity(info.Get());
}

HRESULT COrvelPortViewCtrl::ReadPhoneIdentity(IOrvelModPhoneInfo* info)
{
    // In download mode the ESN isn't read. When called from Refresh, esn_ is then still kNoEsn, so
    // the model reads are skipped.
    if (data_.state != downloadPort) {
        if (info == nullptr) {
            return E_POINTER;
        }
        if (HRESULT hr = info->get_Esn(&esn_); FAILED(hr)) {
            return hr;
        }
    }
    if (esn_ == kNoEsn) {
        return S_OK;
    }
    if (info == nullptr) {
        return E_POINTER;
    }
    if (HRESULT hr = readText(info, &IOrvelModPhoneInfo::get_MobileModelAsString, data_.modelName); FAILED(hr)) {
        return hr;
    }
    BYTE model = 0;
    if (HRESULT hr = info->get_MobileModel(&model); FAILED(hr)) {
        return hr;
    }
    data_.modelNumber = model;
    if (HRESULT hr = readText(info, &IOrvelModPhoneInfo::get_VersionDirectory, data_.versionDirectory); FAILED(hr)) {
        return hr;
    }
    char text[16];
    // The ESN is written as eight upper-case hex digits, zero-padded, so 0x1A2B gives 00001A2B;
    // the 16-byte buffer holds this with room to spare.
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(esn_));
    data_.esnText = text;
    return S_OK;
}

void COrvelPortViewCtrl::ShowUnavailable(IOrvelPortConfig* config)
{
    BSTR name = nullptr;
    // This falls back to the port's configured name; if none comes, data_.portName keeps whatever
    // it held.
    if (SUCCEEDED(config->GetPortName(portId_, &name)) && name != nullptr) {
        data_.portName = ui::cutText(com::bstrView(name), kTextLimit);
        portNameRead_ = true;
    }
    SysFreeString(name);
    data_.state = unavailablePort;
}

void COrvelPortViewCtrl::UpdateDisplay()
{
    const PortViewLine line = PortViewDisplay(data_, filter_);
    face_->setText(StatusLine, line.text);
    face_->setText(Icon, iconText(line.icon));
    // Every display update is reported to the container, including those caused by server events.
    NotifyParent(DisplayUpdated);
}

void COrvelPortViewCtrl::NotifyParent(int code)
{
    // Without a site, the notification is dropped.
    if (site_ != nullptr) {
        site_->notify(code);
    }
}

// The texts (port name, model, ESN) answer S_OK even when no string could be
// made, where com::copyText would answer E_OUTOFMEMORY.
HRESULT COrvelPortViewCtrl::GetPortNameString(BSTR* pName)
{
    // A null BSTR is given until a port name has been read.
    return com::makeOut(pName, [this] { return portNameRead_ ? com::allocBstr(data_.portName) : nullptr; });
}

HRESULT COrvelPortViewCtrl::GetPortId(SHORT* pPortId)
{
    return com::copyOut(portId_, pPortId);
}

HRESULT COrvelPortViewCtrl::GetPortState(portState* pState)
{
    return com::copyOut(data_.state, pState);
}

HRESULT COrvelPortViewCtrl::GetModelNumber(USHORT* pModel)
{
    return com::copyOut(data_.modelNumber, pModel);
}

HRESULT COrvelPortViewCtrl::GetModelString(BSTR* pModel)
{
    return com::makeOut(pModel, [this] { return com::allocBstr(data_.modelName); });
}

HRESULT COrvelPortViewCtrl::GetEsnString(BSTR* pEsn)
{
    return com::makeOut(pEsn, [this] { return com::allocBstr(data_.esnText); });
}

HRESULT COrvelPortViewCtrl::GetServerOfPort(IUnknown** ppServer)
{
    if (ppServer == nullptr) {
        return E_POINTER;
    }
    *ppServer = serverUnknown_.Get();
    if (*ppServer != nullptr) {
        (*ppServer)->AddRef();
    }
    return S_OK;
}

HRESULT COrvelPortViewCtrl::IsPhoneLocked(LONG* pLocked)
{
    return com::copyOut(data_.locked ? 1 : 0, pLocked);
}

HRESULT COrvelPortViewCtrl::EnableButton(LONG bEnable)
{
    // Only the enabled flag changes; Act checks it before opening the dialog.
    face_->setEnabled(Browse, bEnable != 0);
    return S_OK;
}

HRESULT COrvelPortViewCtrl::ServerEvent(enServerEvent event, SHORT portId, SHORT)
{
    // Handled after the server's call returns, on the UI thread.
    site_.post([event, portId](COrvelPortViewCtrl& control) { control.handleEvent(event, portId); });
    return S_OK;
}

void COrvelPortViewCtrl::handleEvent(enServerEvent event, SHORT portId)
{
    // Events for other ports are ignored, so after a fallback in FindShownPort only the new port's
    // events count.
    if (portId != portId_) {
        return;
    }
    switch (event) {
    case serverEventUpdatePhoneStatus:
    case serverEventUpdatePortStatus:
    case serverEventUpdateListPortConfigs:
        Refresh(filter_);
        // These three also tell the container of the refresh, on top of the DisplayUpdated that
        // Refresh already sent; lock and MSP changes send only that one.
        NotifyParent(EventRefresh);
        break;
    case serverEventPhoneLockStatus:
    case serverEventUpdateMspStatus: Refresh(filter_); break;
    default: break;
    }
}

HRESULT COrvelPortViewCtrl::OnBrowse()
{
    // With no site or no bound server, nothing opens and S_OK is still returned.
    if (site_ == nullptr || !serverUnknown_) {
        return S_OK;
    }
    ports::CSelectPortDialog dialog(serverUnknown_.Get(), *site_.get());
    if (dialog.DoModal() == 1 /* IDOK */) {
        // A cancelled dialog leaves the port as it was and sends no notification.
        SetPortById(static_cast<SHORT>(dialog.portId()));
        NotifyParent(PortBrowsed);
    }
    return S_OK;
}

HRESULT COrvelPortViewCtrl::AttachSite(ControlSite* site)
{
    return site_.attach(site);
}

HRESULT COrvelPortViewCtrl::DetachSite()
{
    // The window goes: the subscription, which holds the control, ends.
    unadvise();
    site_.detach();
    return S_OK;
}

HRESULT COrvelPortViewCtrl::Act(ControlAction action, int argument)
{
    if (action != ControlAction::Click || argument != Browse) {
        return E_INVALIDARG;
    }
    // A hidden or disabled button answers S_FALSE rather than an error, while anything but a Click
    // on Browse is E_INVALIDARG.
    if (!browseVisible_ || !face_->control(Browse).enabled) {
        return S_FALSE;
    }
    return OnBrowse();
}

} // namespace vemo::controls::composite
