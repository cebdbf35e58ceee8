// The component contract's common answers, on a small component built on
// the base, with a fake server that counts its references.
#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/registration.h"
#include "com/tests/temporary_folder.h"
#include "com/tests/temporary_store.h"
#include "component/CComponentBase.h"

namespace vemo::component {
namespace {

// The class id under which the class-name test registers its ProgId; the component reports it
// through get_ClassId.
inline constexpr CLSID CLSID_TestComponent = com::makeGuid("5D0C8E4A-2F61-4B7A-9E0C-31A4E6A1B001");

// The smallest component the base allows: an agent named "TestComponent" whose interface map
// offers both IOrvelComponent and IThreadDebug, so make can ask for either.
class CTestComponent : public CComponentBase {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>>;
    CTestComponent()
        : CComponentBase({&CLSID_TestComponent, accAgent})
    {
    }

protected:
    std::string componentName() override { return "TestComponent"; }
};

// Servers that offer IOrvelServerInternal or not.
class CServerStub : public com::ComObjectRoot, public IOrvelServer {
public:
    // Every server call answers E_NOTIMPL, which is why CFakeServer's resources request fails with
    // E_NOTIMPL in the helper test.
    HRESULT WaitForServerRunning(INT) override { return E_NOTIMPL; }
    HRESULT ClientRegister(BSTR, BSTR, LONG, LONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT ClientUnregister(SHORT) override { return E_NOTIMPL; }
    HRESULT ComponentCreate(BSTR, SHORT, SHORT*, IOrvelComponent**) override { return E_NOTIMPL; }
    HRESULT ComponentRemove(SHORT) override { return E_NOTIMPL; }
    HRESULT RequestServerShutdown() override { return E_NOTIMPL; }
    HRESULT SendTextMessage(BSTR) override { return E_NOTIMPL; }
    HRESULT GetIOrvelResources(IOrvelResources**) override { return E_NOTIMPL; }
    HRESULT get_ListClients(IOrvelListClients**) override { return E_NOTIMPL; }
    HRESULT get_ListKeys(IOrvelListKeys**) override { return E_NOTIMPL; }
    HRESULT get_ListScriptObjects(IOrvelListScriptObjects**) override { return E_NOTIMPL; }
    HRESULT get_Object(SHORT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Path(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Phone(SHORT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_ServerStatus(enServerStatus*) override { return E_NOTIMPL; }
};

// Its map offers only IOrvelServer, so the component's query for the internal interface fails and
// put_Server answers E_FAIL.
class CServerWithoutInternal : public CServerStub {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>>;
};

// Offers the internal interface too, with every internal call succeeding and doing nothing, so
// put_Server succeeds.
class CFakeServer : public CServerStub, public IOrvelServerInternal {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>>;
    HRESULT ConfigurationLoad() override { return S_OK; }
    HRESULT ConfigurationSave() override { return S_OK; }
    HRESULT RequestEvent(enServerEvent, SHORT, SHORT) override { return S_OK; }
    HRESULT ThreadStart(SHORT, SHORT) override { return S_OK; }
    HRESULT TimerStart(SHORT, LONG, IOrvelComponent*) override { return S_OK; }
    HRESULT TimerStop(SHORT, IOrvelComponent*) override { return S_OK; }
    HRESULT put_bPhoneEventsEnabled(LONG) override { return S_OK; }
};

// A server that answers for its resources with none.
class CServerWithoutResources : public CFakeServer {
public:
    // A success with a null pointer, which serverResources must turn into E_FAIL rather than hand
    // on.
    HRESULT GetIOrvelResources(IOrvelResources** resources) override
    {
        *resources = nullptr;
        return S_OK;
    }
};

// Opens the helpers an agent's Start and Stop use.
class CHelperComponent : public CTestComponent {
public:
    using CComponentBase::adviseServerEvents;
    using CComponentBase::serverResources;
    using CComponentBase::unadviseServerEvents;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions cannot return a value; on
// failure the test continues with a null pointer.
template <class T, class I> com::ComPtr<I> make()
{
    com::ComPtr<I> object;
    EXPECT_EQ(com::createInstance<T>(nullptr, com::uuidOf<I>(), object.ReleaseAndGetVoidAddressOf()), S_OK);
    return object;
}

// The balancing AddRef lets Release's return value report the count as it stood before the call,
// without changing it.
LONG referencesOf(IUnknown* object)
{
    object->AddRef();
    return static_cast<LONG>(object->Release());
}

TEST(ComponentBaseTest, AFreshComponentAnswersTheContract)
{
    auto component = make<CTestComponent, IOrvelComponent>();
    // Each test code with the value the component writes; the last three leave the -5 seed
    // unchanged, so those codes still answer S_OK but write nothing.
    const struct {
        enTestComponent test;
        LONG expected;
    } cases[] = {
        {testLowDataGuard, 2088533116},
        {testHighDataGuard, 2088533116},
        {testInstanceId, 0},
        {testReferenceCount, 1},
        {testCustom, -5},
        {testNumConnectionPointClients, -5},
        {static_cast<enTestComponent>(99), -5},
    };
    for (const auto& c : cases) {
        // Reseeded for every case so an untouched out value shows as -5 and not as the previous
        // case's result.
        LONG value = -5;
        EXPECT_EQ(component->TestComponent(c.test, 0, &value), S_OK);
        EXPECT_EQ(value, c.expected) << "test " << c.test;
    }
    ASSERT_EQ(component->put_InstanceId(-20001), S_OK);
    LONG value = 0;
    component->TestComponent(testInstanceId, 0, &value);
    EXPECT_EQ(value, -20001); // widened with its sign

    SHORT v[4] = {};
    EXPECT_EQ(component->GetVersion(&v[0], &v[1], &v[2], &v[3]), S_OK);
    // Folds the four version parts into one number so a single comparison checks them.
    EXPECT_EQ(v[0] * 1000000 + v[1] * 10000 + v[2] * 1000 + v[3], 2070231);
    enComponentCat cat = accNone;
    EXPECT_EQ(component->get_ComponentCat(&cat), S_OK);
    EXPECT_EQ(cat, accAgent);
    // Seeded with the opposite model so the check proves the call wrote its own value.
    enThreadModel model = threadModelMultiple;
    EXPECT_EQ(component->get_ThreadModel(&model), S_OK);
    EXPECT_EQ(model, threadModelSingle);
    GUID clsid{};
    EXPECT_EQ(component->get_ClassId(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_TestComponent));
    IDispatch* script = nullptr;
    EXPECT_EQ(component->get_Script(&script), E_NOTIMPL);
    // A sentinel that is only compared, never dereferenced, shows that Authenticate leaves its out
    // parameter alone.
    BSTR untouched = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(component->Authenticate(nullptr, &untouched), S_OK);
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
    // Start, Stop and the two procedures succeed on a component that has no server.
    EXPECT_EQ(component->Start(), S_OK);
    EXPECT_EQ(component->ThreadProcedure(1), S_OK);
    EXPECT_EQ(component->TimerProcedure(1, 100), S_OK);
    EXPECT_EQ(component->Stop(), S_OK);
    ASSERT_EQ(component->put_PortId(10003), S_OK);
    SHORT portId = 0;
    EXPECT_EQ(component->get_PortId(&portId), S_OK);
    EXPECT_EQ(portId, 10003);
    com::Bstr name;
    EXPECT_EQ(component->get_Name(name.put()), S_OK);
    EXPECT_EQ(com::bstrView(name.get()), "TestComponent");
}

TEST(ComponentBaseTest, TheLabelStartsEmptyNotNullAndIsCopied)
{
    auto component = make<CTestComponent, IOrvelComponent>();
    com::Bstr label;
    ASSERT_EQ(component->get_Label(label.put()), S_OK);
    ASSERT_NE(label.get(), nullptr);
    EXPECT_EQ(SysStringLen(label.get()), 0u);
    com::Bstr text("bench 3");
    ASSERT_EQ(component->put_Label(text.get()), S_OK);
    com::Bstr back;
    component->get_Label(back.put());
    EXPECT_EQ(com::bstrView(back.get()), "bench 3");
    // A different pointer proves put_Label stored its own copy instead of the caller's string.
    EXPECT_NE(back.get(), text.get());
    // Putting an empty string must still give back a non-null, zero-length label, as on a fresh
    // component.
    com::Bstr empty("");
    component->put_Label(empty.get());
    com::Bstr cleared;
    component->get_Label(cleared.put());
    ASSERT_NE(cleared.get(), nullptr);
    EXPECT_EQ(SysStringLen(cleared.get()), 0u);
}

TEST(ComponentBaseTest, ServerPutConsumesTheCallersReferenceAndHoldsTwo)
{
    auto server = make<CFakeServer, IOrvelServer>();
    const LONG before = referencesOf(server.Get());
    {
        auto component = make<CTestComponent, IOrvelComponent>();
        server->AddRef(); // for the component, as the factory does
        ASSERT_EQ(component->put_Server(server.Get()), S_OK);
        // One reference is the caller's, consumed by put_Server; the other comes from the
        // component's query for the internal interface.
        EXPECT_EQ(referencesOf(server.Get()), before + 2);
        // Clearing the server keeps the internal pointer until the end.
        EXPECT_EQ(component->put_Server(nullptr), S_OK);
        EXPECT_EQ(referencesOf(server.Get()), before + 1);
    }
    // Destroying the component releases the internal reference that clearing the server left
    // behind.
    EXPECT_EQ(referencesOf(server.Get()), before);
}

TEST(ComponentBaseTest, AServerWithoutItsInternalInterfaceFailsButStaysStored)
{
    auto server = make<CServerWithoutInternal, IOrvelServer>();
    const LONG before = referencesOf(server.Get());
    {
        auto component = make<CTestComponent, IOrvelComponent>();
        server->AddRef();
        // The failed query leaves only the consumed caller reference, which the component keeps
        // and releases when it is destroyed.
        EXPECT_EQ(component->put_Server(server.Get()), E_FAIL);
        EXPECT_EQ(referencesOf(server.Get()), before + 1);
    }
    EXPECT_EQ(referencesOf(server.Get()), before);
}

TEST(ComponentBaseTest, ThreadSnapshotIsNotOffered)
{
    auto debug = make<CTestComponent, IThreadDebug>();
    // A null out pointer is rejected with E_POINTER before the E_NOTIMPL answer, and a non-null
    // one is left untouched.
    EXPECT_EQ(debug->GetThreadSnapshot(nullptr), E_POINTER);
    IUnknown* snapshot = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(debug->GetThreadSnapshot(&snapshot), E_NOTIMPL);
    EXPECT_EQ(snapshot, reinterpret_cast<IUnknown*>(0x1));
}

TEST(ComponentBaseTest, ClassNameIsTheRegisteredProgIdOrTheLookupsFailure)
{
    com::test::TemporaryFolder folder("vemo-component-base");
    com::test::TemporaryStore store(folder.path());
    auto component = make<CTestComponent, IOrvelComponent>();
    com::Bstr name;
    // With nothing registered, the lookup's own error is the answer and not a generic failure.
    EXPECT_EQ(component->get_ClassName(name.put()), REGDB_E_CLASSNOTREG);
    const com::ClassInfo info[] = {
        {&CLSID_TestComponent, "Tessovar.TestComponent.1", "Tessovar.TestComponent", "TestComponent Class", "Free"}};
    // Only the ProgId lookup is exercised, so the module path is never opened.
    ASSERT_EQ(com::registerInprocClasses(info, "/nonexistent/test.so"), S_OK);
    ASSERT_EQ(component->get_ClassName(name.put()), S_OK);
    // The versioned ProgId is returned, not the version-independent one.
    EXPECT_EQ(com::bstrView(name.get()), "Tessovar.TestComponent.1");
}

// The server's helpers fail, and never report success, without a server
// or when the server lacks what they ask for.
TEST(ComponentBaseTest, ServerHelpersFailWithoutWhatTheyAskFor)
{
    auto object = make<CHelperComponent, IOrvelComponent>();
    // The protected helpers are reached through CHelperComponent's using declarations, on the same
    // object that make created.
    auto& component = static_cast<CHelperComponent&>(*object.Get());
    com::ComPtr<IOrvelResources> resources;
    DWORD cookie = 0;
    // Without a server, each helper answers E_FAIL.
    EXPECT_EQ(component.serverResources(resources), E_FAIL);
    EXPECT_EQ(component.adviseServerEvents(object.Get(), cookie), E_FAIL);
    EXPECT_EQ(component.unadviseServerEvents(1), E_FAIL);

    // Each server paired with the answer serverResources must pass on: CFakeServer's own
    // E_NOTIMPL, or E_FAIL for a null success.
    const std::pair<com::ComPtr<IOrvelServer>, HRESULT> servers[] = {{make<CFakeServer, IOrvelServer>(), E_NOTIMPL},
        {make<CServerWithoutResources, IOrvelServer>(), E_FAIL}};
    for (const auto& [server, resourcesAnswer] : servers) {
        // Stands for the reference put_Server consumes, as the factory gives it.
        server->AddRef();
        ASSERT_EQ(object->put_Server(server.Get()), S_OK);
        EXPECT_EQ(component.serverResources(resources), resourcesAnswer);
        EXPECT_FALSE(resources);
        // Neither server has events to subscribe to.
        EXPECT_EQ(component.adviseServerEvents(object.Get(), cookie), E_NOINTERFACE);
        EXPECT_EQ(component.unadviseServerEvents(1), E_NOINTERFACE);
        // The cookie stays at its zero seed, since no subscription was made.
        EXPECT_EQ(cookie, 0u);
    }
    // Clears the server so the component drops its references before the test's pointers are
    // released.
    EXPECT_EQ(object->put_Server(nullptr), S_OK);
}

} // namespace
} // namespace vemo::component
