/*
 * Implements the service-programming agent's COM contract, its binding to one phone, and its event
 * firing. Start and Stop take and drop the server resources. ConnectAgentToPhone binds to the
 * phone on a port, connects as a client, creates the phone model from the phone's model, revision
 * and feature mask, and reads the MEID. DisconnectAgentFromPhone first waits for a run and its
 * last replies, then unlocks, disconnects and unsubscribes, in that order. Shared fields are read
 * and written under stateLock_, while every COM call out is made on references copied out of it
 * first.
 */
#include "agents/serviceprog/COrvelServiceProgAgent.h"

#include <cstring>

#include "com/bstr.h"
#include "com/safearray.h"
#include "interfaces/orvel_modules.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"

namespace vemo::agents::serviceprog {

namespace {

// DisconnectAgentFromPhone's waits: for a run, then for the replies still
// on their way (9 waits at most).
constexpr DWORD kRunWaitMs = 15000;
// Both waits go through platform::scaled, so these figures are milliseconds before scaling.
constexpr DWORD kReplyDrainWaitMs = 1000;
constexpr int kReplyDrainWaits = 9;

} // namespace

// Registering clientSinks_ lets clients advise IOrvelServiceProgEvents on the agent.
COrvelServiceProgAgent::COrvelServiceProgAgent()
    : CComponentBase({&CLSID_OrvelServiceProgAgent, accAgent})
{
    addConnectionPoint(clientSinks_);
}

COrvelServiceProgAgent::~COrvelServiceProgAgent()
{
    // The code goes with the agent.
    std::lock_guard guard(stateLock_);
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores before the string's storage is freed.
    volatile char* text = spc_.data();
    for (std::size_t i = 0; i < spc_.size(); ++i) {
        text[i] = 0;
    }
}

// ------------------------------------------------------------ contract

HRESULT COrvelServiceProgAgent::Start()
{
    // The resources are fetched before the lock is taken, so the server call is not made under
    // stateLock_. Success is judged by whether resources_ ended up non-null, not by the call's
    // HRESULT.
    com::ComPtr<IOrvelResources> theResources;
    serverResources(theResources);
    std::lock_guard guard(stateLock_);
    resources_ = std::move(theResources);
    return resources_ ? S_OK : E_FAIL;
}

HRESULT COrvelServiceProgAgent::Stop()
{
    // `released` is declared before the guard, so it is destroyed after the guard unlocks, and the
    // reference is released outside the lock.
    com::ComPtr<IOrvelResources> released;
    std::lock_guard guard(stateLock_);
    released = std::move(resources_);
    return S_OK;
}

HRESULT COrvelServiceProgAgent::ShowClientAsTopmostWindow(SHORT)
{
    return E_NOTIMPL;
}

HRESULT COrvelServiceProgAgent::ShutdownClient(SHORT)
{
    return E_NOTIMPL;
}

HRESULT COrvelServiceProgAgent::Test2()
{
    return S_OK;
}

HRESULT COrvelServiceProgAgent::ServerEvent(enServerEvent, SHORT, SHORT)
{
    return S_OK;
}

HRESULT COrvelServiceProgAgent::TextMessage(BSTR)
{
    return E_NOTIMPL;
}

COrvelServiceProgAgent::Bound COrvelServiceProgAgent::bound()
{
    std::lock_guard guard(stateLock_);
    return {phone_, model_};
}

com::ComPtr<IOrvelResources> COrvelServiceProgAgent::resources()
{
    std::lock_guard guard(stateLock_);
    return resources_;
}

// ------------------------------------------------------------ binding

HRESULT COrvelServiceProgAgent::subscribeServerEvents()
{
    DWORD cookie = 0;
    const HRESULT hr = adviseServerEvents(identity(), cookie);
    // The cookie is stored only on success, so a zero cookie later means there is nothing to
    // unadvise.
    if (SUCCEEDED(hr)) {
        std::lock_guard guard(stateLock_);
        serverEventsCookie_ = cookie;
    }
    return hr;
}

HRESULT COrvelServiceProgAgent::unsubscribeServerEvents()
{
    // Without a server there is nothing to unadvise; the stored cookie is left as it is.
    if (!server()) {
        return S_OK;
    }
    DWORD cookie = 0;
    {
        std::lock_guard guard(stateLock_);
        cookie = serverEventsCookie_;
    }
    if (cookie != 0) {
        // On a failed unadvise the cookie is kept, so a later call can try again.
        if (const HRESULT hr = unadviseServerEvents(cookie); FAILED(hr)) {
            return hr;
        }
    }
    std::lock_guard guard(stateLock_);
    serverEventsCookie_ = 0;
    return S_OK;
}

HRESULT COrvelServiceProgAgent::bindPhone(SHORT portId, ULONG esn, CHAR modelId, LONG needRf)
{
    com::ComPtr<IOrvelResources> theResources;
    HRESULT hr = serverResources(theResources);
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelPhone> found;
    if (FAILED(hr = theResources->GetPhoneByPortId(portId, found.GetAddressOf()))) {
        return hr;
    }
    if (!found) {
        return E_POINTER;
    }
    enPhoneMode mode = modeNone;
    if (FAILED(hr = found->get_PhoneMode(&mode))) {
        return hr;
    }
    // A phone in either download mode is refused before the agent registers anything with it.
    if (mode == modeDownload || mode == modeStreamDownload) {
        return ORVEL_E_PHONE_IN_DOWNLOAD_MODE;
    }
    com::ComPtr<IOrvelPhone> phone;
    if (FAILED(found.As(&phone)) || !phone) {
        return E_FAIL;
    }
    {
        // phone_ is set before subscribing and connecting, so ConnectAgentToPhone's failure path
        // can find it and unbind.
        std::lock_guard guard(stateLock_);
        phone_ = phone;
    }
    if (FAILED(hr = subscribeServerEvents())) {
        return hr;
    }
    com::ComPtr<IOrvelConnection> connection;
    if (FAILED(phone.As(&connection)) || !connection) {
        return E_FAIL;
    }
    LONG cookie = 0;
    if (FAILED(hr = connection->Connect(identity(), &cookie))) {
        return hr;
    }
    {
        std::lock_guard guard(stateLock_);
        // The connection cookie is kept for the Disconnect call in the failure path and in
        // DisconnectAgentFromPhone.
        connectionCookie_ = cookie;
        phonePortId_ = portId;
        phoneEsn_ = esn;
    }
    com::ComPtr<IOrvelModPhoneInfo> info;
    if (FAILED(phoneModule(phone.Get(), pmPhoneInfo, info))) {
        return E_NOINTERFACE;
    }
    BYTE model = static_cast<BYTE>(modelId);
    // A model id of 0 means the phone is asked for its model.
    if (model == 0 && FAILED(hr = info->get_MobileModel(&model))) {
        return hr;
    }
    USHORT revision = 0;
    if (FAILED(hr = info->get_MobileFirmwareRevision(&revision))) {
        return hr;
    }
    com::Bstr version;
    if (FAILED(hr = info->get_VersionDirectory(version.put()))) {
        return hr;
    }
    // The phone writes up to 54 bytes at the start of the buffer; its status
    // is not examined (a phone without the feature query leaves zeros).
    std::array<std::uint8_t, kFeatureBufferSize> features{};
    {
        std::lock_guard guard(stateLock_);
        buildVersion_ = std::string(com::bstrView(version.get()));
        // The buffer starts as a copy of featureBuffer_, so bytes beyond the first
        // kFeatureMaskSize keep their stored values.
        features = featureBuffer_;
    }
    SHORT status = 0;
    phone->get_FeatureMask(kFeatureMaskSize, features.data(), &status);
    SAFEARRAY* array = SafeArrayCreateVector(VT_I1, 0, kFeatureBufferSize);
    if (array == nullptr) {
        return E_OUTOFMEMORY;
    }
    void* raw = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &raw))) {
        std::memcpy(raw, features.data(), features.size());
        SafeArrayUnaccessData(array);
    }
    // The array is destroyed after CreatePhoneModel whatever it returns, and that call's result is
    // bindPhone's result.
    hr = CreatePhoneModel(static_cast<CHAR>(model), static_cast<SHORT>(revision), array, needRf);
    SafeArrayDestroy(array);
    return hr;
}

void COrvelServiceProgAgent::readMeid()
{
    const auto phone = bound().phone;
    com::ComPtr<IOrvelModServiceProgramming> programming;
    if (!phone || FAILED(phoneModule(phone.Get(), pmServiceProgramming, programming))) {
        return;
    }
    std::array<BYTE, 128> data{};
    SHORT status = -1;
    // A failed call or a non-zero status leaves meid_ and meidValid_ as they were.
    if (FAILED(programming->GetNVItem(kMeidItem, 0, data.data(), &status)) || status != 0) {
        return;
    }
    std::lock_guard guard(stateLock_);
    // The MEID is the two 32-bit values at bytes 0-3 and 4-7 of the reply.
    meid_ = {protocol::loadU32(data.data()), protocol::loadU32(data.data() + 4)};
    meidValid_ = 1;
}

HRESULT COrvelServiceProgAgent::ConnectAgentToPhone(SHORT lPortID, ULONG dwESN, CHAR modelId, LONG bNeedRfIntf)
{
    // A reconnected agent hands its replies to the model again.
    stopping_ = false;
    HRESULT hr = E_FAIL;
    // Any exception becomes E_FAIL, so none leaves the COM method.
    try {
        hr = bindPhone(lPortID, dwESN, modelId, bNeedRfIntf);
    } catch (...) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        // The sink leaves the phone before its cookie is forgotten, so the
        // phone neither keeps the agent nor delivers to it any longer.
        com::ComPtr<IOrvelPhone> phone;
        LONG cookie = 0;
        {
            std::lock_guard guard(stateLock_);
            // phone_ is moved out under the lock, so afterwards the agent holds no phone.
            phone = std::move(phone_);
            cookie = std::exchange(connectionCookie_, 0);
        }
        com::ComPtr<IOrvelConnection> connection;
        if (cookie != 0 && phone && SUCCEEDED(phone.As(&connection))) {
            connection->Disconnect(identity(), cookie);
        }
    }
    // Runs after a failure too; phone_ is empty by then, so readMeid returns at once.
    readMeid();
    // Cleared after every attempt, so the next DisconnectAgentFromPhone performs the full
    // teardown.
    disconnected_ = false;
    return hr;
}

HRESULT COrvelServiceProgAgent::DisconnectAgentFromPhone(LONG bDistroySPModel)
{
    HRESULT hr = S_OK;
    if (!disconnected_) {
        // Read before stopping_ is set. completionEvent_ is manual-reset and starts set, so an
        // event that is not set means a run is in progress.
        const bool runActive = !completionEvent_.isSet();
        stopping_ = true;
        // The wait's result is not checked; teardown goes on after the timeout.
        completionEvent_.wait(platform::scaled(platform::Milliseconds(kRunWaitMs)));
        if (runActive) {
            // replySeen_ is auto-reset, so each successful wait consumes one signal. The loop ends
            // at the first second without a reply, or after 9 waits; with replies arriving all
            // along, that is about 9 s plus scaling.
            for (int i = 0; i < kReplyDrainWaits; ++i) {
                if (!replySeen_.wait(platform::scaled(platform::Milliseconds(kReplyDrainWaitMs)))) {
                    break;
                }
            }
        }
        com::ComPtr<IOrvelPhone> phone;
        LONG cookie = 0;
        {
            std::lock_guard guard(stateLock_);
            // The port id and ESN are cleared before any call to the phone.
            phoneEsn_ = 0;
            phonePortId_ = -1;
            phone = phone_;
            cookie = connectionCookie_;
        }
        if (phone) {
            // The phone is unlocked only if put_ExclusivePhoneAccess locked it. A failed unlock
            // skips the disconnect and the unsubscribe, leaving the cookie and phone_ in place.
            if (exclusive_) {
                hr = phone->UnlockPhone();
            }
            if (SUCCEEDED(hr) && cookie != 0) {
                com::ComPtr<IOrvelConnection> connection;
                hr = SUCCEEDED(phone.As(&connection)) && connection ? connection->Disconnect(identity(), cookie)
                                                                    : E_FAIL;
            }
            if (SUCCEEDED(hr)) {
                std::lock_guard guard(stateLock_);
                connectionCookie_ = 0;
            }
        }
        if (SUCCEEDED(hr)) {
            hr = unsubscribeServerEvents();
        }
        if (SUCCEEDED(hr)) {
            std::lock_guard guard(stateLock_);
            phone = std::move(phone_);
        }
        // Set even when a step failed, so a repeated call skips the teardown and returns S_OK.
        disconnected_ = true;
    }
    if (bDistroySPModel != 0) {
        // The model is released whether or not the teardown ran. It is declared before the guard,
        // so the release happens after the unlock.
        com::ComPtr<IOrvelModel> model;
        std::lock_guard guard(stateLock_);
        model = std::move(model_);
    }
    return hr;
}

HRESULT COrvelServiceProgAgent::put_ExclusivePhoneAccess(SHORT newVal)
{
    const auto phone = bound().phone;
    if (!phone) {
        return E_POINTER;
    }
    const HRESULT hr = newVal != 0 ? phone->LockPhone(lockModeFail) : phone->UnlockPhone();
    if (SUCCEEDED(hr)) {
        // exclusive_ changes only when the lock or unlock succeeded, so it follows the phone's
        // actual state as this agent set it.
        exclusive_ = newVal != 0;
        return S_OK;
    }
    return hr;
}

// ------------------------------------------------------------ events

void COrvelServiceProgAgent::fireThreadHResult(LONG threadType, LONG result)
{
    // Each sink receives the event through clientSinks_, with the arguments passed as given.
    clientSinks_.forEachSink([&](IOrvelServiceProgEvents* sink) { sink->ThreadHResult(threadType, result); });
}

void COrvelServiceProgAgent::fireNvStatus(CHAR state, CHAR command, SHORT item, SHORT status, LONG firstData)
{
    clientSinks_.forEachSink(
        [&](IOrvelServiceProgEvents* sink) { sink->NVStatus(state, command, item, status, firstData); });
}

// ------------------------------------------------------------ properties

HRESULT COrvelServiceProgAgent::get_modelId(CHAR* pVal)
{
    // The stored BYTE model id is handed out as the interface's CHAR.
    return stateValue(pVal, [&] { return static_cast<CHAR>(modelId_); });
}

HRESULT COrvelServiceProgAgent::get_swVersion(SHORT* pVal)
{
    return stateValue(pVal, [&] { return swVersion_; });
}

} // namespace vemo::agents::serviceprog
