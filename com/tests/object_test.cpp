/*
 * Tests the object model: QueryInterface rules, atomic reference counts with module locks, and the
 * FinalConstruct and FinalRelease hooks. It covers aggregation in both directions, the class's
 * aggregation rule, and map entries that route through a branch or to a blind helper. It also
 * covers class factories from a ClassTable and the out-value helpers. Live objects and class
 * factories hold module locks, so tests read a baseline lock count first and expect to return to
 * it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com/class_factory.h"
#include "com/locked_read.h"
#include "com/out_value.h"
#include "com/tests/test_interfaces.h"

namespace vemo::com {
namespace {

using test::Widget;

// Two interfaces on one object, for the QueryInterface rules.
class WidgetGadget : public ComObjectRoot, public IWidget, public IGadget {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IWidget>, Entry<IGadget>>;

    HRESULT Spin(LONG) override { return S_OK; }
    HRESULT Turns(LONG* turns) override
    {
        *turns = 0;
        return S_OK;
    }
    HRESULT Name(BSTR* name) override { return Bstr("gadget").CopyTo(name); }
};

// Queries for I, expects success and returns a ComPtr owning the reference the query added.
template <class I> ComPtr<I> ask(IUnknown* object)
{
    ComPtr<I> result;
    EXPECT_EQ(object->QueryInterface(uuidOf<I>(), result.ReleaseAndGetVoidAddressOf()), S_OK);
    return result;
}

// The IUnknown an object answers with, for comparing identities.
ComPtr<IUnknown> identityOf(IUnknown* object)
{
    return ask<IUnknown>(object);
}

TEST(ObjectTest, QueryInterfaceRules)
{
    ComPtr<IWidget> widget;
    ASSERT_EQ(createInstance<WidgetGadget>(nullptr, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()), S_OK);
    auto gadget = ask<IGadget>(widget.Get());

    // Identity: every interface gives the same IUnknown.
    EXPECT_EQ(identityOf(widget.Get()).Get(), identityOf(gadget.Get()).Get());
    // Reflexive, symmetric, transitive.
    EXPECT_EQ(ask<IWidget>(widget.Get()).Get(), widget.Get());
    EXPECT_EQ(ask<IWidget>(gadget.Get()).Get(), widget.Get());
    EXPECT_EQ(ask<IGadget>(ask<IUnknown>(widget.Get()).Get()).Get(), gadget.Get());

    // A non-null preset shows that a failed query clears the out pointer.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(widget->QueryInterface(IID_INotThere, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(widget->QueryInterface(IID_IGadget, nullptr), E_POINTER);
    EXPECT_TRUE(isSameObject(widget.Get(), gadget.Get()));
}

TEST(ObjectTest, CountsAreAtomicAndTheObjectEndsOnce)
{
    // Read first, so the checks below compare against it rather than against a fixed number.
    const long moduleLocks = currentModule().lockCount();
    ComPtr<IWidget> widget;
    ASSERT_EQ(createInstance<Widget>(nullptr, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(Widget::alive, 1);
    EXPECT_EQ(currentModule().lockCount(), moduleLocks + 1);
    EXPECT_EQ(widget->AddRef(), 2u);
    EXPECT_EQ(widget->Release(), 1u);

    std::vector<std::thread> threads;
    // Eight threads each add and drop 20000 references; a lost update would leave the count off,
    // and the AddRef after the join would then return something other than 2.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([raw = widget.Get()] {
            for (int i = 0; i < 20000; ++i) {
                raw->AddRef();
                raw->Release();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(widget->AddRef(), 2u);
    widget->Release();
    // Dropping the last reference ends the object and releases its module lock.
    widget.Reset();
    EXPECT_EQ(Widget::alive, 0);
    EXPECT_EQ(currentModule().lockCount(), moduleLocks);
}

// Records its creation hooks; FinalConstruct fails or throws on request.
class Hooked : public ComObjectRoot, public IWidget {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IWidget>>;

    // Static settings the hooks read and counters they update, reset before each case below.
    static inline HRESULT constructResult = S_OK;
    static inline bool throwInConstruct = false;
    static inline int finalReleases = 0;
    static inline int destroyed = 0;

    ~Hooked() { ++destroyed; }
    HRESULT FinalConstruct()
    {
        if (throwInConstruct) {
            _com_issue_error(E_ACCESSDENIED);
        }
        return constructResult;
    }
    void FinalRelease()
    {
        ++finalReleases;
        // A reference taken and dropped while ending must not end it again.
        GetControllingUnknown()->AddRef();
        GetControllingUnknown()->Release();
    }
    HRESULT Spin(LONG) override { return S_OK; }
    HRESULT Turns(LONG*) override { return S_OK; }
};

TEST(ObjectTest, FinalConstructAndFinalReleaseHooks)
{
    const struct {
        HRESULT result;
        bool throws;
        HRESULT expected;
    } cases[] = {
        {S_OK, false, S_OK},
        {E_OUTOFMEMORY, false, E_OUTOFMEMORY},
        {S_OK, true, E_ACCESSDENIED},
    };
    // Whether FinalConstruct succeeds, returns a failure or throws, the object is ended exactly
    // once through FinalRelease. A failure reaches the caller as createInstance's result, with no
    // object.
    for (const auto& test : cases) {
        Hooked::constructResult = test.result;
        Hooked::throwInConstruct = test.throws;
        Hooked::finalReleases = Hooked::destroyed = 0;
        {
            ComPtr<IWidget> widget;
            EXPECT_EQ(createInstance<Hooked>(nullptr, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()), test.expected);
            EXPECT_EQ(widget.Get() != nullptr, SUCCEEDED(test.expected));
        }
        EXPECT_EQ(Hooked::finalReleases, 1);
        EXPECT_EQ(Hooked::destroyed, 1);
    }
    Hooked::constructResult = S_OK;
    Hooked::throwInConstruct = false;

    // An interface the object lacks ends the new object at once.
    Hooked::destroyed = 0;
    void* out = nullptr;
    // The object is made and destroyed before E_NOINTERFACE reaches the caller.
    EXPECT_EQ(createInstance<Hooked>(nullptr, IID_IGadget, &out), E_NOINTERFACE);
    EXPECT_EQ(Hooked::destroyed, 1);
}

// The inner part: a gadget that may live inside another object.
class InnerGadget : public ComObjectRoot, public IGadget {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IGadget>>;
    static inline int alive = 0;
    InnerGadget() { ++alive; }
    ~InnerGadget() { --alive; }
    HRESULT Name(BSTR* name) override { return Bstr("inner").CopyTo(name); }
};

// The outer object: its own IWidget and the inner gadget's IGadget.
class OuterWidget : public ComObjectRoot, public IWidget {
public:
    // The inner object's own IUnknown; its count stays apart from the outer object's, as the check
    // with 2 below shows.
    ComPtr<IUnknown> inner;
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IWidget>, Aggregate<IID_IGadget, &OuterWidget::inner>>;

    HRESULT FinalConstruct()
    {
        // Passes the outer object's controlling unknown and asks for IUnknown, as an aggregated
        // object must be asked.
        return createInstance<InnerGadget>(GetControllingUnknown(), IID_IUnknown, inner.ReleaseAndGetVoidAddressOf());
    }
    // Releases the inner object while the outer one ends, so it does not outlive it.
    void FinalRelease() { inner.Reset(); }
    HRESULT Spin(LONG) override { return S_OK; }
    HRESULT Turns(LONG*) override { return S_OK; }
};

TEST(ObjectTest, AggregationKeepsTheOuterIdentityAndCount)
{
    ComPtr<ComObject<OuterWidget>> outer;
    ASSERT_EQ(makeObject(&outer), S_OK);
    EXPECT_EQ(InnerGadget::alive, 1);
    EXPECT_EQ(outer->referenceCount(), 1u);

    auto gadget = ask<IGadget>(outer->unknown());
    BSTR name = nullptr;
    ASSERT_EQ(gadget->Name(&name), S_OK);
    EXPECT_EQ(Bstr::adopt(name), "inner");
    // The inner interface counts on the outer object and answers with its
    // identity and its interfaces.
    EXPECT_EQ(outer->referenceCount(), 2u);
    EXPECT_EQ(identityOf(gadget.Get()).Get(), outer->unknown());
    EXPECT_EQ(ask<IWidget>(gadget.Get()).Get(), static_cast<IWidget*>(outer.Get()));
    // The new count is the outer one, going from 2 to 3.
    EXPECT_EQ(gadget->AddRef(), 3u);
    gadget->Release();
    // The inner unknown itself is held once, by the outer object.
    EXPECT_EQ(outer->inner->AddRef(), 2u);
    outer->inner->Release();

    gadget.Reset();
    outer.Reset();
    EXPECT_EQ(InnerGadget::alive, 0);
}

class NeverInner : public InnerGadget {
public:
    static constexpr Aggregation aggregation = Aggregation::NotAllowed;
};
class OnlyInner : public InnerGadget {
public:
    static constexpr Aggregation aggregation = Aggregation::Only;
};

TEST(ObjectTest, AggregationRulesOfTheClass)
{
    ComPtr<ComObject<Widget>> outer;
    ASSERT_EQ(makeObject(&outer), S_OK);
    void* out = nullptr;
    // An aggregated object must be asked for IUnknown, so asking for IGadget with an outer fails.
    EXPECT_EQ(createInstance<InnerGadget>(outer->unknown(), IID_IGadget, &out), CLASS_E_NOAGGREGATION);
    // NotAllowed refuses any outer; Only refuses to be created without one.
    EXPECT_EQ(createInstance<NeverInner>(outer->unknown(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(createInstance<OnlyInner>(nullptr, IID_IGadget, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(createInstance<OnlyInner>(outer->unknown(), IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(createInstance<InnerGadget>(nullptr, IID_IGadget, nullptr), E_POINTER);
    // None of the refused or released inner objects remains.
    EXPECT_EQ(InnerGadget::alive, 0);
}

// Entries that route: IDispatch-like shared bases and blind delegation.
struct IBase : IUnknown {
    virtual int which() = 0;
};
VEMO_DEFINE_IID(IBase, "2B0F6A60-9C3E-4E57-8B1D-0C6F3A9E2D10");
struct ILeft : IBase { };
VEMO_DEFINE_IID(ILeft, "2B0F6A61-9C3E-4E57-8B1D-0C6F3A9E2D10");
struct IRight : IBase { };
VEMO_DEFINE_IID(IRight, "2B0F6A62-9C3E-4E57-8B1D-0C6F3A9E2D10");

// Derives IBase twice, once through each branch, so a plain cast to IBase would be ambiguous;
// EntryVia answers for IBase with the IRight branch.
class TwoBranches : public ComObjectRoot, public ILeft, public IRight {
public:
    // BlindAggregate passes queries for interfaces not listed before it on to helper.
    ComPtr<IUnknown> helper;
    using InterfaceMap = vemo::com::InterfaceMap<Entry<ILeft>, Entry<IRight>, EntryVia<IBase, IRight>,
        BlindAggregate<&TwoBranches::helper>>;
    int which() override { return 0; }
};

TEST(ObjectTest, EntriesThroughABranchAndBlindAggregation)
{
    ComPtr<ComObject<TwoBranches>> object;
    ASSERT_EQ(makeObject(&object), S_OK);
    auto base = ask<IBase>(object->unknown());
    EXPECT_EQ(base.Get(), static_cast<IBase*>(static_cast<IRight*>(object.Get())));

    ComPtr<IGadget> gadget;
    // With no helper yet, IGadget is not found.
    EXPECT_EQ(object->QueryInterface(IID_IGadget, gadget.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
    ASSERT_EQ(createInstance<InnerGadget>(nullptr, IID_IUnknown, object->helper.ReleaseAndGetVoidAddressOf()), S_OK);
    // Once helper holds an inner gadget, the query for IGadget is passed to it.
    EXPECT_EQ(object->QueryInterface(IID_IGadget, gadget.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_INotThere, gadget.ReleaseAndGetVoidAddressOf()), E_NOINTERFACE);
}

class ListedWidget : public Widget {
public:
    // The first field is the id getClassObject finds the class by, as the tests below use
    // IID_IGadget and IID_IWidget as class ids.
    static constexpr ClassInfo classInfo{&IID_IWidget, "Vemo.Test.Widget.1", "Vemo.Test.Widget", "Widget", "Free"};
};
class ListedGadget : public InnerGadget {
public:
    static constexpr ClassInfo classInfo{&IID_IGadget, nullptr, nullptr, "Gadget", "Free"};
};
using Table = ClassTable<ListedWidget, ListedGadget>;

TEST(ClassFactoryTest, FactoriesCreateAndHoldTheModule)
{
    const long moduleLocks = currentModule().lockCount();
    ComPtr<IClassFactory> factory;
    // An id that matches no table entry gives CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(Table::getClassObject(IID_INotThere, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()),
        CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(Table::getClassObject(IID_IGadget, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
    // The factory holds a module lock, and the object made from it holds another.
    EXPECT_EQ(currentModule().lockCount(), moduleLocks + 1);

    ComPtr<IGadget> gadget;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IGadget, gadget.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(currentModule().lockCount(), moduleLocks + 2);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    gadget.Reset();
    // LockServer keeps the module locked after both the factory and the object are gone.
    EXPECT_EQ(currentModule().canUnloadNow(), S_FALSE);
    ASSERT_EQ(Table::getClassObject(IID_IWidget, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
    // Unlocks through another class's factory: the server lock belongs to the module, not to one
    // factory.
    factory->LockServer(FALSE);
    factory.Reset();
    EXPECT_EQ(currentModule().lockCount(), moduleLocks);
}

// A module's class factory answers for IUnknown and IClassFactory with
// itself, each answer a lock of the module; for nothing else.
TEST(ClassFactoryTest, FactoriesAnswerForThemselvesOnly)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(Table::getClassObject(IID_IGadget, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf()), S_OK);
    // Read after the factory exists, so only the locks the queries add are counted.
    const long moduleLocks = currentModule().lockCount();
    const struct {
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IClassFactory, S_OK},
        {&IID_IGadget, E_NOINTERFACE},
        {&IID_INotThere, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        // Points at itself, so a failing query can be seen to clear it.
        void* out = &out;
        EXPECT_EQ(factory->QueryInterface(*c.iid, &out), c.expected) << formatGuid(*c.iid);
        EXPECT_EQ(out, c.expected == S_OK ? static_cast<void*>(factory.Get()) : nullptr) << formatGuid(*c.iid);
        EXPECT_EQ(currentModule().lockCount(), moduleLocks + (c.expected == S_OK ? 1 : 0)) << formatGuid(*c.iid);
        if (c.expected == S_OK) {
            factory->Release();
        }
    }
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// A getter's value goes out as the out pointer's type; no pointer, no value.
TEST(OutValueTest, CopyOutWritesTheOutPointersType)
{
    enum class Mode { Off, On };
    SHORT shortValue = -1;
    Mode mode = Mode::Off;
    IID iid{};

    EXPECT_EQ(copyOut(7, &shortValue), S_OK); // an int into a SHORT
    EXPECT_EQ(shortValue, 7);
    EXPECT_EQ(copyOut(Mode::On, &mode), S_OK);
    EXPECT_EQ(mode, Mode::On);
    EXPECT_EQ(copyOut(IID_IGadget, &iid), S_OK);
    EXPECT_EQ(iid, IID_IGadget);

    // A null out pointer gives E_POINTER for every value type.
    EXPECT_EQ(copyOut(7, static_cast<SHORT*>(nullptr)), E_POINTER);
    EXPECT_EQ(copyOut(Mode::On, static_cast<Mode*>(nullptr)), E_POINTER);
    EXPECT_EQ(copyOut(IID_IGadget, static_cast<IID*>(nullptr)), E_POINTER);
}

// A value that must be made (a new BSTR, a read under the lock) is made
// only for an output.
TEST(OutValueTest, MadeValuesAreMadeOnlyForAnOutput)
{
    int made = 0;
    auto make = [&made] {
        ++made;
        return allocBstr("made");
    };
    BSTR text = nullptr;
    // With no out pointer, make is never called, so no string is allocated and lost.
    EXPECT_EQ(makeOut(static_cast<BSTR*>(nullptr), make), E_POINTER);
    EXPECT_EQ(made, 0);
    ASSERT_EQ(makeOut(&text, make), S_OK);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(bstrView(text), "made");
    SysFreeString(text);

    EXPECT_EQ(copyText("text", nullptr), E_POINTER);
    // Each text, including an empty view and one with an embedded zero, comes out as a non-null
    // string of the same bytes.
    for (const std::string_view given : {std::string_view("model"), std::string_view(), std::string_view("a\0b", 3)}) {
        text = nullptr;
        ASSERT_EQ(copyText(given, &text), S_OK);
        ASSERT_NE(text, nullptr) << "an empty text is an empty string, not a null one";
        EXPECT_EQ(bstrView(text), given);
        SysFreeString(text);
    }

    // Only the lock from ComObjectRoot is used here, through try_lock and unlock.
    struct Guarded : ComObjectRoot {
    } object;
    int reads = 0;
    bool heldWhileRead = false;
    auto read = [&] {
        ++reads;
        // Tries the lock from another thread, so even a lock its owner thread could take again
        // still reads as held.
        std::thread([&] {
            heldWhileRead = !object.try_lock();
            if (!heldWhileRead) {
                object.unlock();
            }
        }).join();
        return 5;
    };
    LONG value = 0;
    // No out pointer means read is never called.
    EXPECT_EQ(readLocked(object, static_cast<LONG*>(nullptr), read), E_POINTER);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(readLocked(object, &value, read), S_OK);
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(heldWhileRead);
    ASSERT_TRUE(object.try_lock()) << "the lock is let go again";
    object.unlock();
}

} // namespace
} // namespace vemo::com
