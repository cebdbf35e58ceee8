// The resources registry with fake components listed as the factory lists
// them: ids, counts, lookups by port id and ESN, the four enumerators,
// removal and the registry's events.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "server/tests/fake_components.h"

namespace vemo::server::test {
namespace {

using ResourcesTest = ServerFixture;

// The agent listed first takes 20000, the client's registration takes 20001 from the same counter,
// and the port listed after it takes 20002. ids_ collects only what list<> added, so the client's
// id is checked on its own.
TEST_F(ResourcesTest, InstanceIdsCountFrom20000AndClientsTakeTheNextToo)
{
    list<FakeComponent>(0, accAgent);
    SHORT client = 0;
    com::Bstr name("pimo"), machine("here");
    ASSERT_EQ(server_->ClientRegister(name.get(), machine.get(), 42, 0, &client), S_OK);
    list<FakePort>(10000);
    EXPECT_EQ(ids_, (std::vector<SHORT>{20000, 20002}));
    EXPECT_EQ(client, 20001);

    com::ComPtr<IOrvelComponent> record;
    // A registered client is a registry entry like any component, so it is looked up by the id
    // ClientRegister returned.
    ASSERT_EQ(resources()->GetComponent(client, record.GetAddressOf()), S_OK);
    com::ComPtr<IOrvelClient> view;
    ASSERT_EQ(record.As(&view), S_OK);
    com::Bstr text;
    LONG pid = 0;
    EXPECT_EQ(view->get_ClientName(text.put()), S_OK);
    EXPECT_EQ(text, "pimo");
    EXPECT_EQ(view->get_MachineName(text.put()), S_OK);
    EXPECT_EQ(text, "here");
    EXPECT_EQ(view->get_ProcessId(&pid), S_OK);
    EXPECT_EQ(pid, 42);
    LONG instance = 0;
    // Asked with testInstanceId, the client record answers with its own instance id, which must
    // match the registration's id.
    EXPECT_EQ(record->TestComponent(testInstanceId, 0, &instance), S_OK);
    EXPECT_EQ(instance, client);
}

// Two ports, two phones, one agent and one client give accAll 6. A combined mask counts both kinds
// (2 + 2 = 4), and accNone matches nothing.
TEST_F(ResourcesTest, CountsByCategoryShareABit)
{
    list<FakePort>(10000);
    list<FakePort>(10001);
    list<FakePhone>(10000, 1u, phoneStatusReady);
    list<FakePhone>(10001, 2u, phoneStatusPhoneNotPresent);
    list<FakeComponent>(0, accAgent);
    SHORT client = 0;
    com::Bstr name("ui");
    ASSERT_EQ(server_->ClientRegister(name.get(), name.get(), 1, 0, &client), S_OK);

    const struct {
        enComponentCat category;
        SHORT expected;
    } cases[] = {
        {accAll, 6},
        {accPort, 2},
        {accPhone, 2},
        {static_cast<enComponentCat>(accPort | accPhone), 4},
        {accAgent, 1},
        {accClient, 1},
        {accServer, 0},
        {accNone, 0},
    };
    const auto registry = resources();
    for (const auto& c : cases) {
        SHORT count = -1;
        EXPECT_EQ(registry->GetCategoryCount(c.category, &count), S_OK);
        // Streaming the category names the failing case in the message.
        EXPECT_EQ(count, c.expected) << c.category;
    }
    // Only phones in phoneStatusReady count as active, so the phone that is not present leaves 1
    // of 2.
    SHORT ready = -1;
    EXPECT_EQ(registry->GetActivePhoneCount(&ready), S_OK);
    EXPECT_EQ(ready, 1);
}

// ids_ here is {port 10000, phone 10000 ESN 0x1234, phone 10001 ESN 0xBEEF, phone 10002 ESN
// 0x1234}, in listing order.
TEST_F(ResourcesTest, LookupsByPortIdAndEsn)
{
    const auto port = list<FakePort>(10000);
    list<FakePhone>(10000, 0x1234u, phoneStatusReady);
    list<FakePhone>(10001, 0xBEEFu, phoneStatusReady);
    list<FakePhone>(10002, 0x1234u, phoneStatusReady); // the same ESN, created later
    const auto registry = resources();

    ULONG esn = 0;
    EXPECT_EQ(registry->GetEsnByPortId(10001, &esn), S_OK);
    EXPECT_EQ(esn, 0xBEEFu);
    SHORT portId = 0;
    EXPECT_EQ(registry->GetPortIdFromEsn(0x1234u, &portId), S_OK);
    // Two phones carry 0x1234, and the one listed later on port 10002 is the one found.
    EXPECT_EQ(portId, 10002);
    // An ESN that no listed phone carries fails rather than leaving portId as it was from the last
    // call.
    EXPECT_EQ(registry->GetPortIdFromEsn(0x9999u, &portId), E_FAIL);

    SHORT handle = 0;
    EXPECT_EQ(registry->GetPhoneHandleByPortId(10000, &handle), S_OK);
    // The phone and port handles for one port id are the instance ids list<> returned: ids_[1] for
    // the phone and ids_[0] for the port.
    EXPECT_EQ(handle, ids_[1]);
    EXPECT_EQ(registry->GetPortHandleByPortId(10000, &handle), S_OK);
    EXPECT_EQ(handle, ids_[0]);
    com::ComPtr<IOrvelPort> found;
    EXPECT_EQ(registry->GetPortByPortId(10000, found.GetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IOrvelPort*>(port.Get()));

    // No phone on that port: E_FAIL and the output as it was.
    IOrvelPhone* untouched = reinterpret_cast<IOrvelPhone*>(0x1);
    EXPECT_EQ(registry->GetPhoneByPortId(10005, &untouched), E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<IOrvelPhone*>(0x1));
    EXPECT_EQ(registry->GetEsnByPortId(10005, &esn), E_FAIL);
    // Port 10001 has only a phone listed, so a port lookup there fails even though the port id is
    // in use.
    EXPECT_EQ(registry->GetPortHandleByPortId(10001, &handle), E_FAIL);

    // Per instance: the component's own answers, or E_FAIL when not listed.
    enComponentCat category = accNone;
    EXPECT_EQ(registry->GetCategory(ids_[1], &category), S_OK);
    EXPECT_EQ(category, accPhone);
    // ids_[3] is the phone listed last, on port 10002.
    EXPECT_EQ(registry->GetPortId(ids_[3], &portId), S_OK);
    EXPECT_EQ(portId, 10002);
    GUID clsid{};
    EXPECT_EQ(registry->GetClassId(ids_[0], &clsid), S_OK);
    // The fake port reports the fakes' shared class id.
    EXPECT_EQ(clsid, CLSID_FakeComponent);
    EXPECT_EQ(registry->GetCategory(123, &category), E_FAIL);
    com::ComPtr<IOrvelPhone> phone;
    // A listed port that is not a phone gives E_NOINTERFACE, which differs from the E_FAIL an
    // unlisted id gives.
    EXPECT_EQ(registry->GetPhone(ids_[0], phone.GetAddressOf()), E_NOINTERFACE);
    EXPECT_EQ(registry->GetPhone(ids_[1], phone.GetAddressOf()), S_OK);
}

// One step on an enumerator and what it must answer.
enum class Op { Next, NextNullFetched, Skip, Reset, Clone };
struct Step {
    Op op;
    // The count passed to Next or Skip. Reset and Clone ignore it.
    ULONG count;
    // The HRESULT the call must return.
    HRESULT result;
    ULONG fetched; // Next: items handed out
    std::size_t from; // Next: index of the first item handed out
};

// Runs `steps` on `enumerator`, whose items are `expected` in order.
template <class Enum, class Element>
void runSteps(com::ComPtr<Enum> enumerator, const std::vector<Element>& expected, const std::vector<Step>& steps,
    const char* kind)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(std::string(kind) + " step " + std::to_string(i));
        switch (step.op) {
        case Op::Next:
        case Op::NextNullFetched: {
            // One spare slot keeps data() valid even for a count of 0.
            std::vector<Element> items(step.count + 1);
            // 99 is a value Next never reports for these lists, so an unwritten fetched count
            // shows up in the check below.
            ULONG fetched = 99;
            const HRESULT hr = enumerator->Next(step.count, items.data(), step.op == Op::Next ? &fetched : nullptr);
            EXPECT_EQ(hr, step.result);
            if (step.op == Op::NextNullFetched && hr == S_OK) {
                fetched = step.count; // all of them, or it would not be S_OK
            }
            if (SUCCEEDED(hr)) {
                // ASSERT rather than EXPECT, so a wrong count cannot make the loop read past what
                // was handed out.
                ASSERT_EQ(fetched, step.op == Op::Next ? step.fetched : step.count);
                for (ULONG k = 0; k < fetched; ++k) {
                    EXPECT_EQ(items[k], expected[step.from + k]);
                    if constexpr (std::is_pointer_v<Element>) {
                        // Next hands out pointers that carry their own reference, so each one is
                        // released once it has been compared.
                        items[k]->Release();
                    }
                }
            }
            break;
        }
        case Op::Skip: EXPECT_EQ(enumerator->Skip(step.count), step.result); break;
        case Op::Reset: EXPECT_EQ(enumerator->Reset(), step.result); break;
        case Op::Clone: {
            com::ComPtr<Enum> clone;
            EXPECT_EQ(enumerator->Clone(clone.GetAddressOf()), step.result);
            enumerator = clone; // the rest runs on the clone, at the same place
            break;
        }
        }
    }
}

// Over three items: 1 from index 0, then 5 asked with 2 given (S_FALSE), then 0 at the end. Next a
// reset, a skip to index 2 and a clone that yields item 2. Skipping past the end gives S_FALSE,
// both before and after a reset. A null fetched pointer is allowed only for a count of 1, and the
// two E_POINTER calls do not move the position, so the last Next starts at index 1.
const std::vector<Step> kThreeItems = {
    {Op::Next, 1, S_OK, 1, 0},
    {Op::Next, 5, S_FALSE, 2, 1},
    {Op::Next, 1, S_FALSE, 0, 0},
    {Op::Reset, 0, S_OK, 0, 0},
    {Op::Skip, 2, S_OK, 0, 0},
    {Op::Clone, 0, S_OK, 0, 0},
    {Op::Next, 1, S_OK, 1, 2},
    {Op::Skip, 1, S_FALSE, 0, 0},
    {Op::Reset, 0, S_OK, 0, 0},
    {Op::Skip, 5, S_FALSE, 0, 0},
    {Op::Reset, 0, S_OK, 0, 0},
    {Op::NextNullFetched, 1, S_OK, 1, 0},
    {Op::NextNullFetched, 2, E_POINTER, 0, 0},
    {Op::NextNullFetched, 0, E_POINTER, 0, 0},
    {Op::Next, 3, S_FALSE, 2, 1},
};

// With no snapshot, Next fails with E_FAIL rather than S_FALSE. Skip 0 succeeds, Skip 1 gives
// S_FALSE, and Reset and Clone still succeed.
const std::vector<Step> kEmpty = {
    {Op::Next, 1, E_FAIL, 0, 0},
    {Op::Skip, 0, S_OK, 0, 0},
    {Op::Skip, 1, S_FALSE, 0, 0},
    {Op::Reset, 0, S_OK, 0, 0},
    {Op::Clone, 0, S_OK, 0, 0},
    {Op::Next, 1, E_FAIL, 0, 0},
};

TEST_F(ResourcesTest, EveryEnumeratorWalksItsSnapshot)
{
    std::vector<IOrvelPort*> ports;
    std::vector<IOrvelPhone*> phones;
    std::vector<IOrvelComponent*> components;
    for (SHORT i = 0; i < 3; ++i) {
        ports.push_back(list<FakePort>(static_cast<SHORT>(10000 + i)).Get());
    }
    for (SHORT i = 0; i < 3; ++i) {
        // Each phone's ESN is its index. The phones are also the components, because the component
        // enumerator below is asked for accPhone.
        auto phone = list<FakePhone>(static_cast<SHORT>(10000 + i), static_cast<ULONG>(i), phoneStatusReady);
        phones.push_back(phone.Get());
        components.push_back(phone.Get());
    }
    // The ports were listed first, so the first three ids are the port handles that
    // GetHandles(accPort) yields.
    const std::vector<SHORT> handles(ids_.begin(), ids_.begin() + 3);
    const auto registry = resources();

    com::ComPtr<IEnumOrvelPorts> portList;
    com::ComPtr<IEnumOrvelPhones> phoneList;
    com::ComPtr<IEnumOrvelComponents> componentList;
    com::ComPtr<IEnumOrvelHandles> handleList;
    SHORT count = 0;
    ASSERT_EQ(registry->GetPorts(portList.GetAddressOf(), &count), S_OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(registry->GetPhones(phoneList.GetAddressOf(), &count), S_OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(registry->GetComponents(accPhone, componentList.GetAddressOf(), &count), S_OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(registry->GetHandles(accPort, handleList.GetAddressOf(), &count), S_OK);
    EXPECT_EQ(count, 3);

    // The snapshot does not follow later changes.
    for (const SHORT id : ids_) {
        // Everything is removed before any step runs, so the walks below see only what the
        // enumerators copied when they were made.
        ASSERT_EQ(registry->Remove(id, 0), S_OK);
    }
    runSteps(portList, ports, kThreeItems, "ports");
    runSteps(phoneList, phones, kThreeItems, "phones");
    runSteps(componentList, components, kThreeItems, "components");
    runSteps(handleList, handles, kThreeItems, "handles");

    // Made from an empty list: no snapshot at all.
    ASSERT_EQ(registry->GetPorts(portList.ReleaseAndGetAddressOf(), &count), S_OK);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(registry->GetPhones(phoneList.ReleaseAndGetAddressOf(), &count), S_OK);
    ASSERT_EQ(registry->GetComponents(accAll, componentList.ReleaseAndGetAddressOf(), &count), S_OK);
    ASSERT_EQ(registry->GetHandles(accAll, handleList.ReleaseAndGetAddressOf(), &count), S_OK);
    // With the registry emptied, every enumerator kind is made and reports nothing.
    EXPECT_EQ(count, 0);
    runSteps(portList, std::vector<IOrvelPort*>{}, kEmpty, "empty ports");
    runSteps(phoneList, std::vector<IOrvelPhone*>{}, kEmpty, "empty phones");
    runSteps(componentList, std::vector<IOrvelComponent*>{}, kEmpty, "empty components");
    runSteps(handleList, std::vector<SHORT>{}, kEmpty, "empty handles");
}

TEST_F(ResourcesTest, TheSnapshotHoldsItsComponentsUntilTheLastEnumeratorGoes)
{
    auto port = list<FakePort>(10000);
    // The count with only the registry's and the fixture's holds, before any enumerator exists.
    const ULONG before = port->referenceCount();
    com::ComPtr<IEnumOrvelPorts> ports;
    SHORT count = 0;
    ASSERT_EQ(resources()->GetPorts(ports.GetAddressOf(), &count), S_OK);
    com::ComPtr<IEnumOrvelPorts> clone;
    ASSERT_EQ(ports->Clone(clone.GetAddressOf()), S_OK);
    // An enumerator and its clone together add a single reference, so the clone shares the
    // snapshot instead of copying it.
    EXPECT_EQ(port->referenceCount(), before + 1);
    ports.Reset();
    // The clone still holds the shared snapshot, so dropping the original changes nothing.
    EXPECT_EQ(port->referenceCount(), before + 1);
    clone.Reset();
    // The last enumerator's release frees the snapshot and its reference to the port.
    EXPECT_EQ(port->referenceCount(), before);
}

TEST_F(ResourcesTest, RemoveStopsOnlyWhenAskedAndTwiceFails)
{
    auto sink = advise();
    auto stopped = list<FakeComponent>(0, accAgent);
    auto kept = list<FakeComponent>(0, accAgent);
    const auto registry = resources();
    // A second argument of 1 calls the component's Stop, and 0 removes the entry without it.
    EXPECT_EQ(registry->Remove(ids_[0], 1), S_OK);
    EXPECT_EQ(stopped->stops.load(), 1);
    EXPECT_EQ(registry->Remove(ids_[1], 0), S_OK);
    EXPECT_EQ(kept->stops.load(), 0);
    // The id is no longer listed, so the second removal fails and Stop is not called again.
    EXPECT_EQ(registry->Remove(ids_[0], 1), E_FAIL);
    EXPECT_EQ(stopped->stops.load(), 1);

    // A Stop's failure is Remove's result; the entry is gone all the same.
    auto failing = list<FakeComponent>(0, accAgent);
    failing->onStop = [] { return E_ACCESSDENIED; };
    // The server's ComponentRemove passes the Stop result through, and the entry count below shows
    // the entry was removed anyway.
    EXPECT_EQ(server_->ComponentRemove(ids_[2]), E_ACCESSDENIED);
    SHORT agents = -1;
    EXPECT_EQ(registry->GetCategoryCount(accAgent, &agents), S_OK);
    EXPECT_EQ(agents, 0);

    // Added with 0 and removed with 1, the id as data; nothing for the
    // second removal.
    ASSERT_TRUE(sink->waitFor(6, serverEventUpdateListActiveObjects));
    const std::vector<SeenEvent> expected = {
        {serverEventUpdateListActiveObjects, 0, ids_[0]},
        {serverEventUpdateListActiveObjects, 0, ids_[1]},
        {serverEventUpdateListActiveObjects, 1, ids_[0]},
        {serverEventUpdateListActiveObjects, 1, ids_[1]},
        {serverEventUpdateListActiveObjects, 0, ids_[2]},
        {serverEventUpdateListActiveObjects, 1, ids_[2]},
    };
    EXPECT_EQ(sink->events(serverEventUpdateListActiveObjects), expected);
}

// Remove runs the agent's Stop, and that Stop waits for a thread which calls into the registry.
// S_OK shows the registry stays usable while Stop runs.
TEST_F(ResourcesTest, AStopThatWaitsForAThreadUsingTheRegistryDoesNotDeadlock)
{
    auto agent = list<FakeComponent>(0, accAgent);
    auto other = list<FakePort>(10000);
    const auto registry = resources();
    agent->onStop = [registry] {
        // Its worker still looks something up before it ends.
        auto worker = std::async(std::launch::async, [registry] {
            SHORT count = 0;
            return registry->GetCategoryCount(accAll, &count);
        });
        // The bounded wait turns a blocked worker into E_FAIL after 10 seconds instead of a hung
        // test.
        return worker.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? worker.get() : E_FAIL;
    };
    EXPECT_EQ(registry->Remove(ids_[0], 1), S_OK);
}

// Stopping the registry drops each entry's reference without calling the component's Stop. The
// count falls by exactly one, and the registry is empty afterwards.
TEST_F(ResourcesTest, TheRegistrysStopReleasesEverythingWithoutStopping)
{
    auto agent = list<FakeComponent>(0, accAgent);
    const ULONG listed = agent->referenceCount();
    ASSERT_EQ(server_->resources()->Stop(), S_OK);
    EXPECT_EQ(agent->stops.load(), 0);
    EXPECT_EQ(agent->referenceCount(), listed - 1);
    SHORT count = -1;
    EXPECT_EQ(resources()->GetCategoryCount(accAll, &count), S_OK);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace vemo::server::test
