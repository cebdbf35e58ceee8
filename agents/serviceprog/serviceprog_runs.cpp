// The threaded runs: a request keeps its SPC, asks the server for a thread
// and returns; the server's thread enters ThreadProcedure, which runs the
// model's load or save (or the NV test), reports the failed NV items and
// fires ThreadHResult.
#include <optional>

#include "agents/serviceprog/COrvelServiceProgAgent.h"
#include "agents/serviceprog/serviceprog_operations.h"
#include "com/bstr.h"
#include "component/dip_switch_guard.h"
#include "interfaces/orvel_modules.h"
#include "platform/log.h"
#include "platform/time_scale.h"

namespace vemo::agents::serviceprog {

namespace {

constexpr USHORT kNvTestItems = 11; // items 0 to 10

// Overwrites a text that held the service programming code.
void wipe(char* text, std::size_t size)
{
    volatile char* bytes = text;
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

// The code as the model takes it, wiped when the call is done.
class SpcText {
public:
    explicit SpcText(const std::string& spc)
        : text_(spc)
    {
    }
    ~SpcText()
    {
        if (BSTR value = text_.get()) {
            wipe(reinterpret_cast<char*>(value), SysStringByteLen(value));
        }
    }
    SpcText(const SpcText&) = delete;
    SpcText& operator=(const SpcText&) = delete;
    BSTR get() const { return text_.get(); }

private:
    com::Bstr text_;
};

} // namespace

void COrvelServiceProgAgent::keepSpc(BSTR spc)
{
    std::string copy(com::bstrView(spc));
    std::lock_guard guard(stateLock_);
    wipe(spc_.data(), spc_.size());
    spc_.swap(copy);
}

std::string COrvelServiceProgAgent::spc()
{
    std::lock_guard guard(stateLock_);
    return spc_;
}

HRESULT COrvelServiceProgAgent::startRun(BSTR spc, RunIndex index, bool setOperationType)
{
    try {
        std::lock_guard run(runLock_);
        // One load, save or RF run at a time: a second would share the
        // model, the code and the NV results with the first.
        if (!completionEvent_.isSet()) {
            return E_FAIL;
        }
        keepSpc(spc);
        if (setOperationType) {
            operationType_ = 1;
        }
        completionEvent_.reset();
        const auto internal = serverInternal();
        const HRESULT hr = internal ? internal->ThreadStart(instanceId(), index) : E_FAIL;
        if (FAILED(hr)) {
            completionEvent_.set();
        }
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT COrvelServiceProgAgent::LoadFromPhone(BSTR spCode)
{
    return startRun(spCode, kRunLoad, true);
}

HRESULT COrvelServiceProgAgent::SaveToPhone(BSTR spCode)
{
    return startRun(spCode, kRunSave, true);
}

HRESULT COrvelServiceProgAgent::LoadRfCalFromPhone(BSTR spc)
{
    return startRun(spc, kRunLoadRfCal, false);
}

HRESULT COrvelServiceProgAgent::SaveRfCalToPhone(BSTR spc)
{
    return startRun(spc, kRunSaveRfCal, false);
}

HRESULT COrvelServiceProgAgent::Test1()
{
    try {
        const auto phone = bound().phone;
        if (!phone) {
            return E_POINTER;
        }
        com::ComPtr<IOrvelPhoneModule> module;
        com::ComPtr<IOrvelModPhoneInfo> info;
        if (FAILED(phone->GetPhoneModule(pmPhoneInfo, 0, module.GetAddressOf())) || !module || FAILED(module.As(&info))
            || !info) {
            return E_FAIL;
        }
        BYTE model = 0;
        com::Bstr modelText;
        com::Bstr minText;
        HRESULT hr = info->get_MobileModel(&model);
        if (SUCCEEDED(hr)) {
            hr = info->get_MobileModelAsString(modelText.put());
        }
        if (SUCCEEDED(hr)) {
            hr = info->get_MinDigitalAsString(minText.put());
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The test keeps the Part's way: the completion event stays as it is
        // and a refused thread is not reported.
        if (const auto internal = serverInternal()) {
            internal->ThreadStart(instanceId(), kRunNvTest);
        }
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT COrvelServiceProgAgent::ThreadProcedure(SHORT ThreadIndex)
{
    threadRunning_ = true;
    HRESULT hr = E_FAIL;
    try {
        switch (ThreadIndex) {
        case kRunNvTest: hr = runNvTest(); break;
        case kRunLoad:
        case kRunSave:
        case kRunLoadRfCal:
        case kRunSaveRfCal: hr = runTransfer(static_cast<RunIndex>(ThreadIndex)); break;
        default: hr = E_FAIL; break;
        }
    } catch (...) {
        hr = E_FAIL;
    }
    threadRunning_ = false;
    // The run is over before its client hears so: a client that starts its
    // next run on hearing ThreadHResult is not refused as overlapping.
    completionEvent_.set();
    fireThreadHResult(ThreadIndex, hr);
    return hr;
}

HRESULT COrvelServiceProgAgent::runTransfer(RunIndex index)
{
    {
        std::lock_guard guard(resultsLock_);
        nvResults_.clear();
    }
    // The run's own references: a disconnect that gives up waiting for it
    // releases the agent's, not these.
    const auto [phone, model] = bound();
    HRESULT hr = E_POINTER;
    {
        std::optional<component::DipSwitchGuard> switches;
        if (index == kRunLoad) {
            switches.emplace(phone.Get());
        }
        if (model) {
            std::string kept = spc();
            const SpcText code(kept);
            wipe(kept.data(), kept.size());
            const bool load = index == kRunLoad || index == kRunLoadRfCal;
            const LONG type = index == kRunLoad || index == kRunSave ? operationType_.load() : kRfOperation;
            IUnknown* target = phone.Get();
            hr = load ? model->LoadFromPhone(target, code.get(), instanceId(), type)
                      : model->SaveToPhone(target, code.get(), instanceId(), type);
        }
    }
    if (index == kRunLoad && SUCCEEDED(hr)) {
        operationType_ = 0;
    }
    fireNvStatusList();
    return hr;
}

void COrvelServiceProgAgent::fireNvStatusList()
{
    std::vector<NvResult> results;
    {
        std::lock_guard guard(resultsLock_);
        results = nvResults_;
    }
    if (results.empty()) {
        return;
    }
    fireNvStatus(0, 0, 0, 0, 0);
    for (const auto& result : results) {
        fireNvStatus(1, static_cast<CHAR>(result.command), static_cast<SHORT>(result.item),
            static_cast<SHORT>(result.status), static_cast<LONG>(result.firstData));
    }
    fireNvStatus(2, 0, 0, 0, 0);
}

HRESULT COrvelServiceProgAgent::runNvTest()
{
    const auto phone = bound().phone;
    if (!phone) {
        return E_POINTER;
    }
    com::ComPtr<IOrvelPhoneModule> module;
    com::ComPtr<IOrvelModServiceProgramming> programming;
    if (SUCCEEDED(phone->GetPhoneModule(pmServiceProgramming, 0, module.GetAddressOf())) && module) {
        module.As(&programming);
    }
    LONG outstanding = 0;
    LONG count = nvTestCount_;
    LONG window = nvTestWindow_;
    responses_ = 0;
    responseEvent_.reset();
    const auto wait = platform::scaled(platform::Milliseconds(nvTestWaitMs_.load()));
    for (USHORT item = 0; item < kNvTestItems; ++item) {
        if (!programming) {
            return E_POINTER;
        }
        const HRESULT hr = programming->RequestNVItem(nullptr, item, 0, instanceId(), 0);
        if (FAILED(hr)) {
            return hr;
        }
        ++outstanding;
        if (item == kNvTestItems - 1) {
            count = 0;
            window = 0;
        }
        // Each answer is counted once, however many arrive between two
        // wakes of the event.
        while (outstanding > count && outstanding > window) {
            if (responses_.load() == 0 && !responseEvent_.wait(wait) && responses_.load() == 0) {
                return S_OK; // an answer did not come: the test ends quietly
            }
            if (responses_.load() > 0) {
                --responses_;
                --outstanding;
            }
        }
    }
    if (outstanding == 0) {
        VEMO_LOG_INFO("NV test: every request answered");
    }
    return S_OK;
}

void COrvelServiceProgAgent::setNvTest(LONG window, LONG count, DWORD waitMs)
{
    nvTestWindow_ = window;
    nvTestCount_ = count;
    nvTestWaitMs_ = waitMs;
}

} // namespace vemo::agents::serviceprog
