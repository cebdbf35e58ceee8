// The reply sink: the phone's delivery thread hands the agent every event
// of the phone; the agent keeps the replies that carry its instance id,
// records the failed NV replies of a run and hands the replies to its model.
#include <algorithm>
#include <cstring>

#include "agents/serviceprog/COrvelServiceProgAgent.h"
#include "com/safearray.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::agents::serviceprog {

namespace {

namespace nv = protocol::nv;

constexpr BYTE kNvRead = protocol::DIAG_NV_READ_F;
constexpr BYTE kNvWrite = protocol::DIAG_NV_WRITE_F;
constexpr BYTE kBadParameters = 20;
constexpr ULONG kBadParametersCallback = 18;
constexpr LONG kGivenUp = 7; // the port's mark for a request that got no reply

// NV items whose read-only answer to a write counts as done for the model.
constexpr std::uint16_t kReadOnlyExempt[] = {32, 33, 37, 176, 177, 209, 262, 263, 264, 265, 266, 550};

} // namespace

HRESULT COrvelServiceProgAgent::forward(const BYTE* data, LONG size, ULONG callbackCode)
{
    ++responses_;
    responseEvent_.set();
    const auto [phone, model] = bound();
    if (!model) {
        return S_OK;
    }
    SAFEARRAY* array = nullptr;
    if (data != nullptr) {
        array = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(size));
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        void* raw = nullptr;
        if (size > 0 && SUCCEEDED(SafeArrayAccessData(array, &raw))) {
            std::memcpy(raw, data, static_cast<std::size_t>(size));
            SafeArrayUnaccessData(array);
        }
    }
    const HRESULT hr = model->PhoneResponse(phone.Get(), &array, static_cast<LONG>(callbackCode));
    if (array != nullptr) {
        SafeArrayDestroy(array);
    }
    return hr;
}

void COrvelServiceProgAgent::record(const BYTE* reply, std::size_t size)
{
    // A reply too short to carry its status is handed on but not recorded.
    const auto nvReply = nv::RecordView::of({reply, size});
    if (!nvReply) {
        return;
    }
    const std::uint16_t status = nvReply->status();
    if (status == nv::kStatusDone || (status == nv::kStatusNotActive && nvReply->command() == kNvRead)) {
        return;
    }
    const NvResult result{nvReply->command(), nvReply->item(), status, protocol::loadU32(nvReply->data().data())};
    std::lock_guard guard(resultsLock_);
    nvResults_.push_back(result);
}

HRESULT COrvelServiceProgAgent::Event(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType,
    SHORT RequesterInstanceId, ULONG RequesterCallbackCode)
{
    try {
        const LONG category = static_cast<LONG>(Cat);
        if (category < 0 || category > 13) {
            return E_FAIL;
        }
        if (category != eventPhoneRaw) {
            return S_OK;
        }
        if (RequesterInstanceId != instanceId()) {
            return E_FAIL;
        }
        const bool stopping = stopping_;
        if (stopping) {
            replySeen_.set();
        }
        if (EventType == kGivenUp || stopping) {
            forward(nullptr, 0, RequesterCallbackCode);
            return E_FAIL;
        }
        // The reply's bytes are bounded by its PacketSize before any copy.
        const std::size_t size = Data != nullptr && PacketSize > 0 ? static_cast<std::size_t>(PacketSize) : 0;
        if (size == 0) {
            return S_OK;
        }
        switch (Data[0]) {
        case kNvRead:
        case kNvWrite: {
            if (!threadRunning_) {
                return E_FAIL;
            }
            record(Data, size);
            const auto nvReply = nv::RecordView::of({Data, size});
            if (Data[0] == kNvWrite && nvReply && nvReply->status() == nv::kStatusReadOnly
                && std::ranges::find(kReadOnlyExempt, nvReply->item()) != std::end(kReadOnlyExempt)) {
                // The model sees the write as done; the recorded copy keeps 7.
                std::vector<BYTE> exempt(Data, Data + size);
                protocol::storeU16(exempt.data() + nv::kStatus, nv::kStatusDone);
                return forward(exempt.data(), PacketSize, RequesterCallbackCode);
            }
            return forward(Data, PacketSize, RequesterCallbackCode);
        }
        case kBadParameters: {
            if (RequesterCallbackCode != kBadParametersCallback) {
                return E_FAIL;
            }
            // The refused request behind the reply's first byte, as an NV
            // record: cut to 133 bytes, zero-filled when shorter.
            nv::RecordBuilder refused = nv::RecordBuilder::from({Data + 1, size - 1});
            refused.status(nv::kStatusBadParameters);
            const nv::Packet& nvRecord = refused.packet();
            record(nvRecord.data(), nvRecord.size());
            return forward(nvRecord.data(), static_cast<LONG>(nvRecord.size()), kBadParametersCallback);
        }
        case 0x18:
        case 0x42: return size == 17 ? S_OK : E_FAIL;
        case 0x29: return size == 3 ? S_OK : E_FAIL;
        case 0x41: return size == 2 ? S_OK : E_FAIL;
        default: return S_OK;
        }
    } catch (...) {
        return E_FAIL;
    }
}

std::vector<NvResult> COrvelServiceProgAgent::nvResults()
{
    std::lock_guard guard(resultsLock_);
    return nvResults_;
}

} // namespace vemo::agents::serviceprog
