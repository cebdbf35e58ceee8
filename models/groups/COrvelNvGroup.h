// The NV-group stand-in: one table-driven class that serves every group
// class id (models/groups/nv_group_table.h). An object holds the NV items of
// its row that it loaded (from a phone or a storage) or that its slots put,
// and writes only those. It answers IOrvelModelIntfLdSv and its kind's
// interface, inside an aggregate or alone. LoadFromPhone and SaveToPhone run
// on the model's thread and wait (bounded) until PhoneResponse, called on
// the phone's delivery thread, brought every reply; the object's own lock
// guards its items and the outstanding requests.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "com/object.h"
#include "interfaces/orvel_tarrow.h"
#include "models/groups/nv_group_table.h"

namespace vemo::models::groups {

class COrvelNvGroup;

// Answers the kind's interface id with the object's interface of that kind.
struct KindEntry {
    template <class T> static bool find(T* self, REFIID iid, void** out, HRESULT& hr)
    {
        return self->findKindInterface(iid, out, hr);
    }
};

#define VEMO_NV_GROUP_BASES                                                                                            \
public                                                                                                                 \
    IOrvelNvGroup1, public IOrvelNvGroup2, public IOrvelNvGroup3, public IOrvelNvGroup4, public IOrvelNvGroup5,        \
        public IOrvelNvGroup6, public IOrvelNvGroup7, public IOrvelNvGroup8, public IOrvelNvGroup9,                    \
        public IOrvelNvGroup10, public IOrvelNvGroup11, public IOrvelNvGroup12, public IOrvelNvGroup13,                \
        public IOrvelNvGroup14, public IOrvelNvGroup15, public IOrvelNvGroup16, public IOrvelNvGroup17,                \
        public IOrvelNvGroup18, public IOrvelNvGroup19, public IOrvelNvGroup20, public IOrvelNvGroup21,                \
        public IOrvelNvGroup22, public IOrvelNvGroup23, public IOrvelNvGroup24, public IOrvelNvGroup25,                \
        public IOrvelNvGroup26, public IOrvelNvGroup27, public IOrvelNvGroup28, public IOrvelNvGroup29,                \
        public IOrvelNvGroup30

class COrvelNvGroup : public com::ComObjectRoot, public IOrvelModelIntfLdSv, VEMO_NV_GROUP_BASES {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelModelIntfLdSv>, KindEntry>;
    using Record = std::array<std::uint8_t, 128>;
    // (item, index); plain items have index 0.
    using Key = std::pair<std::uint16_t, std::uint8_t>;

    explicit COrvelNvGroup(const GroupClass& row);

    bool findKindInterface(REFIID iid, void** out, HRESULT& hr);

    // IOrvelModelIntfLdSv
    HRESULT LoadFromPhone(IUnknown* pPhoneNV, IUnknown* pPhone, IUnknown* pTranslate, BSTR spCode, SHORT instanceId,
        LONG callbackCode) override;
    HRESULT SaveToPhone(IUnknown* pPhone, IUnknown* pTranslate, BSTR spCode, SHORT instanceId,
        LONG callbackCode) override;
    HRESULT PhoneResponse(IUnknown* pPhone, IUnknown* pTranslate, SAFEARRAY** pPhResponse) override;
    HRESULT get_CmdFailCount(SHORT* pVal) override;
    HRESULT LoadFromStorage(IUnknown* pStorage, LONG storageType, IUnknown* pTranslate) override;
    HRESULT SaveToStorage(IUnknown* pStorage, LONG storageType, IUnknown* pTranslate) override;

    // Kind slots with a use (one method serves every kind that has it).
    HRESULT GetNamCount(SHORT* count) override;
    HRESULT PutPrlNam(SHORT nam) override;
    HRESULT PutHomeSid(SHORT nam, LONG index, VARIANT value) override;
    HRESULT PutHomeNid(SHORT nam, LONG index, VARIANT value) override;
    HRESULT PutLockSid(SHORT nam, LONG index, VARIANT value) override;
    HRESULT PutFeatureFlag(SHORT flag) override;
    HRESULT GetHomePairCount(SHORT* count) override;
    HRESULT GetLockCount(SHORT* count) override;
    HRESULT PutSecondFeatureFlag(SHORT flag) override;
    HRESULT GetCarrierBranding(BYTE* data) override;
    HRESULT PutCarrierBranding(BYTE* data) override;
    HRESULT PutFirstConstant(LONG value) override;
    HRESULT PutSecondConstant(LONG value) override;
    HRESULT PutSid(SHORT nam, LONG index, VARIANT value) override;
    HRESULT PutNid(SHORT nam, LONG index, VARIANT value) override;
    HRESULT PutLockFlag(SHORT nam, LONG index, VARIANT value) override;
    HRESULT GetPairCount(SHORT* count) override;
    HRESULT PutConstant(LONG value) override;
    HRESULT PutItem372(VARIANT value) override;
    HRESULT PutSecondFeatureValue(LONG value) override;
    HRESULT PutPhoneValue(VARIANT value) override;

    // Slots no model calls: E_NOTIMPL, logged.
    // clang-format off
#define VEMO_NV_GROUP_SLOT(n)                                                                                          \
    HRESULT Slot##n() override                                                                                         \
    {                                                                                                                  \
        return unusedSlot(n);                                                                                          \
    }
    VEMO_NV_GROUP_SLOT(3) VEMO_NV_GROUP_SLOT(4) VEMO_NV_GROUP_SLOT(5) VEMO_NV_GROUP_SLOT(6) VEMO_NV_GROUP_SLOT(7)
    VEMO_NV_GROUP_SLOT(8) VEMO_NV_GROUP_SLOT(9) VEMO_NV_GROUP_SLOT(10) VEMO_NV_GROUP_SLOT(11) VEMO_NV_GROUP_SLOT(12)
    VEMO_NV_GROUP_SLOT(13) VEMO_NV_GROUP_SLOT(14) VEMO_NV_GROUP_SLOT(15) VEMO_NV_GROUP_SLOT(16) VEMO_NV_GROUP_SLOT(17)
    VEMO_NV_GROUP_SLOT(18) VEMO_NV_GROUP_SLOT(19) VEMO_NV_GROUP_SLOT(20) VEMO_NV_GROUP_SLOT(21) VEMO_NV_GROUP_SLOT(22)
    VEMO_NV_GROUP_SLOT(23) VEMO_NV_GROUP_SLOT(25) VEMO_NV_GROUP_SLOT(26) VEMO_NV_GROUP_SLOT(27) VEMO_NV_GROUP_SLOT(29)
    VEMO_NV_GROUP_SLOT(30) VEMO_NV_GROUP_SLOT(31) VEMO_NV_GROUP_SLOT(32) VEMO_NV_GROUP_SLOT(33) VEMO_NV_GROUP_SLOT(37)
    VEMO_NV_GROUP_SLOT(38) VEMO_NV_GROUP_SLOT(39) VEMO_NV_GROUP_SLOT(40) VEMO_NV_GROUP_SLOT(41) VEMO_NV_GROUP_SLOT(42)
    VEMO_NV_GROUP_SLOT(43) VEMO_NV_GROUP_SLOT(44) VEMO_NV_GROUP_SLOT(45) VEMO_NV_GROUP_SLOT(46) VEMO_NV_GROUP_SLOT(47)
    VEMO_NV_GROUP_SLOT(48) VEMO_NV_GROUP_SLOT(49) VEMO_NV_GROUP_SLOT(50) VEMO_NV_GROUP_SLOT(51) VEMO_NV_GROUP_SLOT(52)
    VEMO_NV_GROUP_SLOT(24) VEMO_NV_GROUP_SLOT(28) VEMO_NV_GROUP_SLOT(34) VEMO_NV_GROUP_SLOT(35) VEMO_NV_GROUP_SLOT(36)
#undef VEMO_NV_GROUP_SLOT

    int kind() const
    {
        return row_.kind;
    }
    // clang-format on
    // What the group holds, for tests.
    std::map<Key, Record> heldItems();

private:
    struct Pending {
        std::uint8_t command;
        Key key;
    };
    // Every (item, index) of the row.
    std::set<Key> rowKeys() const;
    // The test control for `slot`, logged with `text`.
    std::optional<HRESULT> enter(int slot, const std::string& text);
    // The same, then E_POINTER when the argument the call needs is null.
    std::optional<HRESULT> enter(int slot, const std::string& text, const void* required);
    HRESULT unusedSlot(int slot);
    // LoadFromPhone and SaveToPhone: `command` for every item of the group
    // through `module`, its failed count kept for get_CmdFailCount.
    HRESULT phoneCall(int slot, const char* name, IUnknown* module, std::uint8_t command, SHORT instanceId,
        LONG callbackCode);
    // Sends each request and waits for the replies; returns the failed count.
    short transfer(IUnknown* module, std::uint8_t command, SHORT instanceId, LONG callbackCode);
    HRESULT putListValue(int slot, std::uint16_t item, std::size_t offset, std::size_t slots, SHORT nam, LONG index,
        const VARIANT& value);
    // A count slot: `slots` when the group holds any index of `item`, else 0.
    HRESULT heldCount(int slot, std::uint16_t item, short slots, SHORT* count);
    // The held record of `item` for `nam`, made (zeroed, the NAM in its first
    // byte) when the group holds none yet; under mutex_.
    Record& heldRecord(std::uint16_t item, SHORT nam);
    // A configuration slot: logged with its value, no effect on the items.
    HRESULT recordSlot(int slot, const std::string& value);
    HRESULT loadFromZrn(IStorage* configuration);
    HRESULT saveToZrn(IStorage* configuration);
    HRESULT loadFromImage(IStream* stream);
    HRESULT saveToImage(IStream* stream);

    const GroupClass& row_;
    std::mutex mutex_;
    std::condition_variable replied_;
    std::map<Key, Record> held_;
    std::vector<Pending> pending_;
    short failed_ = 0;
    short lastFailCount_ = 0;
};

} // namespace vemo::models::groups
