// Model selection: CreatePhoneModel picks the phone-model class for a model
// id, creates it in this process by class id, hands it the phone's software
// version and feature mask and lets it build its NV groups.
#include <algorithm>
#include <cstring>

#include "agents/serviceprog/COrvelServiceProgAgent.h"
#include "agents/serviceprog/serviceprog_model_table.h"
#include "com/activation.h"
#include "com/safearray.h"

namespace vemo::agents::serviceprog {

namespace {

// In-process server, in-process handler and local server.
constexpr DWORD kModelContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

} // namespace

HRESULT COrvelServiceProgAgent::createModelObject(const CLSID& clsid, com::ComPtr<IOrvelModel>& model)
{
    com::ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(clsid, nullptr, kModelContext, IID_IUnknown, object.ReleaseAndGetVoidAddressOf());
    if (SUCCEEDED(hr)) {
        hr = OleRun(object.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = object.As(&model);
    }
    if (SUCCEEDED(hr) && !model) {
        hr = E_NOINTERFACE;
    }
    return hr;
}

HRESULT COrvelServiceProgAgent::CreatePhoneModel(CHAR modelId, SHORT swVersion, SAFEARRAY* pfQuery, LONG bNeedRfIntf)
{
    try {
        if (modelId == 0) {
            return ORVEL_E_MODEL_NOT_SUPPORTED;
        }
        // The interface passes the id as a signed byte; the table is read
        // by the unsigned one (-128 is id 128).
        const auto id = static_cast<std::uint8_t>(modelId);
        const CLSID* clsid = modelClassFor(id);
        if (clsid == nullptr && bNeedRfIntf != 0) {
            clsid = &rfItemsClass();
        }
        {
            std::lock_guard guard(stateLock_);
            if (model_) {
                return E_FAIL;
            }
            if (clsid == nullptr) {
                return E_FAIL;
            }
            modelId_ = id;
            swVersion_ = swVersion;
        }
        if (pfQuery != nullptr) {
            // One byte per element, one dimension: anything else is not a
            // feature mask. The copy is bounded by the elements the array
            // has, so a lower bound other than 0 cannot make it read past
            // them.
            if (SafeArrayGetDim(pfQuery) != 1 || SafeArrayGetElemsize(pfQuery) != 1) {
                return E_INVALIDARG;
            }
            LONG upper = -1;
            HRESULT hr = SafeArrayGetUBound(pfQuery, 1, &upper);
            if (FAILED(hr)) {
                return hr;
            }
            const std::size_t wanted = upper >= 0 ? static_cast<std::size_t>(upper) + 1 : 0;
            const std::size_t count = std::min(
                {wanted, kFeatureBufferSize, static_cast<std::size_t>(pfQuery->rgsabound[0].cElements)});
            void* raw = nullptr;
            if (FAILED(hr = SafeArrayAccessData(pfQuery, &raw))) {
                return hr;
            }
            if (count > 0) { // an empty array may have no data at all
                std::lock_guard guard(stateLock_);
                std::memmove(featureBuffer_.data(), raw, count);
            }
            SafeArrayUnaccessData(pfQuery);
        }
        com::ComPtr<IOrvelModel> model;
        HRESULT hr = createModelObject(*clsid, model);
        if (FAILED(hr)) {
            return hr;
        }
        if (bNeedRfIntf != 0) {
            com::ComPtr<IOrvelNvGroup17> calibration;
            if (FAILED(model.As(&calibration)) || !calibration) {
                model.Reset();
                if (FAILED(hr = createModelObject(rfItemsClass(), model))) {
                    return hr;
                }
            }
        }
        {
            std::lock_guard guard(stateLock_);
            if (model_) {
                return E_FAIL; // another call made one meanwhile
            }
            model_ = model;
        }
        if (FAILED(hr = model->put_SwVersion(static_cast<LONG>(swVersion)))) {
            return hr;
        }
        SAFEARRAY* query = pfQuery;
        if (FAILED(hr = model->put_FeatureQueryMask(&query))) {
            return hr;
        }
        return model->Create();
    } catch (...) {
        return E_FAIL;
    }
}

std::array<std::uint8_t, kFeatureBufferSize> COrvelServiceProgAgent::featureBuffer()
{
    std::lock_guard guard(stateLock_);
    return featureBuffer_;
}

} // namespace vemo::agents::serviceprog
