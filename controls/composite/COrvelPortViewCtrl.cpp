#include "controls/composite/COrvelPortViewCtrl.h"

#include <cstdio>

#include "com/bstr.h"
#include "controls/composite/dispatch_args.h"
#include "controls/ports/CSelectPortDialog.h"
#include "controls/ports/PortDialogs.h"
#include "controls/server/dispatch_table.h"
#include "interfaces/orvel_modules.h"

namespace vemo::controls::composite {

namespace {

constexpr DispatchName kMembers[] = {{"SetPortByName", 1}, {"GetPortNameString", 2}, {"GetPortId", 3},
    {"GetPortState", 4}, {"GetModelNumber", 5}, {"GetModelString", 6}, {"InitializePortCtrl", 7},
    {"SetPortById", 8}, {"GetServerOfPort", 9}, {"GetEsnString", 10}, {"Refresh", 11}, {"IsPhoneLocked", 13},
    {"EnableButton", 14}};

constexpr ULONG kNoEsn = 0xFFFFFFFF;
// Texts from a phone are cut to whole characters within this many bytes.
constexpr std::size_t kTextLimit = 255;

HRESULT copyText(const std::string& text, BSTR* out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = com::allocBstr(text);
    return S_OK;
}

// Reads a text member; the BSTR is freed on every path.
template <class Object> HRESULT readText(Object* object, HRESULT (Object::*member)(BSTR*), std::string& out)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    BSTR text = nullptr;
    const HRESULT hr = (object->*member)(&text);
    if (SUCCEEDED(hr)) {
        out = ports::cutText(std::string(com::bstrView(text)), kTextLimit);
    }
    SysFreeString(text);
    return hr;
}

std::string iconText(int icon)
{
    return "icon:" + std::to_string(icon);
}

} // namespace

COrvelPortViewCtrl::COrvelPortViewCtrl()
    : self_(std::make_shared<COrvelPortViewCtrl*>(this))
{
    face_ = std::make_unique<ui::DialogModel>("",
        std::initializer_list<ui::ControlSpec>{{StatusLine, {ui::Control::Kind::Text, kTextNoPhone}},
            {Icon, {ui::Control::Kind::Text, iconText(IconConnector)}},
            {Browse, {ui::Control::Kind::Button, "Browse..."}}});
}

COrvelPortViewCtrl::~COrvelPortViewCtrl()
{
    *self_ = nullptr;
    unadvise();
}

HRESULT COrvelPortViewCtrl::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT COrvelPortViewCtrl::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info != nullptr) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT COrvelPortViewCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return dispatchIdsOfNames(kMembers, names, count, ids);
}

HRESULT COrvelPortViewCtrl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
    EXCEPINFO*, UINT* argumentError)
{
    if ((flags & DISPATCH_METHOD) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    const UINT count = params == nullptr ? 0 : params->cArgs;
    auto expect = [&](UINT wanted) { return count == wanted; };
    auto argumentFailed = [&](HRESULT hr, UINT index) {
        if (argumentError != nullptr) {
            *argumentError = index;
        }
        return hr;
    };
    switch (id) {
    case 1:
    case 8:
    case 11:
    case 14: {
        if (!expect(1)) {
            return DISP_E_BADPARAMCOUNT;
        }
        if (id == 1) {
            BSTR name = nullptr;
            const HRESULT hr = textArgument(params, 0, &name);
            return FAILED(hr) ? argumentFailed(hr, 0) : SetPortByName(name);
        }
        LONG value = 0;
        if (const HRESULT hr = longArgument(params, 0, &value); FAILED(hr)) {
            return argumentFailed(hr, 0);
        }
        return id == 8 ? SetPortById(static_cast<SHORT>(value)) : (id == 11 ? Refresh(value) : EnableButton(value));
    }
    case 7: {
        if (!expect(4)) {
            return DISP_E_BADPARAMCOUNT;
        }
        IUnknown* server = nullptr;
        BSTR name = nullptr;
        LONG browse = 0, update = 0;
        if (const HRESULT hr = dispatchUnknownArgument(params, 0, &server); FAILED(hr)) {
            return argumentFailed(hr, 0);
        }
        if (const HRESULT hr = textArgument(params, 1, &name); FAILED(hr)) {
            return argumentFailed(hr, 1);
        }
        if (const HRESULT hr = longArgument(params, 2, &browse); FAILED(hr)) {
            return argumentFailed(hr, 2);
        }
        if (const HRESULT hr = longArgument(params, 3, &update); FAILED(hr)) {
            return argumentFailed(hr, 3);
        }
        return InitializePortCtrl(server, name, browse, update);
    }
    case 2:
    case 6:
    case 10: {
        if (!expect(0)) {
            return DISP_E_BADPARAMCOUNT;
        }
        BSTR text = nullptr;
        const HRESULT hr = id == 2 ? GetPortNameString(&text) : (id == 6 ? GetModelString(&text) : GetEsnString(&text));
        textResult(result, text);
        return hr;
    }
    case 3:
    case 4:
    case 5:
    case 13: {
        if (!expect(0)) {
            return DISP_E_BADPARAMCOUNT;
        }
        LONG value = 0;
        HRESULT hr = S_OK;
        if (id == 3) {
            SHORT port = 0;
            hr = GetPortId(&port);
            value = port;
        } else if (id == 4) {
            portState state = noPorts;
            hr = GetPortState(&state);
            value = state;
        } else if (id == 5) {
            USHORT model = 0;
            hr = GetModelNumber(&model);
            value = model;
        } else {
            hr = IsPhoneLocked(&value);
        }
        longResult(result, value);
        return hr;
    }
    case 9: {
        if (!expect(0)) {
            return DISP_E_BADPARAMCOUNT;
        }
        IUnknown* server = nullptr;
        const HRESULT hr = GetServerOfPort(&server);
        if (result != nullptr) {
            VariantInit(result);
            result->vt = VT_UNKNOWN;
            result->punkVal = server;
        } else if (server != nullptr) {
            server->Release();
        }
        return hr;
    }
    default: return DISP_E_MEMBERNOTFOUND;
    }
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
    if (autoUpdateOn != 1) {
        return S_OK;
    }
    const HRESULT found = container_->FindConnectionPoint(IID_IOrvelServerEvents, point_.ReleaseAndGetAddressOf());
    if (FAILED(found) || !point_) {
        point_.Reset();
        container_.Reset();
        cookie_ = 0;
        return FAILED(found) ? found : E_FAIL;
    }
    return point_->Advise(static_cast<IOrvelServerEvents*>(this), &cookie_);
}

void COrvelPortViewCtrl::unadvise()
{
    if (point_ && cookie_ != 0) {
        point_->Unadvise(cookie_); // a failure here is ignored
    }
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
    data_.modelNumber = 0;
    data_.modelName.clear();
    data_.versionDirectory.clear();
    esn_ = kNoEsn;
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
    com::ComPtr<IOrvelPort> listedPort;
    if (FAILED(resources->GetPortByPortId(portId_, listedPort.ReleaseAndGetAddressOf())) || !listedPort) {
        // The port has gone: the first configured port takes its place.
        com::ComPtr<IEnumOrvelHandles> ids;
        SHORT count = 0;
        SHORT first = 0;
        ULONG fetched = 0;
        if (FAILED(config->GetPortIds(ids.ReleaseAndGetAddressOf(), &count)) || count == 0 || !ids
            || FAILED(ids->Next(1, &first, &fetched)) || fetched != 1) {
            data_.state = noPorts;
            UpdateDisplay();
            return S_OK;
        }
        portId_ = first;
    }
    const HRESULT read = [&]() -> HRESULT {
        com::ComPtr<IOrvelPhone> phone;
        if (FAILED(resources->GetPhoneByPortId(portId_, phone.ReleaseAndGetAddressOf())) || !phone) {
            return E_FAIL;
        }
        com::ComPtr<IOrvelModPhoneInfo> info;
        com::ComPtr<IOrvelPhoneModule> module;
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
        if (data_.mspReady) {
            if (HRESULT hr = readText(info.Get(), &IOrvelModPhoneInfo::get_MspVersionDirectory,
                    data_.mspVersionDirectory);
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
        switch (mode) {
        case modeDownload:
        case modeStreamDownload:
        case modeMspDownload:
        case modeMspStreamDownload: data_.state = downloadPort; break;
        case modeNone: data_.state = noPhone; break;
        default: data_.state = diagPort; break;
        }
        if (data_.state != downloadPort) {
            if (!info) {
                return E_POINTER;
            }
            if (HRESULT hr = info->get_Esn(&esn_); FAILED(hr)) {
                return hr;
            }
        }
        if (esn_ != kNoEsn) {
            if (!info) {
                return E_POINTER;
            }
            if (HRESULT hr = readText(info.Get(), &IOrvelModPhoneInfo::get_MobileModelAsString, data_.modelName);
                FAILED(hr)) {
                return hr;
            }
            BYTE model = 0;
            if (HRESULT hr = info->get_MobileModel(&model); FAILED(hr)) {
                return hr;
            }
            data_.modelNumber = model;
            if (HRESULT hr = readText(info.Get(), &IOrvelModPhoneInfo::get_VersionDirectory, data_.versionDirectory);
                FAILED(hr)) {
                return hr;
            }
            char text[16];
            std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(esn_));
            data_.esnText = text;
        }
        return S_OK;
    }();
    if (FAILED(read)) {
        BSTR name = nullptr;
        if (SUCCEEDED(config->GetPortName(portId_, &name)) && name != nullptr) {
            data_.portName = ports::cutText(std::string(com::bstrView(name)), kTextLimit);
            portNameRead_ = true;
        }
        SysFreeString(name);
        data_.state = unavailablePort;
    }
    UpdateDisplay();
    return S_OK;
}

void COrvelPortViewCtrl::UpdateDisplay()
{
    const PortViewLine line = PortViewDisplay(data_, filter_);
    face_->setText(StatusLine, line.text);
    face_->setText(Icon, iconText(line.icon));
    NotifyParent(DisplayUpdated);
}

void COrvelPortViewCtrl::NotifyParent(int code)
{
    if (site_ != nullptr) {
        site_->notify(code);
    }
}

HRESULT COrvelPortViewCtrl::GetPortNameString(BSTR* pName)
{
    if (pName == nullptr) {
        return E_POINTER;
    }
    *pName = portNameRead_ ? com::allocBstr(data_.portName) : nullptr;
    return S_OK;
}

HRESULT COrvelPortViewCtrl::GetPortId(SHORT* pPortId)
{
    if (pPortId == nullptr) {
        return E_POINTER;
    }
    *pPortId = portId_;
    return S_OK;
}

HRESULT COrvelPortViewCtrl::GetPortState(portState* pState)
{
    if (pState == nullptr) {
        return E_POINTER;
    }
    *pState = data_.state;
    return S_OK;
}

HRESULT COrvelPortViewCtrl::GetModelNumber(USHORT* pModel)
{
    if (pModel == nullptr) {
        return E_POINTER;
    }
    *pModel = data_.modelNumber;
    return S_OK;
}

HRESULT COrvelPortViewCtrl::GetModelString(BSTR* pModel)
{
    return copyText(data_.modelName, pModel);
}

HRESULT COrvelPortViewCtrl::GetEsnString(BSTR* pEsn)
{
    return copyText(data_.esnText, pEsn);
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
    if (pLocked == nullptr) {
        return E_POINTER;
    }
    *pLocked = data_.locked ? 1 : 0;
    return S_OK;
}

HRESULT COrvelPortViewCtrl::EnableButton(LONG bEnable)
{
    face_->setEnabled(Browse, bEnable != 0);
    return S_OK;
}

HRESULT COrvelPortViewCtrl::ServerEvent(enServerEvent event, SHORT portId, SHORT)
{
    // Handled after the server's call returns, on the UI thread.
    ui::UiLoop* loop = loop_.load(std::memory_order_acquire);
    if (loop != nullptr) {
        loop->post([weak = std::weak_ptr<COrvelPortViewCtrl*>(self_), event, portId] {
            if (const auto self = weak.lock(); self && *self != nullptr) {
                (*self)->handleEvent(event, portId);
            }
        });
    }
    return S_OK;
}

void COrvelPortViewCtrl::handleEvent(enServerEvent event, SHORT portId)
{
    if (portId != portId_) {
        return;
    }
    switch (event) {
    case serverEventUpdatePhoneStatus:
    case serverEventUpdatePortStatus:
    case serverEventUpdateListPortConfigs:
        Refresh(filter_);
        NotifyParent(EventRefresh);
        break;
    case serverEventPhoneLockStatus:
    case serverEventUpdateMspStatus: Refresh(filter_); break;
    default: break;
    }
}

HRESULT COrvelPortViewCtrl::OnBrowse()
{
    if (site_ == nullptr || !serverUnknown_) {
        return S_OK;
    }
    ports::CSelectPortDialog dialog(serverUnknown_.Get(), *site_);
    if (dialog.DoModal() == 1 /* IDOK */) {
        SetPortById(static_cast<SHORT>(dialog.portId()));
        NotifyParent(PortBrowsed);
    }
    return S_OK;
}

HRESULT COrvelPortViewCtrl::AttachSite(ControlSite* site)
{
    if (site == nullptr) {
        return E_POINTER;
    }
    site_ = site;
    loop_.store(&site->uiLoop(), std::memory_order_release);
    return S_OK;
}

HRESULT COrvelPortViewCtrl::DetachSite()
{
    // The window goes: the subscription, which holds the control, ends.
    unadvise();
    loop_.store(nullptr, std::memory_order_release);
    site_ = nullptr;
    return S_OK;
}

HRESULT COrvelPortViewCtrl::Act(ControlAction action, int argument)
{
    if (action != ControlAction::Click || argument != Browse) {
        return E_INVALIDARG;
    }
    if (!browseVisible_ || !face_->control(Browse).enabled) {
        return S_FALSE;
    }
    return OnBrowse();
}

} // namespace vemo::controls::composite
