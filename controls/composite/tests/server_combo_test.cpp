// The server combo and button over a private user hive: the recent-server
// recorder, the combo's items, its put (prefix find, append, no event) and
// the user's commits (Return, Tab, a picked item), and the browse dialog.
#include <gtest/gtest.h>

#include <filesystem>

#include "com/bstr.h"
#include "controls/composite/COrvelServerCombo.h"
#include "controls/composite/RecentServers.h"
#include "controls/lists/tests/list_fakes.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/tests/registry_fixture.h"

namespace vemo::controls::composite {
namespace {

// Records every text event it receives.
class RecordingSink : public com::ComObjectRoot, public IDispatch {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IDispatch>, com::EntryIid<DIID__IOrvelServerComboEvents, IDispatch>,
            com::EntryIid<DIID__IOrvelServerButtonEvents, IDispatch>>;
    std::vector<std::string> names;
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        EXPECT_EQ(id, 1);
        EXPECT_EQ(params->cArgs, 1u);
        EXPECT_EQ(params->rgvarg[0].vt, VT_BSTR);
        names.emplace_back(com::bstrView(params->rgvarg[0].bstrVal));
        return S_OK;
    }
};

class RecentServersTest : public platform::RegistryFixture {
protected:
    // Creates the recent-servers key under the current user so RecordRecentServer has somewhere to
    // write; tests that skip this step exercise the missing-key behaviour instead.
    void createKey()
    {
        platform::UniqueHKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kRecentServersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      key.put(), nullptr),
            ERROR_SUCCESS);
    }
    // Writes one value into a key that must already exist, so createKey comes first; the type
    // defaults to REG_SZ, and passing another type checks that such a value still occupies its
    // number.
    void put(const char* name, const std::string& data, DWORD type = REG_SZ)
    {
        platform::UniqueHKey key;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kRecentServersKey, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
        ASSERT_EQ(platform::regSetString(key.get(), name, data, type), ERROR_SUCCESS);
    }
    // Every value of the key: name, type and data.
    std::map<std::string, std::pair<DWORD, std::string>> values()
    {
        // A key that cannot be opened yields an empty map rather than failing the test.
        std::map<std::string, std::pair<DWORD, std::string>> found;
        platform::UniqueHKey key;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kRecentServersKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
            return found;
        }
        // Enumerates by index until RegEnumValue stops succeeding, which ends the loop past the
        // last value; the size variables are reset on every pass because each call overwrites
        // them.
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD nameSize = sizeof name;
            BYTE data[300];
            DWORD dataSize = sizeof data;
            DWORD type = 0;
            if (RegEnumValue(key.get(), i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
                break;
            }
            // Data is kept exactly as stored, terminating NUL included, which is why expectations
            // such as "gamma\0" carry six bytes.
            found[name] = {type, std::string(reinterpret_cast<char*>(data), dataSize)};
        }
        return found;
    }
};

TEST_F(RecentServersTest, MissingKeyRecordsNothing)
{
    // Without the key, recording reports false and must not create the key as a side effect, which
    // the failing open below confirms.
    EXPECT_FALSE(RecordRecentServer("lab-pc"));
    platform::UniqueHKey key;
    EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, kRecentServersKey, 0, KEY_READ, key.put()), ERROR_SUCCESS);
}

TEST_F(RecentServersTest, NewNamesTakeTheFirstUnusedNumberAsStrings)
{
    createKey();
    put("Server1", "alpha");
    put("Server2", "beta");
    // Server1 and Server2 are taken, so "gamma" goes into Server3 as a REG_SZ value.
    EXPECT_TRUE(RecordRecentServer("gamma"));
    EXPECT_EQ(values().at("Server3"), (std::pair<DWORD, std::string>{REG_SZ, std::string("gamma\0", 6)}));

    // A gap is filled; nothing is overwritten, even after a number-typed value.
    put("Server5", "epsilon", REG_EXPAND_SZ);
    // Server5 already exists as REG_EXPAND_SZ, so "delta" takes the free Server4 and Server5 keeps
    // its data.
    EXPECT_TRUE(RecordRecentServer("delta"));
    EXPECT_EQ(values().at("Server4").second, std::string("delta\0", 6));
    EXPECT_EQ(values().at("Server4").first, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(values().at("Server5").second, std::string("epsilon\0", 8));

    // Present already (exactly): nothing; another case is another name.
    EXPECT_FALSE(RecordRecentServer("beta"));
    EXPECT_TRUE(RecordRecentServer("BETA"));
    EXPECT_EQ(values().at("Server6").second, std::string("BETA\0", 5));
    EXPECT_EQ(values().size(), 6u);
}

TEST_F(RecentServersTest, GapInTheMiddleIsFilled)
{
    createKey();
    put("Server1", "one");
    put("Server3", "three");
    // With Server1 and Server3 present, the lowest unused number, 2, is chosen rather than the one
    // after the highest.
    EXPECT_TRUE(RecordRecentServer("two"));
    const auto found = values();
    EXPECT_EQ(found.at("Server2").second, std::string("two\0", 4));
    EXPECT_EQ(found.at("Server3").second, std::string("three\0", 6));
}

class ServerComboTest : public RecentServersTest {
protected:
    void SetUp() override
    {
        // The fixture's setup runs before the combo is made; the sink is advised before the site
        // is attached, so every event raised afterwards is recorded.
        RecentServersTest::SetUp();
        ASSERT_EQ(com::makeObject<COrvelServerCombo>(&combo_), S_OK);
        ASSERT_EQ(com::makeObject<RecordingSink>(&sink_), S_OK);
        ASSERT_EQ(combo_->events.Advise(sink_->unknown(), &cookie_), S_OK);
        ASSERT_EQ(combo_->AttachSite(&site_), S_OK);
    }
    void TearDown() override
    {
        // The sink is detached while the registry fixture is still in place, and only then is the
        // fixture torn down.
        combo_->events.Unadvise(cookie_);
        RecentServersTest::TearDown();
    }
    // Reads the selected-server property as a std::string and frees the returned BSTR.
    std::string selected()
    {
        BSTR name = nullptr;
        combo_->get_SelectedServer(&name);
        std::string text(com::bstrView(name));
        SysFreeString(name);
        return text;
    }
    // Sets the selected server through its property, the way a COM caller would, and requires
    // S_OK.
    void putName(const char* name)
    {
        com::Bstr text(name);
        ASSERT_EQ(combo_->put_SelectedServer(text.get()), S_OK);
    }

    controls::test::TestSite site_;
    com::ComPtr<com::ComObject<COrvelServerCombo>> combo_;
    com::ComPtr<com::ComObject<RecordingSink>> sink_;
    DWORD cookie_ = 0;
};

TEST_F(ServerComboTest, StartsWithThisMachineLowerCased)
{
    const std::string local = LocalComputerName();
    // The combo starts with exactly one item, this machine's name with no upper-case letters,
    // selected at index 0, and reports a drawn height of 27.
    ASSERT_FALSE(local.empty());
    for (const char c : local) {
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(combo_->items(), std::vector<std::string>{local});
    EXPECT_EQ(combo_->selection(), 0);
    EXPECT_EQ(selected(), local);
    LONG height = 0;
    EXPECT_EQ(combo_->get_drawSizeHeight(&height), S_OK);
    EXPECT_EQ(height, 27);
}

TEST_F(ServerComboTest, PutFindsByPrefixOrAppendsAndRecordsWithoutEvents)
{
    createKey();
    // The key exists, so the first put appends "Lab-PC" after the local item and records it as
    // Server1.
    putName("Lab-PC");
    putName("lab"); // a prefix of an item, in another case
    // The prefix search selects the item at index 1, yet the selected text stays exactly as put.
    EXPECT_EQ(selected(), "lab");
    EXPECT_EQ(combo_->selection(), 1);
    // "LAB-PC" matches the existing item ignoring case, so neither a third item nor a second
    // recorded value appears, and no put fires an event.
    putName("LAB-PC");
    EXPECT_EQ(combo_->items().size(), 2u);
    EXPECT_EQ(values().size(), 1u);
    EXPECT_EQ(values().at("Server1").second, std::string("Lab-PC\0", 7));
    EXPECT_TRUE(sink_->names.empty());
}

TEST_F(ServerComboTest, ReturnTabAndPickingFireServerChanged)
{
    combo_->typeText("far-away");
    // 0x100 (key-down) with 'A' is not consumed, and 0x200 with Tab is refused because it is a
    // mouse message; 0x102 (character) with Return is consumed and commits the typed text.
    EXPECT_EQ(combo_->TranslateAccelerator(0x100, 'A'), S_FALSE);
    EXPECT_EQ(combo_->TranslateAccelerator(0x200, 9), S_FALSE) << "Tab outside a key message";
    EXPECT_EQ(combo_->TranslateAccelerator(0x102, 13), S_OK);
    EXPECT_EQ(selected(), "far-away");
    combo_->typeText("next-one");
    // Tab on 0x101 (key-up) commits "next-one"; picking row 0 then commits the local name, and an
    // index of -1 commits nothing, giving three events in this order.
    EXPECT_EQ(combo_->TranslateAccelerator(0x101, 9), S_OK);
    EXPECT_EQ(combo_->Act(ControlAction::SelectRow, 0), S_OK);
    combo_->selectItem(-1); // no selection: nothing
    EXPECT_EQ(sink_->names, (std::vector<std::string>{"far-away", "next-one", LocalComputerName()}));
    EXPECT_TRUE(combo_->items().size() == 1) << "typed names are not added";
}

TEST_F(ServerComboTest, BrowseOffersReachableMachinesAndFiresOnOk)
{
    com::ComPtr<com::ComObject<COrvelServerButton>> button;
    ASSERT_EQ(com::makeObject<COrvelServerButton>(&button), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(button->events.Advise(sink_->unknown(), &cookie), S_OK);
    button->AttachSite(&site_);
    {
        platform::UniqueHKey key;
        // Adds a host entry under the remote hosts key so the browse dialog has a known machine to
        // offer besides this one.
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Tessovar\\Vemo\\Remote\\Hosts\\bench-2", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
    }
    std::vector<std::vector<std::string>> offered;
    // The first handler only captures the rows of the machine list and cancels the dialog.
    site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
        offered = dialog.control(COrvelServerButton::Machines).rows;
        dialog.end(ui::DialogModel::kCancelId);
    };
    EXPECT_EQ(button->Act(ControlAction::Click, COrvelServerButton::kButton), S_OK);
    EXPECT_EQ(site_.dialogs.dialogs.back(), "Select an Orvel Server");
    EXPECT_TRUE(sink_->names.empty()) << "Cancel fires nothing";
    // Each offered row is a single column holding a machine name, and both the added host and the
    // local machine must be among them.
    EXPECT_NE(std::find(offered.begin(), offered.end(), std::vector<std::string>{"bench-2"}), offered.end());
    EXPECT_NE(std::find(offered.begin(), offered.end(), std::vector<std::string>{LocalComputerName()}), offered.end());

    site_.dialogs.onModal = [&](ui::DialogModel& dialog) {
        // A name containing a space and a semicolon is refused on OK (id 1) and the dialog stays
        // open with no result; selecting row 0 and pressing OK again ends it.
        dialog.setText(COrvelServerButton::Name, "bad name; rm");
        dialog.clicked(1); // refused: the dialog stays
        EXPECT_FALSE(dialog.result().has_value());
        dialog.rowSelected(COrvelServerButton::Machines, 0);
        dialog.clicked(1);
    };
    button->Act(ControlAction::Click, COrvelServerButton::kButton);
    // The single event carries the first offered row's name.
    EXPECT_EQ(sink_->names, std::vector<std::string>{offered.at(0).at(0)});
    button->events.Unadvise(cookie);
}

} // namespace
} // namespace vemo::controls::composite
