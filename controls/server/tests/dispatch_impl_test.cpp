// The controls' late-bound face over a small generated table: names found
// without regard to case, the member a call's id and flags choose, the
// count and the conversion of arguments (a failure naming the argument),
// [out] values as results or through arguments given by reference, the
// three answers to a read that the flags do not ask for, and a control's
// own answer for one member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "controls/server/dispatch_impl.h"
#include "controls/server/tests/dispatch_test.h"
#include "controls/server/tests/dispatch_values.h"

namespace vemo::controls {
namespace {

// A minimal COM object that answers only IUnknown; make() gives each sample one, so the Holder
// member has an object to hand out and Describe has one to receive.
class Holder : public com::ComObjectRoot, public IUnknown {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IUnknown>>;
};

// Gives ISample recording bodies for DispatchImpl to dispatch to. The interface map answers a
// query for IID_IDispatch with the ISample entry, so late-bound callers reach this same object.
// Self is passed through so that a derived class such as Hooked is the type DispatchImpl receives,
// along with the rule for unasked reads.
template <class Self, UnaskedRead unasked = UnaskedRead::CountFirst>
class SampleOf : public com::ComObjectRoot, public DispatchImpl<Self, ISample, unasked> {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<ISample>, com::EntryIid<IID_IDispatch, ISample>>;

    HRESULT Reset() override
    {
        // Each member appends a line to calls, so the tests can see which members ran and with
        // which converted arguments.
        calls.push_back("Reset");
        return S_OK;
    }
    HRESULT Describe(SHORT number, BSTR text, IUnknown* object, LONG flag) override
    {
        // Records the converted arguments, e.g. "Describe 7 x null -1" for number 7, text "x", a
        // null object and flag -1.
        calls.push_back("Describe " + std::to_string(number) + " " + std::string(com::bstrView(text)) + " "
            + (object == nullptr ? "null" : "object") + " " + std::to_string(flag));
        return S_OK;
    }
    HRESULT get_Level(LONG* value) override
    {
        *value = level;
        return S_OK;
    }
    HRESULT put_Level(LONG value) override
    {
        level = value;
        return S_OK;
    }
    HRESULT get_Name(BSTR* value) override
    {
        *value = name.empty() ? nullptr : com::allocBstr(name);
        // An empty name leaves a null BSTR and answers E_FAIL, so a test can see a failing
        // member's value come back as the result ("fail text=null").
        return name.empty() ? E_FAIL : S_OK;
    }
    // Hands out the held object with one added reference, which the caller then owns; holder must
    // be set first, as make() does.
    HRESULT Holder(IUnknown** value) override
    {
        *value = holder.Get();
        holder->AddRef();
        return S_OK;
    }
    // Two [out] values, 12 and -3, so the tests can see several outputs joined as the text "12 -3"
    // or written through two references.
    HRESULT Pair(LONG* first, LONG* second) override
    {
        *first = 12;
        *second = -3;
        return S_OK;
    }
    // A lone [out] value of an enumeration; the table reads it back as "i4=5", the value of
    // moodCross.
    HRESULT Mood(sampleMood* mood) override
    {
        *mood = moodCross;
        return S_OK;
    }

    std::vector<std::string> calls;
    // Starts at 4 so a read gives "i4=4"; the call table then writes 9 and then 10.
    LONG level = 4;
    // Cleared by a test to make get_Name fail.
    std::string name = "Ada";
    // Set by make(); Holder returns it and a test passes it back into Describe as an object
    // argument.
    com::ComPtr<IUnknown> holder;
};

// Closes the self-reference so that each unasked-read rule gets its own concrete class.
template <UnaskedRead unasked> class Sample : public SampleOf<Sample<unasked>, unasked> {
};

// A control that answers the read of Level itself.
class Hooked : public SampleOf<Hooked> {
public:
    // Writes 77 as a LONG result and answers S_FALSE, so "false i4=77" shows that the hook
    // answered rather than get_Level, which would give 4.
    static HRESULT readLevel(Hooked&, const DispatchCall& call)
    {
        longResult(call.result, 77);
        return S_FALSE;
    }
    // Pairs a dispatch id and kind with a hook. Only the read of Level is hooked, so the write of
    // Level and the call to Reset still reach their members.
    static constexpr DispatchHook<Hooked> kDispatchHooks[] = {
        {DISPID_ISample_Level, com::DispatchKind::PropertyGet, &readLevel},
    };
};

using test::byReference;
using test::emptyValue;
using test::hresultText;
using test::longValue;
using test::unknownValue;
using test::variantText;

// One argument as a test writes it: a ready VARIANT, a text that invoke turns into a BSTR, or a
// LONG slot passed by reference. invoke checks text first, then byReference.
struct Argument {
    VARIANT value;
    std::string text; // a text argument when not empty
    // When set, invoke replaces value with a VT_BYREF|VT_I4 that points at a LONG slot, and reads
    // that slot back after the call.
    bool byReference = false;
};

// A plain VARIANT argument: no text and not by reference.
Argument arg(VARIANT value)
{
    return {value, {}};
}
// A text argument; invoke overwrites the empty VARIANT with a BSTR that it owns for the length of
// the call.
Argument text(const char* value)
{
    return {emptyValue(), value};
}
// A LONG given by reference, whose slot starts at 0.
Argument reference()
{
    return {emptyValue(), {}, true};
}

// One call: the answer, the result, the argument an error names and what
// arguments given by reference received, as one line.
std::string invoke(IDispatch& dispatch, DISPID id, WORD flags, std::vector<Argument> arguments, bool withResult = true)
{
    // IDispatch takes rgvarg last argument first, so written argument i goes to slot size-1-i; for
    // example a, b, c are stored as c, b, a.
    std::vector<VARIANT> values(arguments.size());
    // One LONG per argument, indexed in written order rather than the reversed order, so each
    // by-reference argument has storage that outlives the call.
    std::vector<LONG> slots(arguments.size(), 0);
    // Owns the BSTRs until invoke returns; the VARIANTs in values only borrow them.
    std::vector<com::Bstr> texts;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        VARIANT& value = values[arguments.size() - 1 - i]; // last argument first
        value = arguments[i].value;
        // A text takes precedence over byReference; only an argument with neither keeps the
        // VARIANT it was given.
        if (!arguments[i].text.empty()) {
            texts.emplace_back(arguments[i].text);
            value.vt = VT_BSTR;
            value.bstrVal = texts.back().get();
        } else if (arguments[i].byReference) {
            value = byReference();
            value.plVal = &slots[i];
        }
    }
    // A property write passes its value as the single named argument DISPID_PROPERTYPUT. A write
    // with no arguments passes no names, so the member can answer "count".
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0 && !values.empty();
    DISPPARAMS params{values.data(), put ? &named : nullptr, static_cast<UINT>(values.size()), put ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    // 99 means "not written". Any other value after the call is the argument DispatchImpl named,
    // counted in written order: a wrong second argument to Describe shows as " at=1".
    UINT argumentError = 99;
    // withResult false passes a null result pointer, so tests can call a member that produces a
    // value without giving it a result VARIANT.
    const HRESULT hr = dispatch.Invoke(id, IID_NULL, 0, flags, &params, withResult ? &result : nullptr, nullptr,
        &argumentError);
    // The line is the HRESULT word followed by the result's text, e.g. "ok i4=4" or "fail
    // text=null".
    std::string line = hresultText(hr) + variantText(result);
    // Frees a BSTR result or releases an object result once it has been written out.
    VariantClear(&result);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i].byReference) {
            // By-reference values follow in written order, e.g. " &12 &-3" for Pair.
            line += " &" + std::to_string(slots[i]);
        }
    }
    if (argumentError != 99) {
        line += " at=" + std::to_string(argumentError);
    }
    return line;
}

// Creates the object and a Holder and stores the Holder's IUnknown in holder. EXPECT is used
// because gtest's ASSERT cannot appear in a function that returns a value.
template <class Object> com::ComPtr<com::ComObject<Object>> make()
{
    com::ComPtr<com::ComObject<Object>> made;
    EXPECT_EQ(com::makeObject<Object>(&made), S_OK);
    com::ComPtr<com::ComObject<Holder>> holder;
    EXPECT_EQ(com::makeObject<Holder>(&holder), S_OK);
    made->holder = com::ComPtr<IUnknown>(holder->unknown());
    return made;
}

// The table's ids are Reset 1, Level 3, Pair 6 and Mood 7. Both an unknown name and the empty name
// give DISP_E_UNKNOWNNAME and write DISPID_UNKNOWN; "Resets" shows there is no prefix match.
TEST(DispatchImpl, NamesAreFoundWithoutRegardToCaseAndOnlyTheFirst)
{
    auto sample = make<Sample<UnaskedRead::CountFirst>>();
    IDispatch& dispatch = *sample.Get();
    const struct {
        const char* name;
        HRESULT hr;
        DISPID id;
    } cases[] = {{"Reset", S_OK, 1}, {"lEVEL", S_OK, 3}, {"PAIR", S_OK, 6}, {"mood", S_OK, 7},
        {"Resets", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}, {"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
    for (const auto& c : cases) {
        std::string name = c.name;
        LPOLESTR names[] = {name.data()};
        // Starting at 1234 shows that the id is written on failure as well as on success.
        DISPID id = 1234;
        EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.hr) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
    }
    // The names of arguments are never known.
    std::string member = "Describe", argument = "number";
    LPOLESTR names[] = {member.data(), argument.data()};
    DISPID ids[2] = {0, 0};
    // When a member name comes with an argument name, the member's id is still written, the
    // argument gets DISPID_UNKNOWN, and the call as a whole fails.
    EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_ISample_Describe);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // A null name array or a null id array answers E_POINTER.
    EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, nullptr, 1, 0, ids), E_POINTER);
    EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);

    // Starts at 5 to show it is overwritten with 0: no type information is offered.
    UINT count = 5;
    EXPECT_EQ(dispatch.GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dispatch.GetTypeInfoCount(nullptr), E_POINTER);
    // A non-null pointer is placed in info to show that GetTypeInfo sets it to null while
    // answering E_NOTIMPL.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
    EXPECT_EQ(dispatch.GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
}

// All cases share one object, so the Level writes and the member calls of successful cases
// accumulate in level and calls, which are checked after the loop.
TEST(DispatchImpl, CallsChooseTheirMemberAndConvertTheirArguments)
{
    auto sample = make<Sample<UnaskedRead::CountFirst>>();
    IDispatch& dispatch = *sample.Get();
    constexpr WORD kMethod = DISPATCH_METHOD, kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT;
    // Two cases need a note. Under kPut|kGet a write takes precedence, so "10" is written to
    // Level. Name takes no write, so under the same flags it is read instead.
    const struct {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<Argument> arguments;
        std::string answer;
    } cases[] = {
        {"an id of no member", DISPID_ISample_Mood + 1, kMethod, {}, "notfound"},
        {"a method read as a property", DISPID_ISample_Reset, kGet, {}, "notfound"},
        {"a method with an argument too many", DISPID_ISample_Reset, kMethod, {arg(longValue(1))}, "count"},
        {"a method", DISPID_ISample_Reset, kMethod | kGet, {}, "ok"},
        {"an argument short", DISPID_ISample_Describe, kMethod, {arg(longValue(1)), text("x"), arg(emptyValue())},
            "count"},
        {"numbers from texts, nothing for an object", DISPID_ISample_Describe, kMethod,
            {text("7"), text("x"), arg(emptyValue()), text("-1")}, "ok"},
        {"a number for a text", DISPID_ISample_Describe, kMethod,
            {arg(longValue(7)), arg(longValue(8)), arg(emptyValue()), arg(longValue(1))}, "type at=1"},
        {"a text for an object", DISPID_ISample_Describe, kMethod,
            {arg(longValue(7)), text("x"), text("y"), arg(longValue(1))}, "type at=2"},
        {"a word for a number", DISPID_ISample_Describe, kMethod,
            {arg(longValue(7)), text("x"), arg(emptyValue()), text("many")}, "type at=3"},
        {"a read", DISPID_ISample_Level, kGet, {}, "ok i4=4"},
        {"a read called as a method", DISPID_ISample_Level, kMethod, {}, "ok i4=4"},
        {"a read with an argument", DISPID_ISample_Level, kGet, {arg(longValue(1))}, "count"},
        {"a write", DISPID_ISample_Level, kPut, {arg(longValue(9))}, "ok"},
        {"a write without its value", DISPID_ISample_Level, kPut, {}, "count"},
        {"a write of a word", DISPID_ISample_Level, kPut, {text("nine")}, "type at=0"},
        {"a write wins over a read", DISPID_ISample_Level, kPut | kGet, {text("10")}, "ok"},
        {"a read of a property that takes no write", DISPID_ISample_Name, kPut | kGet, {}, "ok text='Ada'"},
        {"an object result", DISPID_ISample_Holder, kMethod, {}, "ok unknown"},
        {"a lone [out] value of an enumeration", DISPID_ISample_Mood, kMethod, {}, "ok i4=5"},
        {"a lone [out] value given as an argument", DISPID_ISample_Mood, kMethod, {reference()}, "count &0"},
        {"several values as one text", DISPID_ISample_Pair, kMethod, {}, "ok text='12 -3'"},
        {"several values by reference", DISPID_ISample_Pair, kMethod, {reference(), reference()}, "ok &12 &-3"},
        {"several values, one reference short", DISPID_ISample_Pair, kMethod, {reference()}, "type &0"},
        {"several values, not by reference", DISPID_ISample_Pair, kMethod, {arg(longValue(1)), arg(longValue(2))},
            "type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoke(dispatch, c.id, c.flags, c.arguments), c.answer) << c.what;
    }
    // Only "a method" (Reset under kMethod|kGet) and the Describe whose arguments converted from
    // texts reached their members; every failing case stopped before the member ran.
    EXPECT_EQ(sample->calls, (std::vector<std::string>{"Reset", "Describe 7 x null -1"}));
    // The last write was the text "10" under kPut|kGet, converted to the number 10.
    EXPECT_EQ(sample->level, 10);

    // The value a failing member left is the result; without a result
    // VARIANT the text or object is freed.
    sample->name.clear();
    // get_Name answers E_FAIL and leaves a null BSTR, which comes back as the result.
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Name, kGet, {}), "fail text=null");
    sample->name = "Bea";
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Name, kGet, {}, false), "ok");
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Holder, kMethod, {}, false), "ok");
    // A VT_DISPATCH argument is accepted for the IUnknown* parameter, so Describe records
    // "object".
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Describe, kMethod,
                  {arg(longValue(1)), text("y"), arg(unknownValue(sample->holder.Get(), VT_DISPATCH)),
                      arg(longValue(0))}),
        "ok");
    EXPECT_EQ(sample->calls.back(), "Describe 1 y object 0");
}

// Four calls whose flags do not ask for a read: no flags, no flags with one argument,
// PROPERTYPUTREF alone, and PROPERTYPUT with a value. Each call runs against Name and against
// Reset under all three rules.
TEST(DispatchImpl, AReadTheFlagsDoNotAskForAnswersAsTheControlSays)
{
    const std::vector<std::pair<WORD, std::vector<Argument>>> calls = {{0, {}}, {0, {arg(longValue(1))}},
        {DISPATCH_PROPERTYPUTREF, {}}, {DISPATCH_PROPERTYPUT, {arg(longValue(1))}}};
    const auto answers = [&](IDispatch& dispatch, DISPID id) {
        std::vector<std::string> lines;
        for (const auto& [flags, arguments] : calls) {
            lines.push_back(invoke(dispatch, id, flags, arguments));
        }
        return lines;
    };
    using Lines = std::vector<std::string>;
    // Under CountFirst the argument count is checked first: a read takes none, so any argument
    // gives "count"; without arguments the answer is "notfound".
    auto countFirst = make<Sample<UnaskedRead::CountFirst>>();
    auto notFound = make<Sample<UnaskedRead::NotFound>>();
    auto read = make<Sample<UnaskedRead::Read>>();
    // Name takes no write, so a write asks for nothing it has.
    EXPECT_EQ(answers(*countFirst.Get(), DISPID_ISample_Name), (Lines{"notfound", "count", "notfound", "count"}));
    // NotFound answers "notfound" to every unasked call, whatever its arguments.
    EXPECT_EQ(answers(*notFound.Get(), DISPID_ISample_Name), (Lines{"notfound", "notfound", "notfound", "notfound"}));
    // Read performs the read when no arguments are given and answers "count" when there is one.
    EXPECT_EQ(answers(*read.Get(), DISPID_ISample_Name), (Lines{"ok text='Ada'", "count", "ok text='Ada'", "count"}));
    // Methods answer alike under every rule.
    for (IDispatch* dispatch : {static_cast<IDispatch*>(countFirst.Get()), static_cast<IDispatch*>(notFound.Get()),
             static_cast<IDispatch*>(read.Get())}) {
        // Reset is no property, so every rule answers "notfound" to every call in the list.
        EXPECT_EQ(answers(*dispatch, DISPID_ISample_Reset), (Lines{"notfound", "notfound", "notfound", "notfound"}));
    }
}

TEST(DispatchImpl, AHookAnswersForItsMemberOnly)
{
    auto hooked = make<Hooked>();
    IDispatch& dispatch = *hooked.Get();
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Level, DISPATCH_PROPERTYGET, {}), "false i4=77");
    // A read with an argument still reaches the hook, whose answer takes the place of the "count"
    // a plain read would give.
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Level, DISPATCH_PROPERTYGET, {arg(longValue(1))}), "false i4=77");
    // The write is not hooked and goes to put_Level, which sets 8.
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Level, DISPATCH_PROPERTYPUT, {arg(longValue(8))}), "ok");
    EXPECT_EQ(hooked->level, 8);
    // The hook is reached only once the flags chose the read.
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Level, 0, {}), "notfound");
    // The hook table leaves Reset alone.
    EXPECT_EQ(invoke(dispatch, DISPID_ISample_Reset, DISPATCH_METHOD, {}), "ok");
}

} // namespace
} // namespace vemo::controls
