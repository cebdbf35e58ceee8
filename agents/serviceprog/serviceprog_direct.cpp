// The requests answered in the caller's call: the model's stream, roaming
// list, dialing plan and carrier requests, the features, the dynamic
// features and their items, the MEID and the read-only properties about
// the model, the phone and its port. Each works on the references it takes
// under the state lock, so a disconnect on another thread cannot free the
// phone or the model under it.
#include <cstring>
#include <type_traits>

#include "agents/serviceprog/COrvelServiceProgAgent.h"
#include "agents/serviceprog/serviceprog_operations.h"
#include "com/bstr.h"
#include "com/safearray.h"
#include "interfaces/orvel_efs.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_phone.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::agents::serviceprog {

namespace {

// get_Feature answers only ids 0 through 431, which are bytes 0 through 53 of the feature buffer;
// any other id reads as 0 and still returns S_OK.
constexpr LONG kLastFeatureId = 431; // bit 7 of feature byte 53
// get_PhoneHasFeatureQuery answers 1 only when get_FeatureMask succeeds and reports this status.
constexpr SHORT kFeatureQueryReply = 81;

// PutDynFeature and GetDynFeature refuse any other element count, and dynFeatureRecord reads in[0]
// through in[17].
constexpr LONG kDynFeatureBlockSize = 18;
// The NV item number placed in the write request that dynFeatureRecord builds.
constexpr USHORT kDynFeatureItem = 933;
// Codes that writeDynFeatureItem leaves in pResult, one for each step in the order the steps run:
// going offline, sending the SPC, writing the item, resetting.
constexpr ULONG kDynOfflineFailed = 0x10001;
constexpr ULONG kDynSpcFailed = 0x10002;
constexpr ULONG kDynWriteFailed = 0x10003;
constexpr ULONG kDynResetFailed = 0x10004;
// How long SendSync waits for the phone's answer to the NV write.
constexpr DWORD kNvWriteTimeoutMs = 2000;

// The dynamic-feature list room and the largest write the phone takes (its
// size travels as a signed 16-bit count).
constexpr LONG kDynItemListSize = 2048;
// 0x7FFF is 32767, the largest positive SHORT, so DFItemWrite passes a count no larger than this.
constexpr LONG kDynItemWriteMax = 0x7FFF;

// The element count of a one-dimensional byte array with lower bound 0;
// E_FAIL for any other shape, a failing bound query's HRESULT.
HRESULT byteVectorSize(SAFEARRAY* array, LONG& count)
{
    // The shape is checked before the bounds are read, so a two-dimensional array or one with
    // wider elements is refused at once.
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) {
        return E_FAIL;
    }
    LONG lower = 0;
    LONG upper = 0;
    // The upper bound is queried only when the lower bound query succeeded, and the first
    // failure's HRESULT is the one returned.
    HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
    if (SUCCEEDED(hr)) {
        hr = SafeArrayGetUBound(array, 1, &upper);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Callers index the data from element 0, so a vector based elsewhere is refused rather than
    // shifted.
    if (lower != 0) {
        return E_FAIL;
    }
    // Bounds 0 to 17 give 18 elements; an empty vector with upper bound -1 gives 0.
    count = upper + 1;
    return S_OK;
}

// The dynamic-feature block: exactly 18 one-byte elements from 0.
HRESULT checkDynFeatureBlock(SAFEARRAY* array)
{
    LONG count = 0;
    const HRESULT hr = byteVectorSize(array, count);
    return FAILED(hr) ? hr : count == kDynFeatureBlockSize ? S_OK : E_FAIL;
}

// Hands a new array to the caller through an [in, out] parameter: what the
// caller passed in is the callee's to free.
void handOut(SAFEARRAY** slot, SAFEARRAY* array)
{
    // The slot itself must be non-null; every caller checks the out pointer first.
    if (*slot != nullptr) {
        SafeArrayDestroy(*slot);
    }
    *slot = array;
}

// One value read through `getter` (after `args`) and handed to the caller
// as the caller's type; the caller's value stays as it was when the read
// fails.
template <class Value, class Out, class Source, class Getter, class... Args>
HRESULT readAs(Source* source, Getter getter, Out* out, Args... args)
{
    Value value{};
    // Any `args` go before the out pointer, e.g. get_status(portId, &value).
    const HRESULT hr = (source->*getter)(args..., &value);
    if (SUCCEEDED(hr)) {
        *out = static_cast<Out>(value);
    }
    return hr;
}

// How many events the model fires for a load or save of `operType`, read
// through `getter`; E_POINTER without somewhere to put it or without a
// model. The RF counts clear the output first, so a client that overlooks
// the failure reads no events rather than what it held before.
template <class Getter>
HRESULT modelEventCount(IOrvelModel* model, Getter getter, LONG operType, SHORT* pVal, bool clearFirst)
{
    // A null pVal is refused before anything is cleared or read.
    if (pVal == nullptr) {
        return E_POINTER;
    }
    // The clearing happens before the model check, so an RF count reads 0 even when no model is
    // bound.
    if (clearFirst) {
        *pVal = 0;
    }
    return model != nullptr ? (model->*getter)(operType, pVal) : E_POINTER;
}

// The NV item 933 write request built from the 18 bytes of the block.
protocol::nv::Packet dynFeatureRecord(const std::array<std::uint8_t, 18>& in)
{
    // Any nonzero input byte counts as a set bit.
    const auto bit = [&](std::size_t at) { return in[at] != 0 ? 1u : 0u; };
    std::array<BYTE, 4> data{};
    data[0] = in[0];
    unsigned byte4 = 0;
    // in[1] lands in bit 7 and in[8] in bit 0; e.g. in[1]=1 and in[8]=5 with the rest 0 give 0x81.
    for (std::size_t i = 1; i <= 8; ++i) {
        byte4 |= bit(i) << (8 - i);
    }
    data[1] = static_cast<BYTE>(byte4);
    // 255 reads as 0, and any other value keeps only its low four bits, e.g. 0x1A becomes 0xA.
    const unsigned field10 = in[10] == 255 ? 0 : in[10] & 0x0Fu;
    const unsigned field12 = in[12] == 255 ? 0 : in[12] & 0x0Fu;
    // Bit 7 holds in[9], bits 6 to 3 hold field10, bit 2 holds in[11], and bits 1 and 0 hold the
    // top two bits of field12. E.g. in[9]=1, in[10]=5, in[11]=0 and in[12]=0xB give 0x80|0x28|0x02
    // = 0xAA.
    data[2] = static_cast<BYTE>(bit(9) << 7 | field10 << 3 | bit(11) << 2 | field12 >> 2);
    // The low two bits of field12 spill into bits 7 and 6 of the last byte; 0xB gives 0xC0.
    unsigned byte6 = (field12 & 0x3u) << 6;
    // in[13] lands in bit 5 and in[17] in bit 1; bit 0 stays 0.
    for (std::size_t i = 13; i <= 17; ++i) {
        byte6 |= bit(i) << (18 - i);
    }
    data[3] = static_cast<BYTE>(byte6);
    return protocol::nv::request(protocol::DIAG_NV_WRITE_F, kDynFeatureItem, data);
}

} // namespace

// Checks pVal, takes the port configuration and the port id through portConfig, and only then
// calls `read`. Any failure before `read` is returned as it is.
template <class Out, class Read> HRESULT COrvelServiceProgAgent::portConfigValue(Out* pVal, Read read)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    com::ComPtr<IOrvelPortConfig> config;
    SHORT portId = 0;
    const HRESULT hr = portConfig(config, portId);
    return FAILED(hr) ? hr : read(config.Get(), portId);
}

// Any failure from phoneModule is reported as E_POINTER, the same as having no phone at all.
template <class Module> HRESULT COrvelServiceProgAgent::boundModule(enPhoneModule kind, com::ComPtr<Module>& out)
{
    const auto phone = bound().phone;
    if (!phone) {
        return E_POINTER;
    }
    // A phone without the module reads as a missing source.
    return FAILED(phoneModule(phone.Get(), kind, out)) ? E_POINTER : S_OK;
}

// When the getter's type is the caller's type, the getter writes straight into pVal. Otherwise the
// value goes through readAs and is converted; e.g. the BYTE NV version becomes the caller's SHORT.
template <class Value, class Out, class Getter> HRESULT COrvelServiceProgAgent::phoneInfoValue(Out* pVal, Getter getter)
{
    com::ComPtr<IOrvelModPhoneInfo> info;
    if (pVal == nullptr || FAILED(boundModule(pmPhoneInfo, info))) {
        return E_POINTER;
    }
    if constexpr (std::is_same_v<Value, Out>) {
        return (info.Get()->*getter)(pVal);
    } else {
        return readAs<Value>(info.Get(), getter, pVal);
    }
}

// `phone` is set even when the IOrvelPhone2 query fails; the caller then gets E_POINTER.
HRESULT COrvelServiceProgAgent::boundPhone2(com::ComPtr<IOrvelPhone>& phone, com::ComPtr<IOrvelPhone2>& phone2)
{
    phone = bound().phone;
    return !phone || FAILED(phone.As(&phone2)) || !phone2 ? E_POINTER : S_OK;
}

// Shared checks for PutDynFeature and GetDynFeature, run in this order: the pointers, the 18-byte
// shape of the block, then the bound phone and its IOrvelPhone2.
HRESULT COrvelServiceProgAgent::dynFeatureRequest(ULONG* pResult, SAFEARRAY* pSafe, com::ComPtr<IOrvelPhone>& phone,
    com::ComPtr<IOrvelPhone2>& phone2)
{
    if (pResult == nullptr || pSafe == nullptr) {
        return E_POINTER;
    }
    const HRESULT hr = checkDynFeatureBlock(pSafe);
    return FAILED(hr) ? hr : boundPhone2(phone, phone2);
}

HRESULT COrvelServiceProgAgent::portConfig(com::ComPtr<IOrvelPortConfig>& config, SHORT& portId)
{
    com::ComPtr<IOrvelResources> theResources;
    {
        // The resources and the port id are copied together under the lock, so they belong to the
        // same binding. The port configuration is then asked for outside the lock.
        std::lock_guard guard(stateLock_);
        theResources = resources_;
        portId = phonePortId_;
    }
    if (!theResources) {
        return E_POINTER;
    }
    const HRESULT hr = theResources->GetIOrvelPortConfig(config.GetAddressOf());
    // A success that yields no configuration is turned into E_FAIL.
    return FAILED(hr) ? hr : config ? S_OK : E_FAIL;
}

// ------------------------------------------------------------ model requests

HRESULT COrvelServiceProgAgent::LoadFromStream(BSTR spCode, IUnknown* pUnkStream, LONG streamType)
{
    // Only the model and the stream are checked; the phone is passed to the model as it stands.
    const auto [phone, model] = bound();
    if (!model || pUnkStream == nullptr) {
        return E_POINTER;
    }
    return model->LoadFromStream(phone.Get(), spCode, pUnkStream, streamType, instanceId());
}

// Checks the same things as LoadFromStream, with the same phone and instance id.
HRESULT COrvelServiceProgAgent::SaveToStream(BSTR spCode, IUnknown* pUnkStream, LONG streamType)
{
    const auto [phone, model] = bound();
    if (!model || pUnkStream == nullptr) {
        return E_POINTER;
    }
    return model->SaveToStream(phone.Get(), spCode, pUnkStream, streamType, instanceId());
}

HRESULT COrvelServiceProgAgent::LoadPRL(SHORT nam, IUnknown* rlStream)
{
    const auto model = bound().model;
    if (!model) {
        return E_POINTER;
    }
    // The NAM is recorded through IOrvelNvGroup4 only after the list has loaded. A model without
    // that interface returns E_POINTER even though the load itself succeeded.
    HRESULT hr = model->LoadPRL(nam, rlStream);
    if (FAILED(hr)) {
        return hr;
    }
    com::ComPtr<IOrvelNvGroup4> group;
    if (FAILED(model.As(&group)) || !group) {
        return E_POINTER;
    }
    return group->PutPrlNam(nam);
}

HRESULT COrvelServiceProgAgent::LoadDialingPlan(IUnknown* dpStream)
{
    const auto model = bound().model;
    // The dialing plan is always loaded with 0 as its first argument.
    return model ? model->LoadDialingPlan(0, dpStream) : E_POINTER;
}

HRESULT COrvelServiceProgAgent::LoadCarrierInfo(IUnknown* ciStream)
{
    const auto model = bound().model;
    return model ? model->LoadCarrierBrandingInfo(ciStream) : E_POINTER;
}

// ------------------------------------------------------------ features

HRESULT COrvelServiceProgAgent::SetFeature(LONG featureId, LONG featureVal, SHORT* setOK)
{
    // A rejected feature shows only as setOK = 0; the call itself still returns S_OK.
    const auto model = bound().model;
    if (!model || setOK == nullptr) {
        return E_POINTER;
    }
    *setOK = 0;
    if (SUCCEEDED(model->put_Feature(featureId, featureVal))) {
        *setOK = 1;
    }
    return S_OK;
}

HRESULT COrvelServiceProgAgent::GetFeatureMask(SAFEARRAY** fmask)
{
    if (fmask == nullptr) {
        return E_POINTER;
    }
    // kFeatureMaskSize one-byte elements from index 0. An early return from here on leaves the
    // caller's *fmask untouched.
    com::SafeArray mask(SafeArrayCreateVector(VT_I1, 0, kFeatureMaskSize));
    if (mask.get() == nullptr) {
        return E_OUTOFMEMORY;
    }
    {
        // The data view is confined to this scope, so it has ended before the array is detached
        // and handed out.
        com::SafeArrayData<std::uint8_t> data(mask.get());
        if (!data.ok()) {
            return E_FAIL;
        }
        std::lock_guard guard(stateLock_);
        std::memcpy(data.elements().data(), featureBuffer_.data(), kFeatureMaskSize);
    }
    handOut(fmask, mask.detach());
    return S_OK;
}

HRESULT COrvelServiceProgAgent::get_Feature(LONG featId, CHAR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = 0;
    // E.g. featId 10 reads bit 2 of byte 1.
    if (featId >= 0 && featId <= kLastFeatureId) {
        std::lock_guard guard(stateLock_);
        *pVal = static_cast<CHAR>(featureBuffer_[static_cast<std::size_t>(featId / 8)] >> (featId % 8) & 1);
    }
    return S_OK;
}

HRESULT COrvelServiceProgAgent::GetMEID(LONG* m0, LONG* m1, LONG* pValid)
{
    if (m0 == nullptr || m1 == nullptr || pValid == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(stateLock_);
    // With no valid MEID, m0 and m1 keep what the caller passed, and only pValid is written.
    if (meidValid_ != 0) {
        *m0 = static_cast<LONG>(meid_[0]);
        *m1 = static_cast<LONG>(meid_[1]);
    }
    *pValid = meidValid_;
    return S_OK;
}

// ------------------------------------------------------------ dynamic features

HRESULT COrvelServiceProgAgent::PutDynFeature(ULONG* pResult, SAFEARRAY* pSafe, BSTR spCode)
{
    com::ComPtr<IOrvelPhone> phone;
    com::ComPtr<IOrvelPhone2> phone2;
    HRESULT hr = dynFeatureRequest(pResult, pSafe, phone, phone2);
    if (FAILED(hr)) {
        return hr;
    }
    // The block is copied out of the caller's array before any phone call, and dynFeatureRecord
    // later works from this same copy.
    std::array<std::uint8_t, 18> block{};
    {
        com::SafeArrayData<std::uint8_t> data(pSafe);
        if (!data.ok()) {
            return E_FAIL;
        }
        std::memcpy(block.data(), data.elements().data(), block.size());
    }
    // The phone's own result comes first. A nonzero *pResult from the phone ends the request with
    // S_OK, and only 0 goes on to the NV write.
    hr = phone2->PutDynFeature(pResult, kDynFeatureBlockSize, reinterpret_cast<CHAR*>(block.data()));
    if (FAILED(hr)) {
        return hr;
    }
    if (*pResult != 0) {
        return S_OK;
    }
    return writeDynFeatureItem(phone.Get(), block, spCode, pResult);
}

// The block as NV item 933, between taking the phone offline and resetting
// it; the step that fails is reported in pResult, never as the call's result.
HRESULT COrvelServiceProgAgent::writeDynFeatureItem(IOrvelPhone* phone, const std::array<std::uint8_t, 18>& block,
    BSTR spCode, ULONG* pResult)
{
    // Each step runs only when the one before it succeeded. The first failure stores its code and
    // stops.
    if (FAILED(phone->put_PhoneMode(modeDiagnosticOffline))) {
        *pResult = kDynOfflineFailed;
        return S_OK;
    }
    com::ComPtr<IOrvelModServiceProgramming> programming;
    // The SPC is sent through the phone's service-programming module, with a null first argument
    // and 0.
    if (FAILED(phoneModule(phone, pmServiceProgramming, programming))
        || FAILED(programming->SendSPC(nullptr, spCode, 0))) {
        *pResult = kDynSpcFailed;
        return S_OK;
    }
    auto request = dynFeatureRecord(block);
    // A reply cut short keeps the 0xFF fill in its status: not written.
    protocol::nv::Packet response;
    response.fill(0xFF);
    // responseSize starts at the full packet size, and SendSync gets its address.
    SHORT responseSize = static_cast<SHORT>(response.size());
    com::ComPtr<IOrvelConnection> connection;
    // The write counts only when the phone exposes IOrvelConnection, SendSync succeeds, and the
    // reply's status reads as done.
    const bool written = SUCCEEDED(com::ComPtr<IOrvelPhone>(phone).As(&connection)) && connection
        && SUCCEEDED(connection->SendSync(static_cast<LONG>(request.size()), request.data(), eventPhoneRaw, 0,
            kNvWriteTimeoutMs, &responseSize, response.data()))
        && protocol::nv::RecordView(response).status() == protocol::nv::kStatusDone;
    if (!written) {
        *pResult = kDynWriteFailed;
        return S_OK;
    }
    // A failed reset happens after the item was written. When every step passes, *pResult keeps
    // the 0 that PutDynFeature produced.
    if (FAILED(phone->put_PhoneMode(modeReset))) {
        *pResult = kDynResetFailed;
    }
    return S_OK;
}

HRESULT COrvelServiceProgAgent::GetDynFeature(ULONG* pResult, SAFEARRAY* pSafe)
{
    com::ComPtr<IOrvelPhone> phone;
    com::ComPtr<IOrvelPhone2> phone2;
    HRESULT hr = dynFeatureRequest(pResult, pSafe, phone, phone2);
    if (FAILED(hr)) {
        return hr;
    }
    // The phone writes its 18 bytes directly into the caller's array, whose shape
    // dynFeatureRequest has already checked.
    com::SafeArrayData<CHAR> data(pSafe);
    if (!data.ok()) {
        return E_FAIL;
    }
    return phone2->GetDynFeature(pResult, kDynFeatureBlockSize, data.elements().data());
}

namespace {

// A dynamic-feature list from the phone into a new 2048-byte array, handed
// out shrunk to the length the phone returned.
template <class Ask> HRESULT dynItemList(IOrvelPhone* phone, SAFEARRAY** list, BYTE* status, Ask ask)
{
    if (list == nullptr || status == nullptr) {
        return E_POINTER;
    }
    com::ComPtr<IOrvelPhone2> phone2;
    if (phone == nullptr || FAILED(com::ComPtr<IOrvelPhone>(phone).As(&phone2)) || !phone2) {
        return E_POINTER;
    }
    com::SafeArray array(SafeArrayCreateVector(VT_I1, 0, kDynItemListSize));
    if (array.get() == nullptr) {
        return E_OUTOFMEMORY;
    }
    // On the way in, size gives the phone the room in the array; on the way out, it holds the
    // length the phone wrote.
    SHORT size = static_cast<SHORT>(kDynItemListSize);
    HRESULT hr = S_OK;
    {
        com::SafeArrayData<CHAR> data(array.get());
        if (!data.ok()) {
            return E_FAIL;
        }
        hr = ask(phone2.Get(), &size, data.elements().data());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A negative length clamps to 0; e.g. a returned 37 leaves an array of 37 elements.
    SAFEARRAYBOUND shrunk{static_cast<ULONG>(std::max<SHORT>(size, 0)), 0};
    hr = SafeArrayRedim(array.get(), &shrunk);
    // The array is handed out even when the resize fails, and that failure's HRESULT is returned
    // along with it.
    handOut(list, array.detach());
    return hr;
}

} // namespace

HRESULT COrvelServiceProgAgent::DFItemQuery(SAFEARRAY** pQueryList, BYTE* pStatus)
{
    // The lambda forwards pStatus, which dynItemList has already checked for null before calling
    // it.
    return dynItemList(bound().phone.Get(), pQueryList, pStatus,
        [&](IOrvelPhone2* phone, SHORT* size, CHAR* data) { return phone->DFItemQuery(size, data, pStatus); });
}

HRESULT COrvelServiceProgAgent::DFItemVerify(BYTE item, BYTE value, BYTE esnHash, SAFEARRAY** pDepList, BYTE* pStatus)
{
    return dynItemList(bound().phone.Get(), pDepList, pStatus, [&](IOrvelPhone2* phone, SHORT* size, CHAR* data) {
        return phone->DFItemVerify(item, value, esnHash, size, data, pStatus);
    });
}

HRESULT COrvelServiceProgAgent::DFItemWrite(SAFEARRAY* pWrData, BYTE* pWrStatus)
{
    if (pWrData == nullptr || pWrStatus == nullptr) {
        return E_POINTER;
    }
    LONG count = 0;
    // The array must have one dimension, one-byte elements and lower bound 0.
    HRESULT hr = byteVectorSize(pWrData, count);
    if (FAILED(hr)) {
        return hr;
    }
    // A longer array would wrap the phone's 16-bit size.
    if (count > kDynItemWriteMax) {
        return E_FAIL;
    }
    com::ComPtr<IOrvelPhone> phone;
    com::ComPtr<IOrvelPhone2> phone2;
    if (FAILED(boundPhone2(phone, phone2))) {
        return E_POINTER;
    }
    {
        com::SafeArrayData<CHAR> data(pWrData);
        if (!data.ok()) {
            return E_FAIL;
        }
        // count is at most 32767 here, so the SHORT keeps its value.
        hr = phone2->DFItemWrite(static_cast<SHORT>(count), data.elements().data(), pWrStatus);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A nonzero write status takes the phone offline and then resets it. The first mode change
    // that fails returns its HRESULT.
    if (*pWrStatus != 0) {
        if (FAILED(hr = phone->put_PhoneMode(modeDiagnosticOffline)) || FAILED(hr = phone->put_PhoneMode(modeReset))) {
            return hr;
        }
    }
    return S_OK;
}

// ------------------------------------------------------------ properties

HRESULT COrvelServiceProgAgent::get_PhoneModel(IUnknown** pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    const auto model = bound().model;
    if (!model) {
        return E_POINTER;
    }
    // The caller receives the model's IUnknown with a reference added by QueryInterface.
    return model->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal));
}

HRESULT COrvelServiceProgAgent::get_BuildVersion(BSTR* pVal)
{
    // An empty build version is handed out as a null BSTR.
    return stateValue(pVal, [&] { return buildVersion_.empty() ? nullptr : com::allocBstr(buildVersion_); });
}

HRESULT COrvelServiceProgAgent::get_PhoneStatus(LONG* pVal)
{
    const auto phone = bound().phone;
    if (pVal == nullptr || !phone) {
        return E_POINTER;
    }
    // The status is read as the enum and widened to the caller's LONG.
    return readAs<enPhoneStatus>(phone.Get(), &IOrvelPhone::get_PhoneStatus, pVal);
}

HRESULT COrvelServiceProgAgent::get_PhoneESN(LONG* pVal)
{
    const auto phone = bound().phone;
    if (pVal == nullptr || !phone) {
        return E_POINTER;
    }
    // The ESN is read as ULONG and cast to LONG, so values above 0x7FFFFFFF come out negative.
    return readAs<ULONG>(phone.Get(), &IOrvelPhone::get_Esn, pVal);
}

HRESULT COrvelServiceProgAgent::get_PhoneModelId(BYTE* pVal)
{
    return phoneInfoValue<BYTE>(pVal, &IOrvelModPhoneInfo::get_MobileModel);
}

HRESULT COrvelServiceProgAgent::get_PhoneBuildVersion(BSTR* pVal)
{
    return phoneInfoValue<BSTR>(pVal, &IOrvelModPhoneInfo::get_VersionDirectory);
}

HRESULT COrvelServiceProgAgent::get_PhoneNvMajorVer(SHORT* pVal)
{
    // The NV major version is read as a BYTE and widened to SHORT.
    return phoneInfoValue<BYTE>(pVal, &IOrvelModPhoneInfo::get_NvMajorVer);
}

HRESULT COrvelServiceProgAgent::get_PhoneNvMinorVer(SHORT* pVal)
{
    return phoneInfoValue<BYTE>(pVal, &IOrvelModPhoneInfo::get_NvMinorVer);
}

HRESULT COrvelServiceProgAgent::get_PhonePortName(BSTR* pVal)
{
    // The port name is written straight into the caller's BSTR.
    return portConfigValue(pVal,
        [&](IOrvelPortConfig* config, SHORT portId) { return config->GetPortName(portId, pVal); });
}

HRESULT COrvelServiceProgAgent::get_PortStatus(LONG* pVal)
{
    return portConfigValue(pVal, [&](IOrvelPortConfig* config, SHORT portId) {
        // portId is passed to get_status ahead of the out pointer.
        return readAs<enPortConfigStatus>(config, &IOrvelPortConfig::get_status, pVal, portId);
    });
}

HRESULT COrvelServiceProgAgent::get_LoadInterfaceCount(SHORT* pVal)
{
    // The load and save counts leave pVal as it was when the model read fails.
    return modelEventCount(bound().model.Get(), &IOrvelModel::get_LoadInterfaceCount, kLoadSaveOperation, pVal, false);
}

HRESULT COrvelServiceProgAgent::get_SaveInterfaceCount(SHORT* pVal)
{
    return modelEventCount(bound().model.Get(), &IOrvelModel::get_SaveInterfaceCount, kLoadSaveOperation, pVal, false);
}

HRESULT COrvelServiceProgAgent::get_LoadRfInterfaceCount(SHORT* pVal)
{
    return modelEventCount(bound().model.Get(), &IOrvelModel::get_LoadInterfaceCount, kRfOperation, pVal, true);
}

HRESULT COrvelServiceProgAgent::get_SaveRfInterfaceCount(SHORT* pVal)
{
    return modelEventCount(bound().model.Get(), &IOrvelModel::get_SaveInterfaceCount, kRfOperation, pVal, true);
}

HRESULT COrvelServiceProgAgent::get_PhoneHasFeatureQuery(SHORT* pVal)
{
    // A missing phone gives E_FAIL, and it is checked before pVal, unlike the other properties,
    // which give E_POINTER.
    const auto phone = bound().phone;
    if (!phone) {
        return E_FAIL;
    }
    if (pVal == nullptr) {
        return E_POINTER;
    }
    BYTE unused = 0;
    SHORT status = 0;
    *pVal = SUCCEEDED(phone->get_FeatureMask(0, &unused, &status)) && status == kFeatureQueryReply ? 1 : 0;
    return S_OK;
}

HRESULT COrvelServiceProgAgent::get_PhoneHasEFS(SHORT* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = 0;
    com::ComPtr<IOrvelModEfs> efs;
    LONG present = 0;
    // Only the low 16 bits of the answer are kept; e.g. 0x10001 reads as 1. A failure leaves 0
    // with S_OK.
    if (SUCCEEDED(boundModule(pmEfs, efs)) && SUCCEEDED(efs->get_HasEfs(&present))) {
        *pVal = static_cast<SHORT>(present & 0xFFFF);
    }
    return S_OK;
}

} // namespace vemo::agents::serviceprog
