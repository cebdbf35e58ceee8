// The phone-model class: one implementation that every model class of
// Tarrow runs, driven by its constant description (model_class.h). An object
// aggregates the class's NV groups (created by class id, inner unknowns
// held in member order) and the translation object, and moves the groups'
// data between a phone (through its service-programming module), a backup
// storage or NV image, and the groups. Free-threaded: transfers (phone and
// stream) are serialised by the operation lock, a recursive mutex owned by
// the transfer's thread; PhoneResponse, LoadPRL, FeatureQueryMask, Create
// and the counts take no lock, so replies reach a group while its transfer
// waits for them. Events fire on the transfer's thread, one sink at a time,
// outside every lock but the operation lock.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "com/connection_point.h"
#include "com/object.h"
#include "interfaces/orvel_modules.h"
#include "interfaces/orvel_tarrow.h"
#include "models/framework/OrvelModelBase.h"
#include "models/framework/model_class.h"
#include "platform/mutex.h"

struct IStream;

namespace vemo::models {

// The longest dialing plan LoadDialingPlan keeps: the phone component's
// largest valid plan (signature, version, a name of at most 28 characters
// and its end, the 10-byte header, the count, 255 entries of 15 bytes, the
// 16-bit checksum).
inline constexpr std::size_t kMaxDialingPlanFile = 12 + 1 + 29 + 10 + 1 + 255 * 15 + 2;
// The carrier-branding block group 8 takes and gives, and the longest
// client stream LoadCarrierBrandingInfo keeps a copy of.
inline constexpr std::size_t kCarrierBrandingSize = 300;
inline constexpr std::size_t kMaxCarrierBrandingCopy = 4 * kCarrierBrandingSize;
// The production wait for the operation lock, shortened by the time scale.
inline constexpr DWORD kOperationTimeoutMs = 120000;

class COrvelModel;

// QueryInterface rows after IOrvelModel: the group contract is refused, the
// kinds' interfaces go to their groups in the class's order.
struct ModelGroupEntries {
    static bool find(COrvelModel* self, REFIID iid, void** out, HRESULT& hr);
};

class COrvelModel : public com::ComObjectRoot, public IOrvelModel, public com::ConnectionPointContainer {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelModel>, ModelGroupEntries, com::Entry<IConnectionPointContainer>>;

    explicit COrvelModel(const ModelClass& model);
    ~COrvelModel();

    HRESULT FinalConstruct();
    void FinalRelease();

    const ModelClass& modelClass() const { return model_; }

    // IOrvelModel
    HRESULT Create() override;
    HRESULT LoadFromPhone(IUnknown* pPhone, BSTR spCode, SHORT instanceId, LONG operType) override;
    HRESULT SaveToPhone(IUnknown* pPhone, BSTR spCode, SHORT instanceId, LONG operType) override;
    HRESULT PhoneResponse(IUnknown* pPhone, SAFEARRAY** pPhResponse, LONG callbackCode) override;
    HRESULT put_SwVersion(LONG newVal) override;
    HRESULT put_Feature(LONG featToSet, LONG newVal) override;
    HRESULT LoadFromStream(IUnknown* pUnkPhone, BSTR spCode, IUnknown* pUnkStream, LONG streamType,
        SHORT instanceId) override;
    HRESULT SaveToStream(IUnknown* pUnkPhone, BSTR spCode, IUnknown* pUnkStream, LONG streamType,
        SHORT instanceId) override;
    HRESULT get_LoadInterfaceCount(LONG operType, SHORT* pVal) override;
    HRESULT get_SaveInterfaceCount(LONG operType, SHORT* pVal) override;
    HRESULT put_FeatureQueryMask(SAFEARRAY** newVal) override;
    HRESULT LoadPRL(SHORT nam, IUnknown* rlStream) override;
    HRESULT LoadDialingPlan(SHORT nam, IUnknown* dpStream) override;
    HRESULT LoadCarrierBrandingInfo(IUnknown* cbStream) override;

    // The inner unknown of the group of `kind`, or null.
    IUnknown* groupOf(int kind) const;
    // The roaming list held for `nam` (a new reference), or null.
    com::ComPtr<IStream> roamingList(int nam);
    // The dialing plan and the carrier branding held (new references), or
    // null.
    com::ComPtr<IStream> dialingPlan();
    com::ComPtr<IStream> carrierBranding();
    std::int32_t featureA() const { return featureA_.load(); }
    std::int32_t featureB() const { return featureB_.load(); }
    // The newer models' shared base, for the classes that use it; else null.
    OrvelModelBase* base() const { return base_.get(); }

private:
    // One transfer with the phone, on its caller's thread.
    struct Transfer {
        bool load;
        IUnknown* phoneArgument;
        com::ComPtr<IOrvelPhone> phone;
        com::ComPtr<IOrvelModServiceProgramming> module;
        BSTR spCode;
        SHORT instanceId;
        std::int32_t errorCount = 0;
    };
    class OperationLock;

    void fire(bool load, std::int32_t errorCount, bool final);
    HRESULT transfer(bool load, IUnknown* pPhone, BSTR spCode, SHORT instanceId, LONG operType);
    void runStep(Transfer& transfer, const Step& step);
    void prlStep(Transfer& transfer);
    void dialingPlanStep(Transfer& transfer);
    // The base's step kinds (model_base_steps.cpp).
    void runBaseStep(Transfer& transfer, const Step& step);
    void groupStepOf(Transfer& transfer, int kind);
    // The end of a group's step: its failed commands count against the
    // transfer and are the step's progress event.
    void countFailures(Transfer& transfer, const com::ComPtr<IOrvelModelIntfLdSv>& group);
    void loadStreamExtras(IUnknown* source, LONG streamType);
    void saveStreamExtras(IUnknown* target, LONG streamType);
    void applyPrlRule(PrlRule rule, HRESULT result, int nam, bool load, IUnknown* module);
    void configure(const CreateCall& call);
    void putItem372(int kind, const VARIANT& value);
    void importItem372(IUnknown* source);
    // The frame of both stream calls: skipped where the model ignores
    // streams, run under the operation lock, failures become the result.
    template <typename Body> HRESULT streamOperation(Body body);
    void importSidNid(IUnknown* source, LONG streamType);
    void writeZrnExtras(IUnknown* storage);
    void setRoamingList(int nam, com::ComPtr<IStream> stream);
    com::ComPtr<IStream> held(const com::ComPtr<IStream>& slot);
    void replace(com::ComPtr<IStream>& slot, com::ComPtr<IStream> stream);
    // A load of a client's stream into `slot` under the row's `policy`
    // (NotImplemented: E_NOTIMPL; Ignore: S_OK, nothing read): a source that
    // is no stream empties the slot (E_POINTER); one of more than `limit`
    // bytes, or one that cannot be read whole, leaves it as it was (E_FAIL);
    // else `keep(copy, bytes)` decides, its failures thrown to the boundary.
    template <typename Keep>
    HRESULT loadClientStream(MethodPolicy policy, IUnknown* client, com::ComPtr<IStream>& slot, std::size_t limit,
        Keep keep);

    const ModelClass& model_;
    com::ConnectionPoint<IOrvelPhoneModelEvents> events_{*this};
    // Inner unknowns, by member index.
    std::vector<com::ComPtr<IUnknown>> groups_;
    com::ComPtr<IOrvelNvTranslate> translator_;
    std::unique_ptr<platform::Mutex> operationLock_;
    DWORD timeoutMs_ = kOperationTimeoutMs;
    std::atomic<std::int32_t> featureA_;
    std::atomic<std::int32_t> featureB_;
    // Guarded by the object's lock: LoadPRL, LoadDialingPlan and
    // LoadCarrierBrandingInfo run without the operation lock.
    std::vector<com::ComPtr<IStream>> roamingLists_;
    com::ComPtr<IStream> dialingPlan_;
    com::ComPtr<IStream> carrierBranding_;
    std::unique_ptr<OrvelModelBase> base_;
    std::atomic<LONG> voiceBackup_{0};
    std::atomic<LONG> voiceRestore_{0};
};

} // namespace vemo::models
