// What every control answers through IDispatch, compared line by line
// with dispatch_answers.txt: the id of every member name (as written, in
// lower and in upper case), and Invoke for every dispatch id of the
// control (and the ids beside them) under each kind of call and a set of
// argument lists. The file holds the answers the controls have always
// given; a control whose late-bound face changes fails here. Run with
// VEMO_DISPATCH_ANSWERS_OUT=<file> to write the answers of the current
// build to that file (for a deliberate change of a control's face).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "com/bstr.h"
#include "controls/composite/COrvelPhoneServerCtrl.h"
#include "controls/composite/COrvelPortViewCtrl.h"
#include "controls/composite/COrvelServerCombo.h"
#include "controls/lists/COrvelClientList.h"
#include "controls/lists/COrvelObjectList.h"
#include "controls/lists/COrvelPhoneList.h"
#include "controls/lists/tests/list_fakes.h"
#include "controls/ports/COrvelPortConfigCtrl.h"
#include "controls/ports/COrvelPortList.h"
#include "controls/server/tests/dispatch_values.h"
#include "platform/registry/tests/registry_fixture.h"

namespace vemo::controls::composite {
namespace {

using test::byReference;
using test::emptyValue;
using test::hresultText;
using test::longValue;
using test::textValue;
using test::unknownValue;
using test::variantText;

// Every member name of the controls' interfaces, and two that none has.
constexpr const char* kNames[] = {"Startup", "Shutdown", "InitializeList", "Initialize", "StartupEx",
    "GetSelectedPhone", "GetSelectedPort", "GetSelectedPortState", "ShowPhoneTypeLabel", "ShowESNLabel",
    "ShowBannerLabel", "ShowPortLabel", "ShowServerLabel", "ShowNumberLabel", "ShowPortNumberLabel", "ShowBaudLabel",
    "ShowPhoneLabel", "ShowPortErrorLabel", "GetConfigAgent", "ShowProperties", "RefreshDisplay", "GetItemCount",
    "GetModelNumber", "GetModelString", "GetBuildVersion", "GetPortName", "ShowPropertiesOnDoubleClick",
    "SetDisplayMask", "SetNotificationWindow", "DefaultServer", "SelectedServer", "drawSizeHeight", "SetPortByName",
    "GetPortNameString", "GetPortId", "GetPortState", "InitializePortCtrl", "SetPortById", "GetServerOfPort",
    "GetEsnString", "Refresh", "IsPhoneLocked", "EnableButton", "Bogus", ""};

// Pairs the label printed in each answer line with the Invoke flags it stands for.
struct Flags {
    const char* name;
    WORD value;
};
// Six flag sets, each tried for every id: no flags, each single kind, the method|get pair, and
// putref.
constexpr Flags kFlags[] = {{"none", 0}, {"method", DISPATCH_METHOD}, {"get", DISPATCH_PROPERTYGET},
    {"method|get", DISPATCH_METHOD | DISPATCH_PROPERTYGET}, {"put", DISPATCH_PROPERTYPUT},
    {"putref", DISPATCH_PROPERTYPUTREF}};

// The argument lists each call is made with, first argument first.
class Arguments {
public:
    // With `present` false the call gets no DISPPARAMS at all (the "null" list), not an empty one.
    Arguments(std::string name, std::vector<VARIANT> values, bool present = true)
        : name_(std::move(name))
        , values_(std::move(values))
        , present_(present)
    {
    }
    const std::string& name() const { return name_; }
    // The call's DISPPARAMS (last argument first; texts copied); a put
    // names its value.
    DISPPARAMS* params(bool put)
    {
        // The absent list hands Invoke a null pointer, so reversed_ stays empty and written()
        // reports nothing.
        if (!present_) {
            return nullptr;
        }
        // DISPPARAMS holds its arguments last first, so "(7,8)" becomes rgvarg {8, 7}. The copy is
        // rebuilt on every call, so nothing a control wrote into the previous call's arguments
        // carries over.
        reversed_.assign(values_.rbegin(), values_.rend());
        for (auto& value : reversed_) {
            if (value.vt == VT_BSTR) {
                // Each call gets its own copy of every text, so a control that changes its
                // argument cannot alter com3_ or the next call; written() frees these copies.
                value.bstrVal = com::allocBstr(std::string(com::bstrView(value.bstrVal)));
            } else if (value.vt == (VT_BYREF | VT_I4)) {
                // Each by-reference argument points at the slot with its own index in reversed_,
                // seeded with 11. The pointer lands inside this object, so the Arguments must not
                // move between params() and written(), and at most eight arguments can be given by
                // reference.
                value.plVal = &slots_[&value - reversed_.data()];
                *value.plVal = 11;
            }
        }
        // Only a put or putref with at least one argument names rgvarg[0] as DISPID_PROPERTYPUT
        // (cNamedArgs 1). A put with "()" passes no named argument.
        params_ = {reversed_.data(), put && !reversed_.empty() ? &named_ : nullptr, static_cast<UINT>(reversed_.size()),
            put && !reversed_.empty() ? 1u : 0u};
        // The pointer stays valid only until the next params() call on this object.
        return &params_;
    }
    // What the call left in the arguments given by reference.
    std::string written()
    {
        // Must follow every params() call: it frees the text copies that call made.
        std::string text;
        for (auto& value : reversed_) {
            // A slot still at 11 was left alone; any other value shows as, for example, " out=5".
            if (value.vt == (VT_BYREF | VT_I4) && *value.plVal != 11) {
                text += " out=" + std::to_string(*value.plVal);
            }
            if (value.vt == VT_BSTR) {
                SysFreeString(value.bstrVal);
            }
        }
        return text;
    }

private:
    std::string name_;
    std::vector<VARIANT> values_;
    bool present_;
    std::vector<VARIANT> reversed_;
    // Eight slots cover every by-reference list built in SetUp; "(&,&)" uses two.
    LONG slots_[8] = {};
    // The name a put gives its single value.
    DISPID named_ = DISPID_PROPERTYPUT;
    DISPPARAMS params_{};
};

// Holds one fake agent and the nine argument lists. It writes every control's answers into out_,
// which the test then compares with the recorded file.
class DispatchAnswers : public platform::RegistryFixture {
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // The agent's one phone, at key 5 (port 10004, model 26, "COM4"), gives the phone list a
        // row whose selection answers can report.
        ASSERT_EQ(com::makeObject<test::FakeAgent>(&agent_), S_OK);
        test::FakePhone phone;
        phone.portId = 10004;
        phone.model = 26;
        phone.portName = "COM4";
        agent_->phones[5] = phone;
        // The nine argument lists, in the order their answers appear on each line; changing this
        // order changes every Invoke line of the recorded file.
        arguments_.emplace_back("null", std::vector<VARIANT>{}, false);
        arguments_.emplace_back("()", std::vector<VARIANT>{});
        arguments_.emplace_back("(7)", std::vector<VARIANT>{longValue(7)});
        arguments_.emplace_back("('COM3')", std::vector<VARIANT>{textValue(com3_.get())});
        arguments_.emplace_back("(empty)", std::vector<VARIANT>{emptyValue()});
        arguments_.emplace_back("(agent)", std::vector<VARIANT>{unknownValue(agent_->unknown())});
        arguments_.emplace_back("(7,8)", std::vector<VARIANT>{longValue(7), longValue(8)});
        arguments_.emplace_back("(&,&)", std::vector<VARIANT>{byReference(), byReference()});
        arguments_.emplace_back("(null,'COM3',1,1)",
            std::vector<VARIANT>{unknownValue(nullptr), textValue(com3_.get()), longValue(1), longValue(1)});
    }

    // The answers of one control, `lastId` its highest dispatch id.
    void record(const std::string& control, IDispatch& dispatch, DISPID lastId)
    {
        // count and info start at values a call would not leave: 9, and a pointer that is not
        // null. The printed count and "null"/"set" then show whether each call wrote its output.
        UINT count = 9;
        ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
        out_ << control << " GetTypeInfoCount: " << hresultText(dispatch.GetTypeInfoCount(nullptr)) << " "
             << hresultText(dispatch.GetTypeInfoCount(&count)) << " " << count << "\n";
        out_ << control << " GetTypeInfo: " << hresultText(dispatch.GetTypeInfo(0, 0, &info))
             << (info == nullptr ? " null" : " set") << "\n";
        // Each name is looked up three times, as written, in lower case and in upper case, and
        // each answer shows as "hresult=id".
        for (const char* name : kNames) {
            std::string line;
            // The unary + turns each captureless lambda into a plain function pointer, so the
            // three share one type and fit in one initializer list.
            for (auto change : {+[](int c) { return c; }, +[](int c) { return std::tolower(c); },
                     +[](int c) { return std::toupper(c); }}) {
                std::string text = name;
                std::transform(text.begin(), text.end(), text.begin(), change);
                LPOLESTR names[] = {text.data()};
                // Reset to 1234 for every lookup, so an id a failing call leaves untouched shows
                // up as 1234.
                DISPID id = 1234;
                const HRESULT hr = dispatch.GetIDsOfNames(IID_NULL, names, 1, 0, &id);
                line += " " + hresultText(hr) + "=" + std::to_string(id);
            }
            out_ << control << " GetIDsOfNames '" << name << "':" << line << "\n";
        }
        {
            // Two names in one call: a known one and "x". The line shows what each of the two ids
            // holds afterwards.
            std::string first = "Startup", second = "x";
            LPOLESTR names[] = {first.data(), second.data()};
            DISPID ids[2] = {1234, 1234};
            const HRESULT hr = dispatch.GetIDsOfNames(IID_NULL, names, 2, 0, ids);
            out_ << control << " GetIDsOfNames two: " << hresultText(hr) << " " << ids[0] << " " << ids[1] << "\n";
            // Two null cases: a null name array, then an array whose one name is null.
            LPOLESTR none[] = {nullptr};
            DISPID id = 1234;
            out_ << control
                 << " GetIDsOfNames null: " << hresultText(dispatch.GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id)) << " "
                 << hresultText(dispatch.GetIDsOfNames(IID_NULL, none, 1, 0, &id)) << "=" << id << "\n";
        }
        // Runs from -1 up to one past the control's last id, so the ids just outside its members
        // are answered too.
        for (DISPID id = -1; id <= lastId + 1; ++id) {
            for (const auto& flags : kFlags) {
                std::string line;
                for (auto& arguments : arguments_) {
                    VARIANT result;
                    VariantInit(&result);
                    // 77 marks an argument error the control did not set, and only a changed value
                    // is printed as " at=".
                    UINT argumentError = 77;
                    // Put and putref calls get their value named as the property put value, as
                    // property puts require.
                    const bool put = (flags.value & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
                    const HRESULT hr = dispatch.Invoke(id, IID_NULL, 0, flags.value, arguments.params(put), &result,
                        nullptr, &argumentError);
                    line += " " + arguments.name() + ":" + hresultText(hr) + variantText(result) + arguments.written();
                    if (argumentError != 77) {
                        line += " at=" + std::to_string(argumentError);
                    }
                    // Frees any text or interface the call left in the result before the next call
                    // reuses the VARIANT.
                    VariantClear(&result);
                }
                out_ << control << " " << id << " " << flags.name << ":" << line << "\n";
            }
        }
    }

    // For the controls that need no container or agent: each is created bare and walked through
    // its IDispatch.
    template <class Control> void recordControl(const std::string& name, DISPID lastId)
    {
        com::ComPtr<com::ComObject<Control>> control;
        ASSERT_EQ(com::makeObject<Control>(&control), S_OK);
        com::ComPtr<IDispatch> dispatch;
        ASSERT_EQ(control->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()), S_OK);
        record(name, *dispatch.Get(), lastId);
    }

    com::ComPtr<com::ComObject<test::FakeAgent>> agent_;
    com::Bstr com3_{"COM3"};
    std::vector<Arguments> arguments_;
    std::ostringstream out_;
};

TEST_F(DispatchAnswers, EveryControlAnswersAsRecorded)
{
    // The lists with a container and an agent, so that their selection
    // answers; the others bare.
    test::TestSite site;
    {
        // The phone list gets the site and the fake agent, so its selection members answer with
        // the agent's phone.
        com::ComPtr<com::ComObject<lists::COrvelPhoneList>> list;
        ASSERT_EQ(com::makeObject<lists::COrvelPhoneList>(&list), S_OK);
        ASSERT_EQ(list->AttachSite(&site), S_OK);
        ASSERT_EQ(list->InitializeList(agent_->unknown()), S_OK);
        // The static_cast picks the IDispatch base that IOrvelPhoneList provides on the object; 19
        // is the highest id walked.
        record("PhoneList", *static_cast<IOrvelPhoneList*>(list.Get()), 19);
        // Detached here while the site, declared outside this block, is still alive.
        list->DetachSite();
    }
    {
        com::ComPtr<com::ComObject<ports::COrvelPortList>> list;
        ASSERT_EQ(com::makeObject<ports::COrvelPortList>(&list), S_OK);
        ASSERT_EQ(list->AttachSite(&site), S_OK);
        record("PortList", *static_cast<IOrvelPortList*>(list.Get()), 17);
        list->DetachSite();
    }
    recordControl<lists::COrvelClientList>("ClientList", 6);
    recordControl<lists::COrvelObjectList>("ObjectList", 7);
    recordControl<ports::COrvelPortConfigCtrl>("PortConfigCtrl", 4);
    recordControl<COrvelServerCombo>("ServerCombo", 2);
    recordControl<COrvelServerButton>("ServerButton", 1);
    recordControl<COrvelPortViewCtrl>("PortViewCtrl", 14);
    {
        com::ComPtr<com::ComObject<COrvelPhoneServerCtrl>> control;
        ASSERT_EQ(com::makeObject<COrvelPhoneServerCtrl>(&control), S_OK);
        // A connect that always fails, so a Startup the walk invokes reaches no server.
        control->setConnect([](const std::string&, server::OwnAgent&) { return E_FAIL; });
        record("PhoneServerCtrl", *static_cast<IOrvelPhoneServerCtrl*>(control.Get()), 11);
    }

    const std::string answers = out_.str();
    // The file is written before the comparison runs, so the run still fails until the new file
    // takes the recorded one's place.
    if (const char* path = std::getenv("VEMO_DISPATCH_ANSWERS_OUT")) {
        std::ofstream(path) << answers;
    }
    // DISPATCH_ANSWERS is the path of the recorded file, given by the build.
    std::ifstream file(DISPATCH_ANSWERS);
    ASSERT_TRUE(file) << DISPATCH_ANSWERS;
    std::istringstream actual(answers);
    std::string expected, got;
    int line = 0;
    int differences = 0;
    // Reading stops only when both sides have ended, so lines past the end of the shorter side are
    // still compared.
    while (true) {
        const bool more = static_cast<bool>(std::getline(file, expected));
        const bool moreGot = static_cast<bool>(std::getline(actual, got));
        if (!more && !moreGot) {
            break;
        }
        ++line;
        // Every difference is counted, but only the first twenty are reported in detail.
        if (expected != got && ++differences <= 20) {
            ADD_FAILURE() << "line " << line << "\n  recorded: " << expected << "\n  now:      " << got;
        }
    }
    EXPECT_EQ(differences, 0);
    // Guards against a missing or emptied record: if both sides were empty, the comparison alone
    // would pass.
    EXPECT_GT(line, 700);
}

} // namespace
} // namespace vemo::controls::composite
