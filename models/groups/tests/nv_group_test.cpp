// The NV-group stand-ins: aggregation and identity over a sample of class
// ids, and transfers through a service-programming module whose replies
// come back on another thread, as the phone delivers them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "ahdlc/ahdlc.h"
#include "com/activation.h"
#include "com/memory_stream.h"
#include "com/class_factory.h"
#include "com/bstr.h"
#include "com/safearray.h"
#include "interfaces/orvel_modules.h"
#include "models/groups/COrvelNvGroup.h"
#include "models/groups/nv_group_factory.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

namespace vemo::models::groups::test {
namespace {

using namespace std::chrono_literals;

// A controlling unknown that hands every other id to its inner object.
class Outer final : public IUnknown {
public:
    // Receives the inner object's non-delegating unknown when the factory aggregates it.
    com::ComPtr<IUnknown> inner;
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualGUID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Every id except IUnknown goes to the inner object. With no inner object yet, nothing
        // else is answered.
        return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // Release only counts down and never deletes, so an Outer can live on the stack for one
    // iteration of a loop.
    ULONG Release() override { return --refs_; }

private:
    // Starts at 1 to stand for the stack owner's own reference.
    std::atomic<ULONG> refs_{1};
};

// Goes straight to the module's entry function, without registration or activation. It yields a
// null pointer if the id is not served.
com::ComPtr<IClassFactory> factoryOf(REFCLSID clsid)
{
    com::ComPtr<IClassFactory> factory;
    EXPECT_EQ(getGroupClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
    return factory;
}

// For a sample of rows across the table, checks that aggregation with any id other than IUnknown
// is refused. It also checks that the kind's interface and the load/save contract are reachable
// through the outer, that identity is the outer's, and that the fail count starts at 0. It then
// checks that unknown ids and the translation class behave as the factory says.
TEST(NvGroupIdentityTest, AggregatesByClassIdAndAnswersItsKind)
{
    const struct {
        const char* clsid;
        int kind;
    } sample[] = {
        {"62E36B20-EE0A-11D3-BF96-0008C78F17BD", 1},
        {"62E36B25-EE0A-11D3-BF96-0008C78F17BD", 4},
        {"62E36B2E-EE0A-11D3-BF96-0008C78F17BD", 5},
        {"57378331-F37D-11D3-B518-0008C7D32C94", 8},
        {"62E36B32-EE0A-11D3-BF96-0008C78F17BD", 15},
        {"62E36B38-EE0A-11D3-BF96-0008C78F17BD", 19},
        {"57378341-F37D-11D3-B518-0008C7D32C94", 26},
        {"2400DD88-0390-11D6-B546-0008C7D32C94", 28},
        {"19C6581D-C346-420E-8015-5894A2AB94F4", 30},
    };
    for (const auto& row : sample) {
        const CLSID clsid = *com::parseGuid(row.clsid);
        auto factory = factoryOf(clsid);
        ASSERT_TRUE(factory) << row.clsid;
        Outer outer;
        com::ComPtr<IUnknown> refused;
        EXPECT_EQ(factory->CreateInstance(&outer, IID_IOrvelModelIntfLdSv, refused.ReleaseAndGetVoidAddressOf()),
            CLASS_E_NOAGGREGATION)
            << row.clsid;
        // Aggregation succeeds only when IUnknown is asked for, and the result is the inner
        // unknown, not an interface that delegates.
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.inner.ReleaseAndGetVoidAddressOf()), S_OK);
        com::ComPtr<IUnknown> kindInterface;
        ASSERT_EQ(outer.QueryInterface(groupInterface(row.kind), kindInterface.ReleaseAndGetVoidAddressOf()), S_OK)
            << row.clsid;
        com::ComPtr<IOrvelModelIntfLdSv> contract;
        ASSERT_EQ(outer.QueryInterface(IID_IOrvelModelIntfLdSv, contract.ReleaseAndGetVoidAddressOf()), S_OK);
        // Identity is the outer object's.
        com::ComPtr<IUnknown> identity;
        // The contract obtained through the outer delegates, so asking it for IUnknown must return
        // the outer itself.
        contract->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer)) << row.clsid;
        // Another kind's interface is not answered.
        com::ComPtr<IUnknown> other;
        // Kind 4 is compared against kind 5 and every other kind against kind 4, so the probe
        // always names a kind different from the row's own.
        EXPECT_EQ(outer.inner->QueryInterface(groupInterface(row.kind == 4 ? 5 : 4),
                      other.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
        SHORT count = -1;
        ASSERT_EQ(contract->get_CmdFailCount(&count), S_OK);
        EXPECT_EQ(count, 0) << "before any call";
        // Pointers obtained through the outer are released first, and the inner object last, all
        // while the outer still exists.
        contract.Reset();
        kindInterface.Reset();
        identity.Reset();
        outer.inner.Reset();
    }
    com::ComPtr<IUnknown> translate;
    Outer outer;
    // IID_IUnknown used as a class id is neither the translation class nor a table row, so no
    // class object is handed out.
    EXPECT_EQ(getGroupClassObject(IID_IUnknown, IID_IClassFactory, translate.ReleaseAndGetVoidAddressOf()),
        CLASS_E_CLASSNOTAVAILABLE);
    com::ComPtr<IClassFactory> translator;
    ASSERT_EQ(getGroupClassObject(CLSID_OrvelNvTranslate, IID_IClassFactory, translator.ReleaseAndGetVoidAddressOf()),
        S_OK);
    // The translation factory refuses an outer object even when IUnknown is asked for.
    EXPECT_EQ(translator->CreateInstance(&outer, IID_IUnknown, translate.ReleaseAndGetVoidAddressOf()),
        CLASS_E_NOAGGREGATION);
    ASSERT_EQ(translator->CreateInstance(nullptr, IID_IUnknown, translate.ReleaseAndGetVoidAddressOf()), S_OK);
    // The translation object must accept being run as a standalone object and must then answer its
    // own interface.
    EXPECT_EQ(OleRun(translate.Get()), S_OK);
    com::ComPtr<IOrvelNvTranslate> answered;
    EXPECT_EQ(translate->QueryInterface(IID_IOrvelNvTranslate, answered.ReleaseAndGetVoidAddressOf()), S_OK);
}

// The slot of a virtual method: under the Itanium C++ ABI a pointer to a
// virtual member holds 1 + its byte offset in the vtable.
template <class Method> std::size_t slotOf(Method method)
{
    // A pointer to a virtual member under this ABI is two words: the vtable offset plus 1,
    // followed by a this-adjustment.
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    std::memcpy(words, &method, sizeof words);
    // For example, a method at byte offset 24 on a 64-bit build is stored as 25, and (25 - 1) / 8
    // gives slot 3, the first slot after IUnknown's three methods.
    return (words[0] - 1) / sizeof(void*);
}

TEST(NvGroupSlotsTest, EveryMethodTheModelsCallSitsOnItsSlot)
{
    // Each pair is {slot computed from the declaration, expected slot}. A method that moves in its
    // interface's declaration shifts every later slot, and a mismatch here reports the row.
    const std::pair<std::size_t, std::size_t> slots[] = {
        {slotOf(&IOrvelModel::Create), 3},
        {slotOf(&IOrvelModel::PhoneResponse), 6},
        {slotOf(&IOrvelModel::LoadCarrierBrandingInfo), 16},
        {slotOf(&IOrvelPhoneModelEvents::InterfaceSave), 4},
        {slotOf(&IOrvelModelIntfLdSv::LoadFromPhone), 3},
        {slotOf(&IOrvelModelIntfLdSv::SaveToStorage), 8},
        {slotOf(&IOrvelNvGroup4::GetNamCount), 10},
        {slotOf(&IOrvelNvGroup4::PutPrlNam), 17},
        {slotOf(&IOrvelNvGroup5::PutHomeSid), 24},
        {slotOf(&IOrvelNvGroup5::PutHomeNid), 26},
        {slotOf(&IOrvelNvGroup5::PutLockSid), 28},
        {slotOf(&IOrvelNvGroup5::PutFeatureFlag), 34},
        {slotOf(&IOrvelNvGroup5::GetHomePairCount), 35},
        {slotOf(&IOrvelNvGroup5::GetLockCount), 36},
        {slotOf(&IOrvelNvGroup6::PutFeatureFlag), 18},
        {slotOf(&IOrvelNvGroup7::PutSecondFeatureFlag), 28},
        {slotOf(&IOrvelNvGroup8::GetCarrierBranding), 53},
        {slotOf(&IOrvelNvGroup8::PutCarrierBranding), 54},
        {slotOf(&IOrvelNvGroup8::PutSecondFeatureFlag), 55},
        {slotOf(&IOrvelNvGroup9::PutSecondFeatureFlag), 17},
        {slotOf(&IOrvelNvGroup10::PutFirstConstant), 6},
        {slotOf(&IOrvelNvGroup10::PutSecondConstant), 8},
        {slotOf(&IOrvelNvGroup15::PutSid), 8},
        {slotOf(&IOrvelNvGroup15::PutNid), 10},
        {slotOf(&IOrvelNvGroup15::PutLockSid), 12},
        {slotOf(&IOrvelNvGroup15::PutLockFlag), 14},
        {slotOf(&IOrvelNvGroup15::PutFeatureFlag), 18},
        {slotOf(&IOrvelNvGroup15::GetPairCount), 19},
        {slotOf(&IOrvelNvGroup15::GetLockCount), 20},
        {slotOf(&IOrvelNvGroup15::PutConstant), 24},
        {slotOf(&IOrvelNvGroup19::PutItem372), 4},
        {slotOf(&IOrvelNvGroup23::PutSecondFeatureValue), 14},
        {slotOf(&IOrvelNvGroup24::PutSecondFeatureValue), 10},
        {slotOf(&IOrvelNvGroup28::PutPhoneValue), 22},
    };
    for (std::size_t i = 0; i < std::size(slots); ++i) {
        EXPECT_EQ(slots[i].first, slots[i].second) << "row " << i;
    }
}

// A service-programming module whose phone answers on its own thread with
// the status its table gives each item (none: the reply is lost).
class FakeProgramming : public com::ComObjectRoot, public IOrvelModServiceProgramming {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelModServiceProgramming>>;
    // One record per request or send, kept even when the reply is lost.
    struct Sent {
        std::uint8_t command;
        std::uint16_t item;
        std::uint8_t index;
        SHORT instance;
        ULONG callback;
    };

    // The group whose PhoneResponse receives the replies. Reply threads read it when they run, so
    // it must be set before a transfer starts.
    IOrvelModelIntfLdSv* group = nullptr;
    // Maps an item to the status byte its replies carry. An absent item answers 0, and 0xFFFF
    // means the reply is never sent.
    std::map<std::uint16_t, std::uint16_t> statuses;
    // Keyed by item and index, where the index is data byte 0. Sends fill it and requests read
    // from it.
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::array<std::uint8_t, 128>> store;
    std::vector<Sent> sent;

    // Joins every reply thread, so no thread can call into the group after the fake is gone.
    ~FakeProgramming()
    {
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    HRESULT RequestNVItem(IUnknown*, USHORT item, BYTE index, SHORT instance, ULONG callback) override
    {
        // An item never stored answers 128 bytes that are zero apart from byte 0, which holds the
        // index.
        std::array<std::uint8_t, 128> data{};
        data[0] = index;
        if (const auto found = store.find({item, index}); found != store.end()) {
            data = found->second;
        }
        // 38 marks a request reply, and 39 below marks a send reply.
        return answer(38, item, index, data, instance, callback);
    }
    HRESULT SendNVItem(IUnknown*, USHORT item, BYTE* data, SHORT instance, ULONG callback) override
    {
        std::array<std::uint8_t, 128> copy{};
        std::memcpy(copy.data(), data, copy.size());
        // The index of a sent item is its own data byte 0, as in the layout the table describes.
        store[{item, data[0]}] = copy;
        return answer(39, item, data[0], copy, instance, callback);
    }
    HRESULT SendSPC(IUnknown*, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT RequestPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT RequestDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetNVItem(USHORT, BYTE, BYTE*, SHORT*) override { return E_NOTIMPL; }
    HRESULT SendNVPacket(BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }

private:
    HRESULT answer(std::uint8_t command, std::uint16_t item, std::uint8_t index,
        const std::array<std::uint8_t, 128>& data, SHORT instance, ULONG callback)
    {
        // The request is recorded before the lost check, so a lost reply still counts among the
        // requests sent.
        sent.push_back({command, item, index, instance, callback});
        const auto found = statuses.find(item);
        const std::uint16_t status = found != statuses.end() ? found->second : 0;
        if (status == 0xFFFF) {
            return S_OK; // lost
        }
        // The reply is 133 bytes: byte 0 is the command, bytes 1 and 2 are the item with the low
        // byte first, bytes 3 to 130 are the 128 data bytes, byte 131 is the low byte of the
        // status, and byte 132 is 0.
        std::vector<std::uint8_t> reply(133, 0);
        reply[0] = command;
        reply[1] = static_cast<std::uint8_t>(item);
        reply[2] = static_cast<std::uint8_t>(item >> 8);
        std::memcpy(reply.data() + 3, data.data(), data.size());
        reply[131] = static_cast<std::uint8_t>(status);
        // Each reply is handed over on its own thread, so PhoneResponse arrives while the load or
        // save call is still waiting, as it does with a phone. The thread owns its copy of the
        // reply.
        threads_.emplace_back([this, reply] {
            SAFEARRAY* array = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(reply.size()));
            void* raw = nullptr;
            SafeArrayAccessData(array, &raw);
            std::memcpy(raw, reply.data(), reply.size());
            SafeArrayUnaccessData(array);
            // The array goes in by address and is destroyed here once the group has returned.
            group->PhoneResponse(nullptr, nullptr, &array);
            SafeArrayDestroy(array);
        });
        return S_OK;
    }
    std::vector<std::thread> threads_;
};

class NvGroupTransferTest : public platform::RegistryFixture {
protected:
    com::ComPtr<IOrvelModelIntfLdSv> make(const char* clsid)
    {
        com::ComPtr<IOrvelModelIntfLdSv> group;
        EXPECT_EQ(factoryOf(*com::parseGuid(clsid))
                      ->CreateInstance(nullptr, IID_IOrvelModelIntfLdSv, group.ReleaseAndGetVoidAddressOf()),
            S_OK);
        return group;
    }
    // Writes the wait that the groups read from the registry per request. Each test sets it before
    // creating the groups it will time.
    void setReplyWait(DWORD ms)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups", &key), ERROR_SUCCESS);
        RegSetValueEx(key, "ReplyWait", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
        RegCloseKey(key);
    }
};

TEST_F(NvGroupTransferTest, LoadAndSaveCountFailedCommandsAndWriteOnlyWhatIsHeld)
{
    // Each answer comes on a thread of its own: the wait leaves a loaded
    // machine room to start it, and the lost reply still ends well in 5 s.
    setReplyWait(500);
    // Kind 2: item 5 and 6 plain, item 32 for NAM 0 and 1.
    auto group = make("62E36B21-EE0A-11D3-BF96-0008C78F17BD");
    com::ComPtr<com::ComObject<FakeProgramming>> phone;
    ASSERT_EQ(com::makeObject(&phone), S_OK);
    // A fresh group is also wired in for each case below, so replies go to the group under test.
    phone->group = group.Get();
    // A group never loaded writes nothing.
    ASSERT_EQ(group->SaveToPhone(static_cast<IOrvelModServiceProgramming*>(phone.Get()), nullptr, nullptr, 7, 2), S_OK);
    EXPECT_TRUE(phone->sent.empty());

    std::array<std::uint8_t, 128> value{};
    value[0] = 1;
    value[5] = 0x5A;
    // NAM 1 of item 32 starts with a known byte, so that the last check can confirm the loaded
    // value was written back unchanged.
    phone->store[{32, 1}] = value;
    // Each case gives the status for items 5 and 6 during the load. It also gives the fail count
    // expected after the load and the number of items the later save should send.
    const struct {
        const char* what;
        std::uint16_t status5;
        std::uint16_t status6;
        short failed;
        std::size_t held;
    } cases[] = {
        {"all answered", 0, 0, 0, 4},
        {"never written is no failure", 5, 0, 0, 3},
        {"read-only and missing items", 7, 8, 2, 2},
        {"a lost reply ends within its bound", 0, 0xFFFF, 1, 3},
    };
    // A new group per case keeps what one case held from reaching the next.
    for (const auto& c : cases) {
        auto fresh = make("62E36B21-EE0A-11D3-BF96-0008C78F17BD");
        phone->group = fresh.Get();
        phone->statuses = {{5, c.status5}, {6, c.status6}};
        phone->sent.clear();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(fresh->LoadFromPhone(static_cast<IOrvelModServiceProgramming*>(phone.Get()), nullptr, nullptr,
                      nullptr, 20001, 2),
            S_OK)
            << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
        SHORT failed = -1;
        fresh->get_CmdFailCount(&failed);
        EXPECT_EQ(failed, c.failed) << c.what;
        // Each load requests items 5, 6, 32[0] and 32[1], whatever their statuses. For example,
        // with statuses 7 and 8, two commands fail and only the two NAMs of item 32 are held and
        // written back.
        ASSERT_EQ(phone->sent.size(), 4u) << c.what;
        for (const auto& s : phone->sent) {
            EXPECT_EQ(s.instance, 20001);
            EXPECT_EQ(s.callback, 2u);
        }
        // What is written back is only what was held.
        phone->statuses.clear();
        phone->sent.clear();
        ASSERT_EQ(fresh->SaveToPhone(static_cast<IOrvelModServiceProgramming*>(phone.Get()), nullptr, nullptr, 20001,
                      2),
            S_OK);
        EXPECT_EQ(phone->sent.size(), c.held) << c.what;
        fresh->get_CmdFailCount(&failed);
        EXPECT_EQ(failed, 0) << c.what;
    }
    // Item 32 of NAM 1 went through load and save unchanged, so its byte 5 still holds 0x5A.
    EXPECT_EQ(phone->store[(std::pair<std::uint16_t, std::uint8_t>{32, 1})][5], 0x5A);
}

TEST_F(NvGroupTransferTest, KindSlotsChangeTheItems)
{
    auto carrier = make("5737832D-F37D-11D3-B518-0008C7D32C94");
    com::ComPtr<IOrvelNvGroup8> kind8;
    ASSERT_EQ(carrier->QueryInterface(IID_IOrvelNvGroup8, kind8.ReleaseAndGetVoidAddressOf()), S_OK);
    // The values run as i * 3 truncated to a byte, so they wrap around and every byte position is
    // distinct within each 256.
    std::array<BYTE, 300> in{};
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<BYTE>(i * 3);
    }
    // Kind 8 keeps branding as three records of item 282. This round trip checks that the 300
    // bytes split and rejoin in order.
    ASSERT_EQ(kind8->PutCarrierBranding(in.data()), S_OK);
    std::array<BYTE, 300> out{};
    ASSERT_EQ(kind8->GetCarrierBranding(out.data()), S_OK);
    EXPECT_EQ(in, out);

    auto lists = make("62E36B31-EE0A-11D3-BF96-0008C78F17BD");
    com::ComPtr<IOrvelNvGroup15> kind15;
    ASSERT_EQ(lists->QueryInterface(IID_IOrvelNvGroup15, kind15.ReleaseAndGetVoidAddressOf()), S_OK);
    SHORT count = -1;
    ASSERT_EQ(kind15->GetPairCount(&count), S_OK);
    EXPECT_EQ(count, 0) << "nothing held yet";
    VARIANT value{};
    value.vt = VT_I2;
    value.iVal = 0x1234;
    // Sets NAM 1, pair 2. The class has 2 NAMs, so NAM 2 is refused, and pair 4 is refused as
    // well.
    ASSERT_EQ(kind15->PutSid(1, 2, value), S_OK);
    EXPECT_EQ(kind15->PutSid(2, 0, value), E_INVALIDARG) << "NAM outside the group";
    EXPECT_EQ(kind15->PutSid(0, 4, value), E_INVALIDARG) << "pair outside the item";
    ASSERT_EQ(kind15->GetPairCount(&count), S_OK);
    // Storing one pair creates item 38 for that NAM, and the pair count then reads 4.
    EXPECT_EQ(count, 4);
    auto* object = static_cast<COrvelNvGroup*>(kind15.Get());
    const auto held = object->heldItems();
    // The item is keyed by {item, index}; with NAM 1, data byte 0 is 1.
    const auto& sid = held.at({38, 1});
    EXPECT_EQ(sid[0], 1);
    // The value 0x1234 sits at bytes 25 and 26 (17 + 8 and 18 + 8), with the low byte first.
    EXPECT_EQ(sid[17 + 8], 0x34);
    EXPECT_EQ(sid[18 + 8], 0x12);
}

// An NV image (version 0.2, no header) of NV write records and its CRC.
IStream* imageOf(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& records)
{
    // The image starts with the version bytes 0 and 2 and has no header.
    std::vector<std::uint8_t> bytes = {0x00, 0x02};
    for (const auto& [item, data] : records) {
        // Each record is 133 bytes: 0x27, then the item with the low byte first, then the data,
        // padded with zeros.
        std::vector<std::uint8_t> record(133, 0);
        record[0] = 0x27;
        record[1] = static_cast<std::uint8_t>(item);
        record[2] = static_cast<std::uint8_t>(item >> 8);
        std::copy(data.begin(), data.end(), record.begin() + 3);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    // The CRC covers the version bytes and every record, and is appended with its low byte first.
    const std::uint16_t crc = ahdlc::crc16(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    // The caller receives the only reference and takes ownership by attaching it.
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    return stream;
}

TEST_F(NvGroupTransferTest, LoadsFromAnNvImage)
{
    auto carrier = make("5737832D-F37D-11D3-B518-0008C7D32C94");
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> records;
    // Records 0 to 2 of item 282 each carry index i in byte 0, followed by 100 bytes of 0x60 + i.
    for (std::uint8_t i = 0; i < 3; ++i) {
        records.push_back({282, std::vector<std::uint8_t>(101, static_cast<std::uint8_t>(0x60 + i))});
        records.back().second[0] = i;
    }
    // Plain item 44 has data byte 0 equal to 0, with 0x44 in byte 1.
    records.push_back({44, {0x00, 0x44}});
    com::ComPtr<IStream> image;
    image.Attach(imageOf(records));
    ASSERT_EQ(carrier->LoadFromStorage(image.Get(), 1, nullptr), S_OK);
    com::ComPtr<IOrvelNvGroup8> kind8;
    carrier->QueryInterface(IID_IOrvelNvGroup8, kind8.ReleaseAndGetVoidAddressOf());
    std::array<BYTE, 300> branding{};
    ASSERT_EQ(kind8->GetCarrierBranding(branding.data()), S_OK);
    // The 100 bytes of each record follow in index order, so branding bytes 0, 199 and 299 fall in
    // records 0, 1 and 2.
    EXPECT_EQ(branding[0], 0x60);
    EXPECT_EQ(branding[199], 0x61);
    EXPECT_EQ(branding[299], 0x62);
    const auto held = static_cast<COrvelNvGroup*>(kind8.Get())->heldItems();
    // Three branding records and item 44 give four held items.
    EXPECT_EQ(held.size(), 4u);
    EXPECT_EQ(held.at({44, 0})[1], 0x44);
    // A broken image is refused and changes nothing.
    auto fresh = make("5737832D-F37D-11D3-B518-0008C7D32C94");
    IStream* broken = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &broken);
    ULONG written = 0;
    // The stream holds only the version and two zero bytes, with no records and no valid CRC. It
    // must be refused with nothing held.
    broken->Write("\x00\x02\x00\x00", 4, &written);
    com::ComPtr<IStream> brokenImage;
    brokenImage.Attach(broken);
    EXPECT_EQ(fresh->LoadFromStorage(brokenImage.Get(), 1, nullptr), E_FAIL);
    EXPECT_TRUE(static_cast<COrvelNvGroup*>(fresh.Get())->heldItems().empty());
}

// The module registered by vemo-regsvr, loaded by class id, and its test
// controls: the call log, a creation failure, a failing slot and a forced
// failed-command count.
TEST_F(NvGroupTransferTest, RegisteredModuleServesEveryClassIdAndHonoursItsControls)
{
    // Lets the registry writes of the separate registration process be seen by this one.
    shareStoreWithChildProcesses();
    // The paths are single-quoted for the shell and the tool's output is discarded. The tool's
    // exit status must be 0.
    const std::string command = std::string("'") + VEMO_REGSVR_PATH + "' '" + NVGROUPS_PATH + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const auto& row : groupClasses()) {
        Outer outer;
        // Every row, created through the registry and COM activation, must aggregate and answer
        // its kind's interface.
        ASSERT_EQ(CoCreateInstance(row.clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                      outer.inner.ReleaseAndGetVoidAddressOf()),
            S_OK)
            << com::formatGuid(row.clsid);
        com::ComPtr<IUnknown> kindInterface;
        EXPECT_EQ(outer.QueryInterface(groupInterface(row.kind), kindInterface.ReleaseAndGetVoidAddressOf()), S_OK);
        kindInterface.Reset();
        outer.inner.Reset();
    }
    com::ComPtr<IUnknown> translate;
    ASSERT_EQ(CoCreateInstance(CLSID_OrvelNvTranslate, nullptr, 0x17, IID_IUnknown,
                  translate.ReleaseAndGetVoidAddressOf()),
        S_OK);

    const auto log = root_ / "calls.log";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessovar\\Vemo\\NvGroups\\Test", &key), ERROR_SUCCESS);
    const std::string logPath = log.string();
    RegSetValueEx(key, "CallLog", 0, REG_SZ, reinterpret_cast<const BYTE*>(logPath.c_str()),
        static_cast<DWORD>(logPath.size() + 1));
    const auto setDword = [&](const char* name, DWORD value) {
        RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    };
    // Kind 6 creations fail with this value. The factory logs the creation first, which is why the
    // expected log still has a "6 create" line.
    setDword("FailCreate6", static_cast<DWORD>(E_OUTOFMEMORY));
    // This is named for kind 10. The calls below show PutFirstConstant, logged as Slot6, failing
    // with this value while PutSecondConstant still succeeds.
    setDword("FailCall10.106", static_cast<DWORD>(E_ACCESSDENIED));
    // Forces the fail count reported by kind 10 groups to 3, with no transfer run.
    setDword("CmdFailCount10", 3);
    RegCloseKey(key);

    com::ComPtr<IUnknown> refused;
    EXPECT_EQ(CoCreateInstance(*com::parseGuid("62E36B2F-EE0A-11D3-BF96-0008C78F17BD"), nullptr, CLSCTX_INPROC_SERVER,
                  IID_IUnknown, refused.ReleaseAndGetVoidAddressOf()),
        E_OUTOFMEMORY);
    com::ComPtr<IOrvelNvGroup10> kind10;
    ASSERT_EQ(CoCreateInstance(*com::parseGuid("5737833E-F37D-11D3-B518-0008C7D32C94"), nullptr, CLSCTX_INPROC_SERVER,
                  IID_IOrvelNvGroup10, kind10.ReleaseAndGetVoidAddressOf()),
        S_OK);
    EXPECT_EQ(kind10->PutFirstConstant(109), E_ACCESSDENIED);
    EXPECT_EQ(kind10->PutSecondConstant(99), S_OK);
    com::ComPtr<IOrvelModelIntfLdSv> contract;
    kind10.As(&contract);
    SHORT failed = 0;
    ASSERT_EQ(contract->get_CmdFailCount(&failed), S_OK);
    EXPECT_EQ(failed, 3);
    // The service programming code never reaches the log.
    com::Bstr code("246813");
    // A null module is refused with E_POINTER. The log line keeps the instance and callback but
    // never the code passed in.
    ASSERT_EQ(contract->LoadFromPhone(nullptr, nullptr, nullptr, code.get(), 20001, 10), E_POINTER);
    ASSERT_EQ(contract->SaveToPhone(nullptr, nullptr, code.get(), 20002, 11), E_POINTER);

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // The log lists only the calls made after CallLog was set, in call order, each starting with
    // the kind.
    const std::vector<std::string> expected = {
        "6 create {62E36B2F-EE0A-11D3-BF96-0008C78F17BD}",
        "10 create {5737833E-F37D-11D3-B518-0008C7D32C94}",
        "10 Slot6 109",
        "10 Slot8 99",
        "10 CmdFailCount",
        "10 LoadFromPhone instance=20001 callback=10",
        "10 SaveToPhone instance=20002 callback=11",
    };
    EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace vemo::models::groups::test
