/*
 * Implements a phone model object driven by its ModelClass table. FinalConstruct creates a
 * translator and the aggregated group objects, and transfer runs the class's opening steps and
 * then each block's load or save steps against the phone's service-programming module. Along the
 * way it sums each group's failed-command count and fires load or save events to connected sinks.
 * Transfers and stream operations hold a timed operation lock, while roaming lists, the dialing
 * plan and carrier branding are memory streams guarded by the object lock and swapped through
 * replace. LoadFromStream and SaveToStream pass a storage through the groups in table order and
 * then handle the extras: item 372, base-model data, SID/NID import and configuration extras.
 */
#include "models/framework/COrvelModel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "com/activation.h"
#include "com/com_error.h"
#include "com/memory_stream.h"
#include "com/safearray.h"
#include "com/storage/structured_storage.h"
#include "com/variant.h"
#include "models/framework/NvImageReader.h"
#include "models/framework/OrvelModelBase.h"
#include "models/framework/model_calls.h"
#include "models/framework/phone_result.h"
#include "platform/time_scale.h"
#include "platform/waitable.h"
#include "protocol/byte_io.h"
#include "protocol/nv.h"

namespace vemo::models {
namespace {

// The error count sent with the final event when a transfer throws, in place of the running sum.
constexpr std::int32_t kFailedCount = 0x7FFF;
constexpr DWORD kTranslatorContext = 0x17;

// The method boundary: a thrown COM error becomes its HRESULT; a thrown
// non-failure value (a strict roaming-list rule stops a transfer with one)
// and anything else become E_FAIL, so a stopped transfer never reports
// success.
HRESULT boundaryResult()
{
    // Rethrows the exception in flight, so it must only be called from inside a catch block.
    try {
        throw;
    } catch (const _com_error& error) {
        const HRESULT hr = com::hresultFromCurrentException();
        return FAILED(error.Error()) ? hr : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

// A copy of `source` from its position into a new memory stream, rewound,
// with the count of bytes copied; null when the source holds more than
// `limit` bytes. A failing copy is thrown.
com::ComPtr<IStream> boundedCopy(IStream* source, std::size_t limit, std::size_t* copied = nullptr)
{
    auto copy = newMemoryStream();
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    ULARGE_INTEGER bound{};
    // Copying up to limit + 1 bytes tells an exact fit from an overflow. With limit 100, a
    // 100-byte source copies 100 and is kept, while a 101-byte source copies 101 and gives null.
    bound.QuadPart = limit + 1;
    checked(source->CopyTo(copy.Get(), bound, &read, &written), source);
    if (written.QuadPart > limit) {
        return {};
    }
    LARGE_INTEGER start{};
    // The copy is rewound so whoever holds it reads from its start.
    checked(copy->Seek(start, STREAM_SEEK_SET, nullptr), copy);
    if (copied != nullptr) {
        *copied = static_cast<std::size_t>(written.QuadPart);
    }
    return copy;
}

// A count of the row's `counts` table: E_POINTER for no `out`, E_FAIL for
// an operation type the row does not accept.
HRESULT interfaceCount(const ModelClass& model, const CountTable& counts, LONG operType, SHORT* out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    // The operation type is checked against the class's accepted types before the table is read.
    if (!coversOperType(model.acceptedOperTypes, operType)) {
        return E_FAIL;
    }
    *out = counts.of(operType);
    return S_OK;
}

// A VT_I2 VARIANT holds no resource, so callers need not clear it.
VARIANT shortVariant(std::int16_t value)
{
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_I2;
    variant.iVal = value;
    return variant;
}

std::int16_t int16At(const std::uint8_t* data, std::size_t offset)
{
    // Two bytes at offset are read through loadU16 and taken as signed, so 0xFFFF becomes -1.
    return static_cast<std::int16_t>(protocol::loadU16(data + offset));
}

// The SID/NID items of each NAM an import finds: 259 (home pairs), 255
// (home locks), 38 (pairs) and 13 (locks).
using ItemRecord = std::array<std::uint8_t, protocol::nv::kDataSize>;
struct NamSidNid {
    std::optional<ItemRecord> home; // 259
    std::optional<ItemRecord> homeLock; // 255
    std::optional<ItemRecord> pairs; // 38
    std::optional<ItemRecord> locks; // 13
};
using SidNidItems = std::array<NamSidNid, 4>;

// Reads the items of `nams` NAMs from a configuration storage; false when
// the source is none.
bool readConfigurationSidNid(IUnknown* source, int nams, SidNidItems& found)
{
    auto configuration = query<IStorage>(source);
    CZrnPhoneStorage accessor;
    if (!configuration || !accessor.Attach(configuration.Get(), true)) {
        return false;
    }
    // An item the accessor cannot read stays empty for that NAM, and the put steps then skip that
    // part of the NAM.
    const auto read = [&](WORD item, int nam) -> std::optional<ItemRecord> {
        ItemRecord data{};
        WORD status = 0;
        if (accessor.ReadItem(item, data.data(), &status, static_cast<WORD>(nam))) {
            return data;
        }
        return std::nullopt;
    };
    // Only NAMs below nams are filled; the rest keep their empty value-initialised entries.
    for (int nam = 0; nam < nams; ++nam) {
        found[nam] = {read(259, nam), read(255, nam), read(38, nam), read(13, nam)};
    }
    return true;
}

// Reads the items of `nams` NAMs from an NV image stream; false when the
// source is none.
bool readImageSidNid(IUnknown* source, int nams, SidNidItems& found)
{
    auto stream = query<IStream>(source);
    NvImageReader reader;
    // Open takes over the reference.
    if (!stream || FAILED(reader.Open(stream.Detach()))) {
        return false;
    }
    const auto read = [&](std::uint16_t item, int nam) -> std::optional<ItemRecord> {
        ItemRecord data{};
        if (SUCCEEDED(reader.ReadItem(item, data.data(), static_cast<std::uint16_t>(nam)))) {
            return data;
        }
        return std::nullopt;
    };
    for (int nam = 0; nam < nams; ++nam) {
        found[nam] = {read(259, nam), read(255, nam), read(38, nam), read(13, nam)};
    }
    // The reader's buffers are freed once every item has been copied into found.
    reader.FreeBuffers();
    return true;
}

// The home SIDs, NIDs and lock SIDs (items 259 and 255) into group 5.
void putHomeSidNid(IUnknown* group, int nams, const SidNidItems& found)
{
    auto group5 = demand<IOrvelNvGroup5>(group);
    const SHORT pairCount = checkedCount(group5, &IOrvelNvGroup5::GetHomePairCount);
    const SHORT lockCount = checkedCount(group5, &IOrvelNvGroup5::GetLockCount);
    // Only values whose bytes lie inside the item's data are read.
    const int homePairs = std::clamp<int>(pairCount, 0, (protocol::nv::kDataSize - 5) / 4 + 1);
    const int homeLocks = std::clamp<int>(lockCount, 0, (protocol::nv::kDataSize - 3) / 4 + 1);
    for (int nam = 0; nam < nams; ++nam) {
        const auto namArg = static_cast<SHORT>(nam);
        if (const auto& item = found[nam].home) {
            for (int i = 0; i < homePairs; ++i) {
                // Pair 0 is read from bytes 1 and 3, pair 1 from bytes 5 and 7.
                checked(group5->PutHomeSid(namArg, i, shortVariant(int16At(item->data(), 1 + 4 * i))), group5);
                checked(group5->PutHomeNid(namArg, i, shortVariant(int16At(item->data(), 3 + 4 * i))), group5);
            }
        }
        if (const auto& item = found[nam].homeLock) {
            for (int i = 0; i < homeLocks; ++i) {
                // Lock SIDs use the same 4-byte stride, with lock i at byte 1+4i.
                checked(group5->PutLockSid(namArg, i, shortVariant(int16At(item->data(), 1 + 4 * i))), group5);
            }
        }
    }
}

// The SID/NID pairs and lock SIDs (items 38 and 13) into group 15.
void putSidNidPairs(IUnknown* group, int nams, const SidNidItems& found)
{
    auto group15 = demand<IOrvelNvGroup15>(group);
    const SHORT pairCount = checkedCount(group15, &IOrvelNvGroup15::GetPairCount);
    const SHORT lockCount = checkedCount(group15, &IOrvelNvGroup15::GetLockCount);
    for (int nam = 0; nam < nams; ++nam) {
        const auto namArg = static_cast<SHORT>(nam);
        if (const auto& item = found[nam].pairs) {
            for (int i = 0; i < pairCount; ++i) {
                // Only the first four pairs come from the item, at 17+4i and 19+4i (pair 3 at 29
                // and 31); slots from 4 up to the group's count are written as 0.
                const std::int16_t sid = i <= 3 ? int16At(item->data(), 17 + 4 * i) : 0;
                const std::int16_t nid = i <= 3 ? int16At(item->data(), 19 + 4 * i) : 0;
                checked(group15->PutSid(namArg, i, shortVariant(sid)), group15);
                checked(group15->PutNid(namArg, i, shortVariant(nid)), group15);
            }
        }
        if (const auto& item = found[nam].locks) {
            for (int i = 0; i < lockCount; ++i) {
                // Six lock SIDs are read at 1+2i (bytes 1 to 11), each with lock flag -1; further
                // slots get SID 0 and flag 0.
                const std::int16_t sid = i <= 5 ? int16At(item->data(), 1 + 2 * i) : 0;
                const std::int16_t lockFlag = i <= 5 ? -1 : 0;
                checked(group15->PutLockSid(namArg, i, shortVariant(sid)), group15);
                checked(group15->PutLockFlag(namArg, i, shortVariant(lockFlag)), group15);
            }
        }
    }
}

} // namespace

// The operation lock for one transfer: a wait bounded by the time-out (on
// the time scale); an abandoned lock is a failed wait and is let go again.
class COrvelModel::OperationLock {
public:
    // owned_ records whether the wait left the mutex held. An abandoned wait counts as not owned,
    // so the mutex is unlocked here, since the destructor unlocks only when owned_ is set.
    OperationLock(platform::Mutex& mutex, DWORD timeoutMs)
        : mutex_(mutex)
    {
        const auto result = platform::waitFor(mutex_, platform::scaled(platform::Milliseconds(timeoutMs)));
        owned_ = result.signaled();
        if (result.status == platform::WaitStatus::Abandoned) {
            mutex_.unlock();
        }
    }
    ~OperationLock()
    {
        if (owned_) {
            mutex_.unlock();
        }
    }
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;
    bool owned() const { return owned_; }

private:
    platform::Mutex& mutex_;
    bool owned_ = false;
};

// kind must lie from 1 to kGroupKinds and indexes the table at kind - 1, so kind 5 gives
// IID_IOrvelNvGroup5.
const IID& groupKindInterface(int kind)
{
    static const IID* const interfaces[kGroupKinds] = {
        &IID_IOrvelNvGroup1,
        &IID_IOrvelNvGroup2,
        &IID_IOrvelNvGroup3,
        &IID_IOrvelNvGroup4,
        &IID_IOrvelNvGroup5,
        &IID_IOrvelNvGroup6,
        &IID_IOrvelNvGroup7,
        &IID_IOrvelNvGroup8,
        &IID_IOrvelNvGroup9,
        &IID_IOrvelNvGroup10,
        &IID_IOrvelNvGroup11,
        &IID_IOrvelNvGroup12,
        &IID_IOrvelNvGroup13,
        &IID_IOrvelNvGroup14,
        &IID_IOrvelNvGroup15,
        &IID_IOrvelNvGroup16,
        &IID_IOrvelNvGroup17,
        &IID_IOrvelNvGroup18,
        &IID_IOrvelNvGroup19,
        &IID_IOrvelNvGroup20,
        &IID_IOrvelNvGroup21,
        &IID_IOrvelNvGroup22,
        &IID_IOrvelNvGroup23,
        &IID_IOrvelNvGroup24,
        &IID_IOrvelNvGroup25,
        &IID_IOrvelNvGroup26,
        &IID_IOrvelNvGroup27,
        &IID_IOrvelNvGroup28,
        &IID_IOrvelNvGroup29,
        &IID_IOrvelNvGroup30,
    };
    return *interfaces[kind - 1];
}

// Returns true when iid is settled here, with hr as the answer, and false to let the lookup go on.
// IOrvelModelIntfLdSv is always refused, and only kinds listed in queryOrder are routed to their
// inner group.
bool ModelGroupEntries::find(COrvelModel* self, REFIID iid, void** out, HRESULT& hr)
{
    if (IsEqualGUID(iid, IID_IOrvelModelIntfLdSv)) {
        hr = E_NOINTERFACE;
        return true;
    }
    for (const int kind : self->modelClass().queryOrder) {
        if (IsEqualGUID(iid, groupKindInterface(kind))) {
            IUnknown* inner = self->groupOf(kind);
            // A kind in queryOrder whose group was not created answers E_NOINTERFACE instead of
            // falling through.
            hr = inner != nullptr ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
            return true;
        }
    }
    return false;
}

// A negative roamingLists count gives no list slots; every group slot starts empty until
// FinalConstruct.
COrvelModel::COrvelModel(const ModelClass& model)
    : model_(model)
    , groups_(model.groups.size())
    , featureA_(model.featureA.initial)
    , featureB_(model.featureB.initial)
    , roamingLists_(static_cast<std::size_t>(std::max(model.roamingLists, 0)))
{
    addConnectionPoint(events_);
    if (model.base != nullptr) {
        // Only classes with a base description get the base helper, and later steps test base_ for
        // that.
        base_ = std::make_unique<OrvelModelBase>();
    }
}

COrvelModel::~COrvelModel() = default;

HRESULT COrvelModel::FinalConstruct()
{
    HRESULT result = S_OK;
    try {
        // The operation lock exists only after FinalConstruct, and transfer and streamOperation
        // dereference it.
        operationLock_ = std::make_unique<platform::Mutex>();
        com::ComPtr<IUnknown> translator;
        // The translator is created and run before any group, and a translator without the wanted
        // interface fails construction.
        checked(CoCreateInstance(CLSID_OrvelNvTranslate, nullptr, kTranslatorContext, IID_IUnknown,
                    translator.ReleaseAndGetVoidAddressOf()),
            nullptr, IID_IUnknown);
        checked(OleRun(translator.Get()), nullptr, IID_IUnknown);
        checked(translator.As(&translator_), nullptr, IID_IUnknown);
        // Each group is created aggregated under the model's controlling unknown, and Attach hands
        // the returned inner pointer to its slot.
        const auto create = [&](std::size_t member) {
            IUnknown* inner = nullptr;
            checked(CoCreateInstance(model_.groups[member].clsid, GetControllingUnknown(), CLSCTX_INPROC_SERVER,
                        IID_IUnknown, reinterpret_cast<void**>(&inner)),
                nullptr, IID_IUnknown);
            if (inner == nullptr) {
                throw _com_error(E_NOINTERFACE);
            }
            groups_[member].Attach(inner);
        };
        // An empty creationOrder creates every group in table order; otherwise only the listed
        // members are created, in that order, and an unlisted member stays null.
        if (model_.creationOrder.empty()) {
            for (std::size_t member = 0; member < model_.groups.size(); ++member) {
                create(member);
            }
        } else {
            for (const auto member : model_.creationOrder) {
                create(member);
            }
        }
    } catch (...) {
        result = boundaryResult();
    }
    // Whatever construction gave, the temporary file is made; without it
    // the model works on without voice data.
    if (base_ && model_.base->tempStorage) {
        base_->CreateTempStorage();
    }
    return result;
}

void COrvelModel::FinalRelease()
{
    operationLock_.reset();
    translator_.Reset();
    // The groups go in the order they were created in.
    if (model_.creationOrder.empty()) {
        for (auto& group : groups_) {
            group.Reset();
        }
    } else {
        for (const auto member : model_.creationOrder) {
            groups_[member].Reset();
        }
    }
    // The held streams are swapped out under the object lock and released after it, so no stream
    // is released while the lock is held.
    std::vector<com::ComPtr<IStream>> lists;
    com::ComPtr<IStream> plan;
    com::ComPtr<IStream> branding;
    {
        com::ObjectLock guard(*this);
        lists.swap(roamingLists_);
        plan.Swap(dialingPlan_);
        branding.Swap(carrierBranding_);
    }
    lists.clear();
    if (base_) {
        base_->DeleteTempStorage();
    }
    // Sinks are dropped last, after every other part is gone.
    events_.unadviseAll();
}

// Returns the first table member of that kind, or null when there is none or it was not created.
IUnknown* COrvelModel::groupOf(int kind) const
{
    for (std::size_t member = 0; member < model_.groups.size(); ++member) {
        if (model_.groups[member].kind == kind) {
            return groups_[member].Get();
        }
    }
    return nullptr;
}

com::ComPtr<IStream> COrvelModel::roamingList(int nam)
{
    com::ObjectLock guard(*this);
    // An index outside the slots gives an empty stream instead of failing.
    if (nam < 0 || static_cast<std::size_t>(nam) >= roamingLists_.size()) {
        return {};
    }
    return roamingLists_[static_cast<std::size_t>(nam)];
}

// nam is not range-checked here; callers pass only 0 to roamingLists - 1.
void COrvelModel::setRoamingList(int nam, com::ComPtr<IStream> stream)
{
    replace(roamingLists_[static_cast<std::size_t>(nam)], std::move(stream));
}

com::ComPtr<IStream> COrvelModel::held(const com::ComPtr<IStream>& slot)
{
    com::ObjectLock guard(*this);
    return slot;
}

// The old stream is moved out under the lock and released when old leaves scope, after the lock is
// let go.
void COrvelModel::replace(com::ComPtr<IStream>& slot, com::ComPtr<IStream> stream)
{
    com::ComPtr<IStream> old;
    {
        com::ObjectLock guard(*this);
        old = std::exchange(slot, std::move(stream));
    }
}

com::ComPtr<IStream> COrvelModel::dialingPlan()
{
    return held(dialingPlan_);
}

com::ComPtr<IStream> COrvelModel::carrierBranding()
{
    return held(carrierBranding_);
}

void COrvelModel::fire(bool load, std::int32_t errorCount, bool final)
{
    // Only the low 16 bits are sent: kFailedCount stays 32767, while a sum of 70000 goes out as
    // 4464.
    const auto count = static_cast<SHORT>(errorCount & 0xFFFF);
    const SHORT finalEvent = final ? 1 : 0;
    events_.forEachSink([&](IOrvelPhoneModelEvents* sink) {
        if (load) {
            sink->InterfaceLoad(count, finalEvent);
        } else {
            sink->InterfaceSave(count, finalEvent);
        }
    });
}

HRESULT COrvelModel::Create()
{
    HRESULT result = S_OK;
    try {
        // Calls run in table order, and the first failure stops the rest.
        for (const auto& call : model_.create) {
            configure(call);
        }
    } catch (...) {
        result = boundaryResult();
    }
    // A class that does not report errors answers S_OK even when a call failed and the later calls
    // were skipped.
    return model_.createReportsErrors ? result : S_OK;
}

void COrvelModel::configure(const CreateCall& call)
{
    const IID& iid = groupKindInterface(call.group);
    com::ComPtr<IUnknown> member;
    {
        // E_NOINTERFACE is not thrown here; it leaves raw null, and member is then passed to
        // require.
        void* raw = nullptr;
        IUnknown* inner = groupOf(call.group);
        if (inner != nullptr) {
            const HRESULT hr = inner->QueryInterface(iid, &raw);
            if (FAILED(hr) && hr != E_NOINTERFACE) {
                throw _com_error(hr);
            }
        }
        member.Attach(static_cast<IUnknown*>(raw));
    }
    require(member);
    // FeatureA and FeatureB arguments take the current flags set by put_FeatureQueryMask instead
    // of the table's value.
    std::int32_t value = call.value;
    if (call.argument == CreateArgument::FeatureA) {
        value = featureA_.load();
    } else if (call.argument == CreateArgument::FeatureB) {
        value = featureB_.load();
    }
    // The flag setters take the value narrowed to SHORT, while the constant and value setters take
    // it whole.
    const auto flag = static_cast<SHORT>(value);
    IUnknown* raw = member.Get();
    HRESULT hr = E_NOTIMPL;
    // group * 100 + slot picks the setter, so group 5 slot 34 gives 534. Any other pair leaves hr
    // at E_NOTIMPL for checked.
    switch (call.group * 100 + call.slot) {
    case 534: hr = static_cast<IOrvelNvGroup5*>(raw)->PutFeatureFlag(flag); break;
    case 618: hr = static_cast<IOrvelNvGroup6*>(raw)->PutFeatureFlag(flag); break;
    case 728: hr = static_cast<IOrvelNvGroup7*>(raw)->PutSecondFeatureFlag(flag); break;
    case 855: hr = static_cast<IOrvelNvGroup8*>(raw)->PutSecondFeatureFlag(flag); break;
    case 917: hr = static_cast<IOrvelNvGroup9*>(raw)->PutSecondFeatureFlag(flag); break;
    case 1006: hr = static_cast<IOrvelNvGroup10*>(raw)->PutFirstConstant(value); break;
    case 1008: hr = static_cast<IOrvelNvGroup10*>(raw)->PutSecondConstant(value); break;
    case 1518: hr = static_cast<IOrvelNvGroup15*>(raw)->PutFeatureFlag(flag); break;
    case 1524: hr = static_cast<IOrvelNvGroup15*>(raw)->PutConstant(value); break;
    case 2314: hr = static_cast<IOrvelNvGroup23*>(raw)->PutSecondFeatureValue(value); break;
    case 2410: hr = static_cast<IOrvelNvGroup24*>(raw)->PutSecondFeatureValue(value); break;
    default: break;
    }
    checked(hr, raw, iid);
}

HRESULT COrvelModel::LoadFromPhone(IUnknown* pPhone, BSTR spCode, SHORT instanceId, LONG operType)
{
    return transfer(true, pPhone, spCode, instanceId, operType);
}

HRESULT COrvelModel::SaveToPhone(IUnknown* pPhone, BSTR spCode, SHORT instanceId, LONG operType)
{
    return transfer(false, pPhone, spCode, instanceId, operType);
}

HRESULT COrvelModel::transfer(bool load, IUnknown* pPhone, BSTR spCode, SHORT instanceId, LONG operType)
{
    // The operation type is checked before the lock is taken, so an unaccepted type fails at once
    // without any event.
    if (!coversOperType(model_.acceptedOperTypes, operType)) {
        return E_FAIL;
    }
    // A wait that times out or is abandoned fails the transfer without firing any event.
    OperationLock lock(*operationLock_, timeoutMs_);
    if (!lock.owned()) {
        return E_FAIL;
    }
    Transfer run{load, pPhone, {}, {}, spCode, instanceId};
    HRESULT result = S_OK;
    try {
        run.phone = query<IOrvelPhone>(pPhone);
        com::ComPtr<IOrvelPhoneModule> module;
        // query gives null when the phone module lacks the service-programming interface, and the
        // steps that need it pass it through require.
        checked(require(run.phone)->GetPhoneModule(pmServiceProgramming, 0, module.ReleaseAndGetAddressOf()),
            run.phone);
        run.module = query<IOrvelModServiceProgramming>(module.Get());
        for (const auto& step : model_.opening) {
            runStep(run, step);
        }
        // A save puts the phone into diagnostic offline before the blocks and resets it
        // afterwards, each change fired as a progress event with count 0.
        if (!load) {
            checked(run.phone->put_PhoneMode(modeDiagnosticOffline), run.phone);
            fire(false, 0, false);
        }
        for (const auto& block : model_.blocks) {
            // Blocks not meant for this operation type are skipped; a load runs each block's load
            // steps and a save its save steps.
            if (!runsForOperType(block, operType)) {
                continue;
            }
            for (const auto& step : load ? block.load : block.save) {
                runStep(run, step);
            }
        }
        if (!load) {
            checked(run.phone->put_PhoneMode(modeReset), run.phone);
            fire(false, 0, false);
        }
    } catch (...) {
        result = boundaryResult();
        // On failure the final event carries kFailedCount, whatever had been summed.
        run.errorCount = kFailedCount;
    }
    // The final event is fired on success and on failure alike.
    fire(load, run.errorCount, true);
    return result;
}

void COrvelModel::runStep(Transfer& run, const Step& step)
{
    switch (step.kind) {
    case StepKind::Spc:
        checked(require(run.module)->SendSPC(nullptr, run.spCode, 0), run.module);
        fire(run.load, 0, false);
        return;
    case StepKind::Prl: prlStep(run); return;
    case StepKind::DialingPlan: dialingPlanStep(run); return;
    case StepKind::BasePrl:
    case StepKind::BasePrlAccepting60:
    case StepKind::ServiceTable:
    case StepKind::VoiceData:
    case StepKind::PhoneValue: runBaseStep(run, step); return;
    case StepKind::Group: groupStepOf(run, step.group); return;
    // Counts a group's failed commands without loading or saving it.
    case StepKind::GroupCount: countFailures(run, demand<IOrvelModelIntfLdSv>(groupOf(step.group))); return;
    case StepKind::Item372: {
        std::array<BYTE, protocol::nv::kDataSize> data{};
        SHORT status = 0;
        auto* module = require(run.module);
        checked(module->GetNVItem(kServiceTableSizeItem, 0, data.data(), &status), module);
        fire(run.load, 0, false);
        VARIANT value;
        VariantInit(&value);
        // A nonzero status leaves value VT_EMPTY, and that empty VARIANT is still handed to the
        // step's group.
        if (status == 0) {
            value = shortVariant(int16At(data.data(), 0));
        }
        putItem372(step.group, value);
        return;
    }
    }
}

void COrvelModel::groupStepOf(Transfer& run, int kind)
{
    auto group = demand<IOrvelModelIntfLdSv>(groupOf(kind));
    IUnknown* module = run.module.Get();
    IUnknown* translator = translator_.Get();
    // A load also passes the phone argument; a save passes only the module, translator, code,
    // instance and kind.
    if (run.load) {
        checked(group->LoadFromPhone(module, run.phoneArgument, translator, run.spCode, run.instanceId, kind), group);
    } else {
        checked(group->SaveToPhone(module, translator, run.spCode, run.instanceId, kind), group);
    }
    countFailures(run, group);
}

void COrvelModel::countFailures(Transfer& run, const com::ComPtr<IOrvelModelIntfLdSv>& group)
{
    const SHORT failed = checkedCount(group, &IOrvelModelIntfLdSv::get_CmdFailCount);
    // Failures add up across groups, and each group's own count goes to the sinks as a progress
    // event.
    run.errorCount += failed;
    fire(run.load, failed, false);
}

void COrvelModel::putItem372(int kind, const VARIANT& value)
{
    auto group = demand<IOrvelNvGroup19>(groupOf(kind));
    checked(group->PutItem372(value), group);
}

void COrvelModel::importItem372(IUnknown* source)
{
    // Item 372 is put into group kind 19.
    constexpr int kKind = 19;
    {
        auto configuration = query<IStorage>(source);
        CZrnPhoneStorage accessor;
        if (configuration && accessor.Attach(configuration.Get(), true)) {
            // The record is outside input: only its first two data bytes
            // are used, and a record of another item is not there.
            std::array<BYTE, protocol::nv::kDataSize> data{};
            WORD status = 0;
            VARIANT value;
            VariantInit(&value);
            // A failed read leaves value empty, and that empty value is still put into the group.
            if (accessor.ReadItem(kServiceTableSizeItem, data.data(), &status, 0)) {
                value = shortVariant(int16At(data.data(), 0));
            }
            putItem372(kKind, value);
            // The accessor is detached before group 19 loads from the same source.
            accessor.Detach(true);
        }
    }
    auto group = demand<IOrvelModelIntfLdSv>(groupOf(kKind));
    // Group 19's own storage load runs after the item is put, whether or not the source was a
    // configuration storage.
    checked(group->LoadFromStorage(source, 0, translator_.Get()), group);
}

void COrvelModel::prlStep(Transfer& run)
{
    // There is one roaming list per NAM, from NAM 0 upward; each NAM fires a progress event even
    // when a save had no list to send.
    for (int nam = 0; nam < model_.roamingLists; ++nam) {
        auto* module = require(run.module);
        if (run.load) {
            // On load the fresh stream is stored before the request so the phone's answer fills
            // the held list; applyPrlRule clears it again on any result but S_OK.
            auto stream = newMemoryStream();
            setRoamingList(nam, stream);
            const HRESULT hr = module->RequestPRL(static_cast<SHORT>(nam), stream.Get());
            applyPrlRule(model_.loadRule, hr, nam, true, module);
        } else if (auto stream = roamingList(nam)) {
            const HRESULT hr = module->SendPRL(static_cast<SHORT>(nam), stream.Get());
            applyPrlRule(model_.saveRule, hr, nam, false, module);
        }
        fire(run.load, 0, false);
    }
}

// On load a new stream takes the place of the plan held; a phone code other
// than 67 fails as 0x80040000 plus the low word, and any success but S_OK
// leaves no plan. On save only S_OK goes on: a non-failure value thrown
// becomes E_FAIL at the method boundary, so a stopped save never reports
// success.
void COrvelModel::dialingPlanStep(Transfer& run)
{
    if (run.load) {
        auto stream = newMemoryStream();
        replace(dialingPlan_, stream);
        auto* module = require(run.module);
        const HRESULT hr = module->RequestDialingPlan(stream.Get());
        checked(hr, module);
        if (hr != S_OK) {
            replace(dialingPlan_, nullptr);
            const auto low = static_cast<unsigned>(hr) & 0xFFFFu;
            // low - kPhoneCodeBase is the phone code. The no-dialing-plan code, and any low word
            // at or below the base, leave no plan without failing.
            if (low > kPhoneCodeBase && low - kPhoneCodeBase != kPhoneCodeNoDialingPlan) {
                throw _com_error(static_cast<HRESULT>(0x80040000u + low));
            }
        }
    } else if (auto plan = held(dialingPlan_)) {
        auto* module = require(run.module);
        const HRESULT hr = module->SendDialingPlan(plan.Get());
        checked(hr, module);
        if (hr != S_OK) {
            throw _com_error(hr);
        }
    }
    fire(run.load, 0, false);
}

void COrvelModel::applyPrlRule(PrlRule rule, HRESULT result, int nam, bool load, IUnknown* module)
{
    // Failures are thrown first, so only success values go further.
    checked(result, module, IID_IOrvelModServiceProgramming);
    if (result == S_OK) {
        return;
    }
    if (load) {
        // A non-S_OK success on load drops the list just stored, so a partial list is never held.
        setRoamingList(nam, nullptr);
    }
    const auto low = static_cast<unsigned>(result) & 0xFFFFu;
    if (rule == PrlRule::Send) {
        // Under the Send rule every non-S_OK success is thrown: above the base as 0x80040000 plus
        // the low word, otherwise as the value itself, which boundaryResult turns into E_FAIL.
        throw _com_error(low > kPhoneCodeBase ? static_cast<HRESULT>(0x80040000u + low) : result);
    }
    // Other rules map the value and throw only a mapped failure, so a mapped success lets the
    // transfer go on.
    const PhoneResult mapped = mapPhoneResult(result);
    if (FAILED(mapped.hr)) {
        throw _com_error(mapped.hr);
    }
}

HRESULT COrvelModel::PhoneResponse(IUnknown* pPhone, SAFEARRAY** pPhResponse, LONG callbackCode)
{
    // Code 0 is answered with S_OK and routed nowhere.
    if (callbackCode == 0) {
        return S_OK;
    }
    // Codes above 63 cannot be tested against the 64-bit unrouted mask, so they are refused before
    // the shift, as are kUncodedGroupKind and codes whose bit is set. Code 5 with bit 5 clear goes
    // to group kind 5.
    if (callbackCode < 0 || callbackCode > 63 || callbackCode == kUncodedGroupKind
        || (model_.unroutedCodes & (std::uint64_t{1} << callbackCode)) != 0) {
        return E_NOINTERFACE;
    }
    try {
        auto group = query<IOrvelModelIntfLdSv>(groupOf(callbackCode));
        if (!group) {
            return E_NOINTERFACE;
        }
        checked(group->PhoneResponse(pPhone, translator_.Get(), pPhResponse), group);
        return S_OK;
    } catch (...) {
        return boundaryResult();
    }
}

HRESULT COrvelModel::put_SwVersion(LONG)
{
    // The value is ignored; the class only chooses between E_NOTIMPL and S_OK.
    return model_.swVersion == MethodPolicy::NotImplemented ? E_NOTIMPL : S_OK;
}

HRESULT COrvelModel::put_Feature(LONG featToSet, LONG newVal)
{
    if (model_.feature == MethodPolicy::NotImplemented) {
        return E_NOTIMPL;
    }
    // Only base classes with voice features record the backup and restore switches; other feature
    // numbers are accepted and dropped.
    if (model_.base != nullptr && model_.base->voiceFeatures) {
        if (featToSet == kVoiceBackupFeature) {
            voiceBackup_ = newVal;
        } else if (featToSet == kVoiceRestoreFeature) {
            voiceRestore_ = newVal;
        }
    }
    return S_OK;
}

template <typename Keep>
HRESULT COrvelModel::loadClientStream(MethodPolicy policy, IUnknown* client, com::ComPtr<IStream>& slot,
    std::size_t limit, Keep keep)
{
    // Any policy but Perform answers without looking at the client: NotImplemented gives
    // E_NOTIMPL, anything else S_OK.
    if (policy != MethodPolicy::Perform) {
        return policy == MethodPolicy::NotImplemented ? E_NOTIMPL : S_OK;
    }
    if (client == nullptr) {
        return E_POINTER;
    }
    try {
        auto source = query<IStream>(client);
        // A client without IStream replaces the slot with a new blank stream and returns
        // E_POINTER.
        if (!source) {
            replace(slot, newMemoryStream());
            return E_POINTER;
        }
        std::size_t copied = 0;
        auto copy = boundedCopy(source.Get(), limit, &copied);
        // An oversize source leaves the slot as it was and returns E_FAIL.
        if (!copy) {
            return E_FAIL;
        }
        // keep decides what is stored, and copied is the exact byte count of the copy.
        return keep(std::move(copy), copied);
    } catch (...) {
        return boundaryResult();
    }
}

// The NAM is not looked at. A source without IStream leaves an empty plan;
// a source longer than the largest plan, or one that cannot be read whole,
// leaves the plan held as it was, so no part of a plan is ever kept.
HRESULT COrvelModel::LoadDialingPlan(SHORT, IUnknown* dpStream)
{
    return loadClientStream(model_.loadDialingPlan, dpStream, dialingPlan_, kMaxDialingPlanFile,
        [this](com::ComPtr<IStream> copy, std::size_t) {
            replace(dialingPlan_, std::move(copy));
            return S_OK;
        });
}

// The copy is kept whole (up to its bound, else E_FAIL with the branding
// held as it was); its first 300 bytes, zero-padded, go to group 8 unless
// it is empty.
HRESULT COrvelModel::LoadCarrierBrandingInfo(IUnknown* cbStream)
{
    return loadClientStream(model_.loadCarrierBranding, cbStream, carrierBranding_, kMaxCarrierBrandingCopy,
        [this](com::ComPtr<IStream> copy, std::size_t copied) {
            // block starts zeroed, so a copy shorter than kCarrierBrandingSize leaves zeros at its
            // end.
            std::array<BYTE, kCarrierBrandingSize> block{};
            if (copied != 0) {
                ULONG read = 0;
                // Reading moves the copy's position, so it is rewound before being held.
                checked(copy->Read(block.data(), static_cast<ULONG>(block.size()), &read), copy);
                LARGE_INTEGER start{};
                checked(copy->Seek(start, STREAM_SEEK_SET, nullptr), copy);
            }
            replace(carrierBranding_, std::move(copy));
            if (copied == 0) {
                return S_OK;
            }
            auto group8 = demand<IOrvelNvGroup8>(groupOf(8));
            checked(group8->PutCarrierBranding(block.data()), group8);
            return S_OK;
        });
}

HRESULT COrvelModel::get_LoadInterfaceCount(LONG operType, SHORT* pVal)
{
    return interfaceCount(model_, model_.loadCount, operType, pVal);
}

HRESULT COrvelModel::get_SaveInterfaceCount(LONG operType, SHORT* pVal)
{
    return interfaceCount(model_, model_.saveCount, operType, pVal);
}

HRESULT COrvelModel::put_FeatureQueryMask(SAFEARRAY** newVal)
{
    // A class that keeps no feature bit does not look at the mask.
    if (newVal == nullptr || *newVal == nullptr || (!model_.featureA.kept && !model_.featureB.kept)) {
        return S_OK;
    }
    SAFEARRAY* array = *newVal;
    void* raw = nullptr;
    if (const HRESULT hr = SafeArrayAccessData(array, &raw); FAILED(hr)) {
        return hr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(raw);
    // Only the first dimension's element count is taken as the byte length.
    const std::size_t size = array->rgsabound[0].cElements;
    // Bytes past the array read as 0.
    const auto byteAt = [&](std::size_t index) -> std::uint8_t { return index < size ? bytes[index] : 0; };
    if (model_.featureA.kept) {
        // Feature A is bit 0x04 of byte 21 and feature B is bit 0x10 of byte 23. A 22-byte mask
        // still sets feature A from byte 21 but reads byte 23 as 0, so feature B becomes 0.
        featureA_ = (byteAt(21) & 0x04) != 0 ? 1 : 0;
    }
    if (model_.featureB.kept) {
        featureB_ = (byteAt(23) & 0x10) != 0 ? 1 : 0;
    }
    // The result of SafeArrayUnaccessData becomes the method's result.
    return SafeArrayUnaccessData(array);
}

HRESULT COrvelModel::LoadPRL(SHORT nam, IUnknown* rlStream)
{
    if (model_.loadPrl == MethodPolicy::NotImplemented) {
        return E_NOTIMPL;
    }
    // A base class hands the list to the base helper before the policy, count and range checks
    // below.
    if (base_) {
        return base_->LoadPrl(nam, rlStream);
    }
    if (model_.roamingLists <= 0 || model_.loadPrl == MethodPolicy::Ignore) {
        return S_OK;
    }
    if (rlStream == nullptr) {
        return E_POINTER;
    }
    if (nam < 0 || nam >= model_.roamingLists) {
        return E_FAIL;
    }
    try {
        auto source = query<IStream>(rlStream);
        // The held list is cleared before copying, so a missing interface, an oversize source or a
        // failing copy leaves the NAM with no list.
        setRoamingList(nam, nullptr);
        if (!source) {
            return E_POINTER;
        }
        auto copy = boundedCopy(source.Get(), kMaxRoamingListFile);
        if (!copy) {
            return E_FAIL;
        }
        setRoamingList(nam, std::move(copy));
        return S_OK;
    } catch (...) {
        return boundaryResult();
    }
}

template <typename Body> HRESULT COrvelModel::streamOperation(Body body)
{
    // Ignore also skips the lock.
    if (model_.streams == MethodPolicy::Ignore) {
        return S_OK;
    }
    // Loading and saving through a stream take the same timed lock as transfers.
    OperationLock lock(*operationLock_, timeoutMs_);
    if (!lock.owned()) {
        return E_FAIL;
    }
    try {
        body();
        return S_OK;
    } catch (...) {
        return boundaryResult();
    }
}

HRESULT COrvelModel::LoadFromStream(IUnknown*, BSTR, IUnknown* pUnkStream, LONG streamType, SHORT)
{
    return streamOperation([&] {
        for (const int kind : model_.streamOrder) {
            // Kind 19 is loaded last, with the stored item 372.
            if ((model_.item372Import || base_) && kind == 19) {
                continue;
            }
            auto group = demand<IOrvelModelIntfLdSv>(groupOf(kind));
            checked(group->LoadFromStorage(pUnkStream, streamType, translator_.Get()), group);
        }
        // Item 372 is imported only from a configuration storage (type 0); for other types with
        // item372Import, this loop and call leave group 19 unloaded.
        if (model_.item372Import && streamType == 0) {
            importItem372(pUnkStream);
        }
        if (base_) {
            loadStreamExtras(pUnkStream, streamType);
        }
        if (model_.sidNidImport) {
            importSidNid(pUnkStream, streamType);
        }
    });
}

HRESULT COrvelModel::SaveToStream(IUnknown*, BSTR, IUnknown* pUnkStream, LONG streamType, SHORT)
{
    return streamOperation([&] {
        // saveStreamOrder replaces streamOrder when it is given, and no kind is skipped on save.
        const auto order = model_.saveStreamOrder.empty() ? model_.streamOrder : model_.saveStreamOrder;
        for (const int kind : order) {
            auto group = demand<IOrvelModelIntfLdSv>(groupOf(kind));
            checked(group->SaveToStorage(pUnkStream, streamType, translator_.Get()), group.Get(),
                IID_IOrvelModelIntfLdSv);
        }
        if (base_) {
            saveStreamExtras(pUnkStream, streamType);
        }
        // Configuration extras are written only into a configuration storage (type 0).
        if (model_.zrnExtras && streamType == 0) {
            writeZrnExtras(pUnkStream);
        }
    });
}

// What is held goes into the configuration; a write or the commit that the
// storage refuses fails the save (requireZrnWrite), so a backup never lacks
// a list, the plan or the branding unseen. What is not held, and what the
// class does not keep, is not written.
void COrvelModel::writeZrnExtras(IUnknown* storage)
{
    auto configuration = query<IStorage>(storage);
    CZrnPhoneStorage accessor;
    // A storage that is not a configuration, or that the accessor cannot attach, gets no extras
    // without failing the save.
    if (!configuration || !accessor.Attach(configuration.Get(), false)) {
        return;
    }
    writeZrnRoamingLists(
        accessor, model_.roamingLists, [this](int nam) { return roamingList(nam); }, model_.zrnItem217);
    if (model_.loadDialingPlan == MethodPolicy::Perform) {
        if (auto plan = held(dialingPlan_)) {
            requireZrnWrite(accessor, accessor.WriteDialingPlan(plan.Get()));
        }
    }
    if (model_.loadCarrierBranding == MethodPolicy::Perform) {
        // Group 8's block replaces the branding held.
        std::array<BYTE, kCarrierBrandingSize> block{};
        auto group8 = demand<IOrvelNvGroup8>(groupOf(8));
        checked(group8->GetCarrierBranding(block.data()), group8);
        // The new stream is rewound after writing so WriteCarrierBranding reads it from byte 0,
        // and the same stream becomes the held branding.
        auto branding = newMemoryStream();
        ULONG written = 0;
        checked(branding->Write(block.data(), static_cast<ULONG>(block.size()), &written), branding);
        LARGE_INTEGER start{};
        checked(branding->Seek(start, STREAM_SEEK_SET, nullptr), branding);
        replace(carrierBranding_, branding);
        requireZrnWrite(accessor, accessor.WriteCarrierBranding(branding.Get()));
    }
    // The commit comes after every write.
    commitZrnExtras(accessor);
}

void COrvelModel::importSidNid(IUnknown* source, LONG streamType)
{
    auto group4 = demand<IOrvelNvGroup4>(groupOf(4));
    // A negative NAM count reads no NAM, and a count above four is cut to four.
    const SHORT namCount = checkedCount(group4, &IOrvelNvGroup4::GetNamCount);
    // The items are indexed by NAM 0 to 3.
    const int nams = std::clamp<int>(namCount, 0, 4);

    SidNidItems found{};
    // Type 0 reads a configuration storage and type 1 an NV image; any other type, or a source of
    // neither kind, imports nothing.
    if (streamType == 0) {
        if (!readConfigurationSidNid(source, nams, found)) {
            return;
        }
    } else if (streamType == 1) {
        if (!readImageSidNid(source, nams, found)) {
            return;
        }
    } else {
        return;
    }

    bool home = false;
    bool pairs = false;
    for (int nam = 0; nam < nams; ++nam) {
        // home is set when any NAM has item 259 or 255, and pairs when any has item 38 or 13.
        home = home || found[nam].home || found[nam].homeLock;
        pairs = pairs || found[nam].pairs || found[nam].locks;
    }
    const std::int32_t flag = featureA_.load();
    // Feature A picks the target: 0 writes home SID/NIDs to group 5 and 1 writes pairs to group
    // 15. Either needs its own items found and the other kind absent, so a source holding both
    // kinds imports neither.
    if (flag == 0 && home && !pairs) {
        putHomeSidNid(groupOf(5), nams, found);
    } else if (flag == 1 && !home && pairs) {
        putSidNidPairs(groupOf(15), nams, found);
    }
}

} // namespace vemo::models
