// The phone list headless, against a fake agent and a fake container: the
// phone descriptions' texts and pictures, the listing rule, port refreshes,
// sorting, switches, the properties dialog and two lists side by side.
#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/object.h"
#include "controls/lists/COrvelPhoneList.h"
#include "controls/lists/CPhonePropertiesDlg.h"
#include "controls/lists/tests/list_fakes.h"

namespace vemo::controls::lists {
namespace {

using test::FakeAgent;
using test::FakePhone;
using test::TestSite;

// Runs the phone list control and its parts headlessly against the fake agent and test site from
// list_fakes.h, and checks results through the control's list model, the site's records and the
// agent's counters. describe builds a PhoneDescription from a FakePhone by way of a filled stPhone
// record, and releases the record's texts before it returns. PhoneListTest gives each list test a
// fake agent with three phones, one of them unlisted, and a list attached to site_ but not yet
// given the agent. Dialogs, refresh timers and posted server events advance only when a test calls
// site_.tick() or site_.loop.runPending(), so where those calls fall decides what each expectation
// sees.
PhoneDescription describe(const FakePhone& phone)
{
    // Value-initialised, so any field that fillPhone leaves unset starts at zero.
    stPhone record{};
    test::fillPhone(phone, &record);
    // The two Bstr objects live only until describe returns.
    com::Bstr name(phone.portName);
    com::Bstr label(phone.portLabel);
    PhoneDescription description(record, name.get(), label.get());
    // Releases the strings that fillPhone put into the record, after the description has been
    // built from them.
    freeTexts(record);
    return description;
}

TEST(PhoneDescription, TextsAndPictures)
{
    struct Case {
        const char* what;
        std::function<void(FakePhone&)> change;
        std::function<std::string(const PhoneDescription&)> read;
        std::string expected;
    };
    const auto esn = [](const PhoneDescription& d) { return d.esnText + "/" + std::to_string(d.esnValue); };
    const auto picture = [](const PhoneDescription& d) { return std::to_string(d.ImageIndexForPhone()); };
    // Each case starts from the default phone: type "Phone 19", ESN "ABCDEF12", port COM1, SCM
    // 0x25. The long banner is 254 'x' followed by a two-byte sequence, and the expected size is
    // 254. So a cut at 255 bytes drops the whole sequence instead of keeping half of it. A read of
    // "Unknown" as the ESN gives the text "0" and the value 0. The default hex text "ABCDEF12"
    // reads as 0xABCDEF12 = 2882400018.
    const Case cases[] = {
        {"esn", [](FakePhone&) {}, esn, "ABCDEF12/2882400018"},
        {"no esn", [](FakePhone& p) { p.esn = ""; }, esn, "No ESN/0"},
        {"esn not a number", [](FakePhone& p) { p.esn = "Unknown"; }, esn, "0/0"},
        {"type given", [](FakePhone&) {}, [](const PhoneDescription& d) { return d.typeText; }, "Phone 19"},
        {"no type", [](FakePhone& p) { p.type = ""; }, [](const PhoneDescription& d) { return d.typeText; }, "Unknown"},
        {"no type, msp", [](FakePhone& p) { p.type = "", p.msp = 1; },
            [](const PhoneDescription& d) { return d.typeText; }, "MSP"},
        {"empty banner and number", [](FakePhone& p) { p.banner = "", p.number = ""; },
            [](const PhoneDescription& d) { return "[" + d.bannerText + "][" + d.numberText + "]"; }, "[ ][ ]"},
        {"no label", [](FakePhone&) {}, [](const PhoneDescription& d) { return d.portText; }, "COM1"},
        {"label", [](FakePhone& p) { p.portLabel = "Bench"; }, [](const PhoneDescription& d) { return d.portText; },
            "COM1 (Bench)"},
        {"scm 0x25", [](FakePhone&) {}, [](const PhoneDescription& d) { return d.scmText; }, "00100101"},
        {"scm 0", [](FakePhone& p) { p.scm = 0; }, [](const PhoneDescription& d) { return d.scmText; }, "00000000"},
        {"scm 0x80", [](FakePhone& p) { p.scm = 0x80; }, [](const PhoneDescription& d) { return d.scmText; },
            "10000000"},
        {"vocoder, min analog, slot cycle", [](FakePhone&) {},
            [](const PhoneDescription& d) { return d.vocoderText + "|" + d.minAnalogText + "|" + d.slotCycleText; },
            "2.3|No MIN Analog|2"},
        {"download mode", [](FakePhone& p) { p.mode = modeStreamDownload; },
            [](const PhoneDescription& d) {
                // In stream download mode the type becomes "Ts/Mendle-XXX", the ESN, number and
                // banner show "*Download*", the version is empty and modelId drops to 0.
                return d.typeText + "|" + d.esnText + "|" + d.numberText + "|" + d.bannerText + "|" + d.versionText
                    + "|" + std::to_string(d.modelId);
            },
            "Ts/Mendle-XXX|*Download*|*Download*|*Download*||0"},
        {"download picture", [](FakePhone& p) { p.mode = modeDownload; }, picture, "4"},
        {"locked 19", [](FakePhone& p) { p.locked = 1; }, picture, "1"},
        {"255", [](FakePhone& p) { p.model = 255; }, picture, "4"},
        {"7 large bar", [](FakePhone& p) { p.model = 7; }, picture, "2"},
        {"26 desk", [](FakePhone& p) { p.model = 26; }, picture, "8"},
        {"252 compact, locked", [](FakePhone& p) { p.model = 252, p.locked = 1; }, picture, "7"},
        {"254 circuit board", [](FakePhone& p) { p.model = 254; }, picture, "10"},
        {"long banner cut to 255 bytes", [](FakePhone& p) { p.banner = std::string(254, 'x') + "\xc3\xa9"; },
            [](const PhoneDescription& d) { return std::to_string(d.bannerText.size()); }, "254"},
        {"banner with control and stray bytes",
            [](FakePhone& p) {
                // The literal is split in two because "\xff" directly followed by "B" would be
                // read as one longer hex escape. The expected text is split for the same reason.
                // The control byte becomes a space, and the stray byte and the trailing lone lead
                // byte each become the same three-byte sequence.
                p.banner = "A\x02\xff"
                           "B\xc3";
            },
            [](const PhoneDescription& d) { return d.bannerText; },
            "A \xEF\xBF\xBD"
            "B\xEF\xBF\xBD"},
        {"banner with format characters", [](FakePhone& p) { p.banner = "%s%n"; },
            [](const PhoneDescription& d) { return d.bannerText; }, "%s%n"},
    };
    // A fresh default phone for each case, so one case's change cannot leak into the next; the
    // case name labels any failure.
    for (const auto& c : cases) {
        FakePhone phone;
        c.change(phone);
        EXPECT_EQ(c.read(describe(phone)), c.expected) << c.what;
    }
    PhoneDescription description = describe(FakePhone{});
    // SetSlotCycle can be called after construction; 0x107 shows as "7", so only the low part of
    // the value reaches the text.
    description.SetSlotCycle(0x107);
    EXPECT_EQ(description.slotCycleText, "7");
}

// Gives every field a distinct text, so a field wired to the wrong control shows up as a mismatch.
TEST(PhonePropertiesDlg, ShowsEachTextOfTheDescriptionInItsField)
{
    using D = CPhonePropertiesDlg;
    const struct {
        int field;
        // A pointer to a member ties each dialog field id to the description string it shows.
        std::string PhoneDescription::*text;
    } cases[] = {{D::Phone, &PhoneDescription::typeText}, {D::Port, &PhoneDescription::portText},
        {D::Esn, &PhoneDescription::esnText}, {D::Banner, &PhoneDescription::bannerText},
        {D::Min, &PhoneDescription::numberText}, {D::MinAnalog, &PhoneDescription::minAnalogText},
        {D::State, &PhoneDescription::rxStateText}, {D::PhoneState, &PhoneDescription::modemStateText},
        {D::Compiled, &PhoneDescription::compiledText}, {D::Released, &PhoneDescription::releasedText},
        {D::Version, &PhoneDescription::versionText}, {D::Scm, &PhoneDescription::scmText},
        {D::SlotCycle, &PhoneDescription::slotCycleText}, {D::MobPRev, &PhoneDescription::mobPRevText},
        {D::ChipVersion, &PhoneDescription::chipVersionText}};
    PhoneDescription description = describe(FakePhone{});
    // A nonzero modelId means a phone is present; the second half sets it to 0 to get the no-phone
    // view.
    ASSERT_NE(description.modelId, 0u);
    for (const auto& c : cases) {
        description.*c.text = "text of " + std::to_string(c.field);
    }
    D dialog(nullptr, description);
    for (const auto& c : cases) {
        EXPECT_EQ(dialog.control(c.field).text, "text of " + std::to_string(c.field)) << c.field;
    }

    // No phone: the port and "No Phone Connected"; the phone state keeps
    // what it showed.
    description.modelId = 0;
    // ShowPhone rewrites an existing dialog from a new description without building a new one.
    dialog.ShowPhone(description);
    for (const auto& c : cases) {
        // Per field: "No Phone Connected" for Phone, the earlier text for Port and PhoneState, and
        // empty for every other field.
        const std::string expected = c.field == D::Phone     ? "No Phone Connected"
            : c.field == D::Port || c.field == D::PhoneState ? "text of " + std::to_string(c.field)
                                                             : "";
        EXPECT_EQ(dialog.control(c.field).text, expected) << c.field;
    }
}

// The store holds [0: old at 10000, 1: old at 10001, 2: new at 10000]. Find returns the newest
// match and its index, or null and -1 when there is none. Remove takes out only that newest entry.
TEST(PhoneDescriptionList, FindsTheNewestAndRemovesIt)
{
    PhoneDescriptionList store;
    FakePhone phone;
    phone.type = "old";
    // The first entry uses FakePhone's default port id, which Find(10000) later matches at index
    // 0.
    store.Add(std::make_shared<PhoneDescription>(describe(phone)));
    phone.portId = 10001;
    store.Add(std::make_shared<PhoneDescription>(describe(phone)));
    phone.portId = 10000;
    phone.type = "new";
    store.Add(std::make_shared<PhoneDescription>(describe(phone)));
    int index = 0;
    EXPECT_EQ(store.Find(10000, &index)->typeText, "new");
    EXPECT_EQ(index, 2);
    store.Remove(10000);
    EXPECT_EQ(store.Find(10000, &index)->typeText, "old");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(store.Find(9, &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(store.Count(), 2);
}

class PhoneListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before a list is built on a missing agent.
        ASSERT_EQ(com::makeObject<FakeAgent>(&agent_), S_OK);
        // The map keys 1 to 3 are the agent's phone slots; tests edit or erase phones through
        // these keys.
        agent_->phones[1] = phone(10000, "COM10", "A");
        agent_->phones[2] = phone(10001, "COM2", "b");
        FakePhone unknown = phone(10002, "COM3", "c");
        unknown.model = 0; // not listed
        agent_->phones[3] = unknown;
        // Only attached to site_ here; each test gives the list the agent through InitializeList.
        list_ = make(site_);
    }
    static FakePhone phone(SHORT port, std::string portName, std::string type)
    {
        FakePhone p;
        p.portId = port;
        p.portName = std::move(portName);
        p.type = std::move(type);
        return p;
    }
    // Takes the site as a parameter, so a test can build a second list on a site of its own.
    com::ComPtr<com::ComObject<COrvelPhoneList>> make(TestSite& site)
    {
        com::ComPtr<com::ComObject<COrvelPhoneList>> list;
        EXPECT_EQ(com::makeObject<COrvelPhoneList>(&list), S_OK);
        EXPECT_EQ(list->AttachSite(&site), S_OK);
        return list;
    }
    void TearDown() override
    {
        // Detaching ends any dialog the test left open on list_.
        if (list_) {
            list_->DetachSite();
        }
    }
    // Encodes each row as "data:image|text|...", with a trailing '*' when the row is selected, for
    // example "10000:0|A|ABCDEF12|5551234|Vemo|COM10*".
    std::vector<std::string> rows(COrvelPhoneList& list)
    {
        std::vector<std::string> result;
        for (const auto& row : list.list().rows()) {
            std::string line = std::to_string(row.data) + ":" + std::to_string(row.image);
            for (const auto& text : row.texts) {
                line += "|" + text;
            }
            result.push_back(line + (row.selected ? "*" : ""));
        }
        return result;
    }
    // Calls a BSTR getter through a member pointer, checks its HRESULT, copies the text and frees
    // the string. A null result reads as an empty string.
    std::string bstr(HRESULT (COrvelPhoneList::*getter)(BSTR*), HRESULT expected = S_OK)
    {
        BSTR value = nullptr;
        EXPECT_EQ(((*list_).*getter)(&value), expected);
        std::string text(com::bstrView(value));
        SysFreeString(value);
        return text;
    }

    TestSite site_;
    com::ComPtr<com::ComObject<FakeAgent>> agent_;
    com::ComPtr<com::ComObject<COrvelPhoneList>> list_;
};

TEST_F(PhoneListTest, FillsListedPhonesAndAnswersForTheSelection)
{
    // InitializeList builds the columns and the rows, and selects the first row.
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    ASSERT_EQ(list_->list().columns().size(), 5u);
    std::vector<std::pair<std::string, int>> columns;
    for (const auto& column : list_->list().columns()) {
        columns.emplace_back(column.title, column.width);
    }
    EXPECT_EQ(columns,
        (std::vector<std::pair<std::string, int>>{{"Phone", 95}, {"ESN", 80}, {"Phone Number", 115}, {"Banner", 85},
            {"Port", 120}}));
    // Rows come in the agent's order, not by port name. The data value is the port id. The model-0
    // phone on COM3 is absent.
    EXPECT_EQ(rows(*list_),
        (std::vector<std::string>{"10000:0|A|ABCDEF12|5551234|Vemo|COM10*", "10001:0|b|ABCDEF12|5551234|Vemo|COM2"}));
    // The initial fill sends exactly one notification, with the value 3.
    EXPECT_EQ(site_.notifications, std::vector<int>{3});
    int count = 0;
    EXPECT_EQ(list_->GetItemCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    LONG esn = 0, port = 0;
    EXPECT_EQ(list_->GetSelectedPhone(&esn, &port), S_OK);
    // Compared as ULONG because 2882400018 is above the LONG maximum of 2147483647.
    EXPECT_EQ(static_cast<ULONG>(esn), 2882400018u);
    EXPECT_EQ(port, 10000);
    EXPECT_EQ(bstr(&COrvelPhoneList::GetModelString), "A");
    EXPECT_EQ(bstr(&COrvelPhoneList::GetBuildVersion), "V1");
    EXPECT_EQ(bstr(&COrvelPhoneList::GetPortName), "COM10");
    USHORT model = 0;
    EXPECT_EQ(list_->GetModelNumber(&model), S_OK);
    EXPECT_EQ(model, 19);

    // Nothing selected: the getters fail, the selected phone is 0 and 0.
    list_->selectRow(-1);
    EXPECT_EQ(list_->GetSelectedPhone(&esn, &port), S_OK);
    EXPECT_EQ(esn + port, 0);
    EXPECT_EQ(bstr(&COrvelPhoneList::GetModelString, E_FAIL), "");
    EXPECT_EQ(list_->GetModelNumber(&model), E_FAIL);
    // Opens the context menu with nothing selected; the site records the items and their enabled
    // state.
    list_->contextMenu();
    EXPECT_FALSE(site_.popups.enabled(COrvelPhoneList::Properties));
    // Menu 205 as the resource holds it; its port item has no action here.
    std::vector<std::pair<int, std::string>> items;
    for (const auto& item : site_.popups.shown.back()) {
        items.emplace_back(item.id, item.text);
    }
    EXPECT_EQ(items,
        (std::vector<std::pair<int, std::string>>{{0, "&View"}, {0, ""},
            {COrvelPhoneList::Properties, "&Properties..."}, {32767, "Port &Shutdown..."}}));
    EXPECT_FALSE(site_.popups.enabled(32767));
    com::ComPtr<IUnknown> server;
    EXPECT_EQ(list_->StartupEx(agent_->unknown()), E_FAIL); // already started

    // Listed also in download mode or with an MSP; a failing port
    // configuration gives no row.
    agent_->phones[3].mode = modeDownload;
    // Model 0 and no type, but an MSP, so its row type reads "MSP".
    agent_->phones[4] = phone(10003, "COM4", "");
    agent_->phones[4].model = 0;
    agent_->phones[4].msp = 1;
    agent_->phones[5] = phone(10004, "COM5", "gone");
    agent_->phones[5].portConfigFails = true;
    // After the refresh: the two earlier rows, then phone 3 at row 2 and phone 4 at row 3; the
    // failing port gives no row.
    ASSERT_EQ(list_->RefreshDisplay(), S_OK);
    EXPECT_EQ(list_->list().rows().size(), 4u);
    EXPECT_EQ(list_->list().itemText(2, 0), "Ts/Mendle-XXX");
    EXPECT_EQ(list_->list().itemText(3, 0), "MSP");
    // A refresh sends the value 2, unlike the initial fill.
    EXPECT_EQ(site_.notifications.back(), 2);
}

TEST_F(PhoneListTest, APortUpdateKeepsTheIndexAndAGonePhoneLosesItsRowAndDialog)
{
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    // Opens the dialog for the selected row.
    ASSERT_EQ(list_->ShowProperties(), S_OK); // port 10000, row 0
    ASSERT_NE(list_->propertiesDialog(10000), nullptr);
    // Cleared so that only the update's notifications are checked below.
    site_.notifications.clear();

    agent_->phones[1].banner = "New";
    // ServerEvent only posts the work; nothing changes until runPending runs it on the site's
    // loop.
    list_->ServerEvent(serverEventUpdatePhoneStatus, 10000, 0);
    site_.loop.runPending();
    // The banner is updated in place at the same index, and the row no longer carries the
    // selection mark.
    EXPECT_EQ(rows(*list_),
        (std::vector<std::string>{"10000:0|A|ABCDEF12|5551234|New|COM10", "10001:0|b|ABCDEF12|5551234|Vemo|COM2"}));
    EXPECT_EQ(site_.notifications, std::vector<int>{2});
    // The open dialog takes the new banner in the same update, without waiting for its timer.
    EXPECT_EQ(list_->propertiesDialog(10000)->control(CPhonePropertiesDlg::Banner).text, "New");

    // With phone 1 erased, the agent no longer reports port 10000; the port status event then
    // drops its row and closes its dialog.
    agent_->phones.erase(1);
    list_->ServerEvent(serverEventUpdatePortStatus, 10000, 0);
    site_.loop.runPending();
    EXPECT_EQ(rows(*list_), (std::vector<std::string>{"10001:0|b|ABCDEF12|5551234|Vemo|COM2"}));
    EXPECT_EQ(list_->openDialogs(), 1u); // closed; forgotten on its notice
    // The second run handles the dialog's end notice.
    site_.loop.runPending();
    EXPECT_EQ(list_->openDialogs(), 0u);
    EXPECT_EQ(site_.notifications.back(), 2);
    // The dialog's refresh timer ended with it.
    EXPECT_TRUE(site_.timers.empty());
}

TEST_F(PhoneListTest, SortsByColumn)
{
    // Gives phone 3 a listed model, so three rows take part in the sort.
    agent_->phones[3].model = 19;
    agent_->phones[3].portName = "Usb1";
    agent_->phones[3].type = "a";
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    const auto order = [&] {
        std::string result;
        for (const auto& row : list_->list().rows()) {
            result += row.texts[4] + " ";
        }
        return result;
    };
    // The second argument selects descending order. COM2 comes before COM10, so the port's number
    // is compared as a number, not byte by byte.
    list_->columnClicked(4, false);
    EXPECT_EQ(order(), "COM2 COM10 Usb1 ");
    list_->columnClicked(4, true);
    EXPECT_EQ(order(), "Usb1 COM10 COM2 ");
    // The rows come from the descending port order Usb1(a), COM10(A), COM2(b), which shows that
    // the sort is stable.
    list_->columnClicked(0, false); // "A" and "a" are equal: their order stays
    EXPECT_EQ(order(), "Usb1 COM10 COM2 ");
    // Descending by type puts b first; the equal "a" and "A" keep their earlier order.
    list_->columnClicked(0, true);
    EXPECT_EQ(order(), "COM2 Usb1 COM10 ");
}

TEST_F(PhoneListTest, SwitchesHideTheirColumns)
{
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    // Setting the value it already has leaves needsSave false.
    EXPECT_EQ(list_->put_ShowESNLabel(1), S_OK);
    EXPECT_FALSE(list_->needsSave());
    // Hiding a column sets its width to 0; the ESN is column 1.
    EXPECT_EQ(list_->put_ShowESNLabel(0), S_OK);
    EXPECT_EQ(list_->list().columns()[1].width, 0);
    EXPECT_TRUE(list_->needsSave());
    // Any nonzero value shows the column again at its full width of 80.
    EXPECT_EQ(list_->put_ShowESNLabel(5), S_OK);
    EXPECT_EQ(list_->list().columns()[1].width, 80);
    // saved() clears needsSave, so the next check sees only the server switch.
    list_->saved();
    // Changes a saved setting but hides no column.
    EXPECT_EQ(list_->put_ShowServerLabel(0), S_OK);
    EXPECT_TRUE(list_->needsSave());
    for (const auto& column : list_->list().columns()) {
        EXPECT_NE(column.width, 0) << column.title;
    }
    EXPECT_EQ(list_->put_ShowNumberLabel(0), S_OK);
    EXPECT_EQ(list_->list().columns()[2].width, 0);
    // Enable with 0 disables the list view itself.
    EXPECT_EQ(list_->Act(ControlAction::Enable, 0), S_OK);
    EXPECT_FALSE(list_->list().enabled());
    EXPECT_EQ(list_->Act(ControlAction::Enable, 1), S_OK);
    EXPECT_TRUE(list_->list().enabled());
    LONG value = 1;
    EXPECT_EQ(list_->get_ShowServerLabel(&value), S_OK);
    EXPECT_EQ(value, 0);

    // Through the dispatch interface, as a container persists them.
    com::ComPtr<IDispatch> dispatch;
    ASSERT_EQ(list_.As(&dispatch), S_OK);
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_I2;
    argument.iVal = 0;
    DISPID named = DISPID_PROPERTYPUT;
    // A property put needs its one argument named DISPID_PROPERTYPUT.
    DISPPARAMS put{&argument, &named, 1, 1};
    // The put through dispid 8 with 0 hides the port column, column 4.
    EXPECT_EQ(dispatch->Invoke(8, IID_IDispatch, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(list_->list().columns()[4].width, 0);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{};
    // Dispid 15 returns the item count, 2, as VT_I4.
    EXPECT_EQ(dispatch->Invoke(15, IID_IDispatch, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 2);
    // Dispid 19 returns the selected row's port name as a BSTR.
    EXPECT_EQ(dispatch->Invoke(19, IID_IDispatch, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(com::bstrView(result.bstrVal), "COM10");
    // Frees the BSTR returned by the last call.
    VariantClear(&result);
}

TEST_F(PhoneListTest, PropertiesDialogRefreshesAndCloses)
{
    // A chip text of "Unknown" shows in the chip version field as "Unknown (2.3)".
    agent_->phones[1].chip = "Unknown";
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    ASSERT_EQ(list_->ShowProperties(), S_OK);
    CPhonePropertiesDlg* dialog = list_->propertiesDialog(10000);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(site_.modeless.size(), 1u);
    EXPECT_EQ(dialog->caption(), "Phone Properties");
    EXPECT_EQ(dialog->control(CPhonePropertiesDlg::ChipVersion).text, "Unknown (2.3)");
    EXPECT_EQ(dialog->control(CPhonePropertiesDlg::Picture).text, "image:202:0");
    // One timer per open dialog, at 100 ms; site_.tick fires it and re-reads the phone.
    ASSERT_EQ(site_.timers.size(), 1u);
    EXPECT_EQ(site_.timers.begin()->second.first, std::chrono::milliseconds(100));

    // Only fields whose text changed are written.
    site_.tick();
    // Nothing changed, so the tick wrote no field.
    EXPECT_EQ(dialog->refreshWrites(), 0);
    agent_->phones[1].rxState = "Paging";
    agent_->phones[1].locked = 1; // the lock shows at the next port update
    site_.tick();
    // Two ticks but only one write: State changed once, and the second tick finds it equal.
    site_.tick();
    EXPECT_EQ(dialog->refreshWrites(), 1);
    EXPECT_EQ(dialog->control(CPhonePropertiesDlg::State).text, "Paging");
    // A read that fails midway leaves the fields (its strings are freed).
    agent_->phoneReadFailsMidway = true;
    agent_->phones[1].rxState = "Lost";
    site_.tick();
    // The failed read wrote nothing, so State still shows the previous read.
    EXPECT_EQ(dialog->control(CPhonePropertiesDlg::State).text, "Paging");
    agent_->phoneReadFailsMidway = false;

    // A second request raises the open one.
    EXPECT_EQ(list_->ShowProperties(), S_OK);
    EXPECT_EQ(site_.modeless.size(), 1u);
    ASSERT_EQ(site_.raised.size(), 1u);
    EXPECT_EQ(site_.raised[0], dialog);

    // Download mode: the new description, then the download texts.
    agent_->phones[1].mode = modeDownload;
    // The update puts the download-mode description into the open dialog; it has modelId 0, so the
    // no-phone view shows.
    list_->ServerEvent(serverEventUpdatePhoneStatus, 10000, 0);
    site_.loop.runPending();
    EXPECT_EQ(dialog->control(CPhonePropertiesDlg::Phone).text, "No Phone Connected");
    EXPECT_EQ(dialog->control(CPhonePropertiesDlg::Esn).text, "");
    // A later tick must not read from the agent while the phone is in download mode.
    const int reads = agent_->phoneReads;
    site_.tick();
    EXPECT_EQ(agent_->phoneReads, reads); // not read in download mode
    EXPECT_EQ(dialog->control(CPhonePropertiesDlg::State).text, CPhonePropertiesDlg::kDownloadText);
    EXPECT_EQ(dialog->control(CPhonePropertiesDlg::PhoneState).text, CPhonePropertiesDlg::kDownloadText);
    EXPECT_EQ(list_->list().rows()[0].image, 5); // bar handset, locked

    // OK closes it; its notice makes the list forget it; download mode
    // then gives the warning box instead of a dialog.
    dialog->clicked(CPhonePropertiesDlg::Ok);
    // Ending the dialog stops its timer at once.
    EXPECT_TRUE(site_.timers.empty());
    EXPECT_EQ(list_->openDialogs(), 1u); // until the notice is handled
    site_.loop.runPending();
    EXPECT_EQ(list_->openDialogs(), 0u);
    // The status update left no row selected, so row 0 is selected again.
    list_->selectRow(0);
    EXPECT_EQ(list_->ShowProperties(), S_OK);
    EXPECT_EQ(list_->openDialogs(), 0u);
    // In download mode ShowProperties still returns S_OK but shows the warning box instead.
    ASSERT_EQ(site_.dialogs.shown.size(), 1u);
    EXPECT_EQ(site_.dialogs.shown[0].caption, "Phone Properties Not Available");
    EXPECT_EQ(site_.dialogs.shown[0].text,
        "Cannot display properties associated with a phone\nthat is currently in download mode.");
}

// Escape and the close box reach the dialog as IDCANCEL: it closes as
// with OK, and its notice makes the list forget it.
TEST_F(PhoneListTest, CancelClosesThePropertiesDialog)
{
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    ASSERT_EQ(list_->ShowProperties(), S_OK);
    auto* dialog = list_->propertiesDialog(10000);
    ASSERT_NE(dialog, nullptr);
    // The same path as the close box and Escape.
    dialog->clicked(ui::DialogModel::kCancelId);
    EXPECT_EQ(dialog->result(), ui::DialogModel::kCancelId);
    EXPECT_TRUE(site_.timers.empty());
    site_.loop.runPending();
    EXPECT_EQ(list_->openDialogs(), 0u);
}

// In the container's design mode the list names itself over its view;
// in user mode (also when the site cannot tell) it draws nothing of its own.
TEST_F(PhoneListTest, NamesItselfOnlyInDesignMode)
{
    // The default site reports user mode.
    EXPECT_EQ(list_->DesignModeText(), nullptr);
    site_.ambientUserMode = false;
    EXPECT_STREQ(list_->DesignModeText(), "OrvelPhoneList Control");
    // Once detached there is no site to ask, which counts as user mode.
    EXPECT_EQ(list_->DetachSite(), S_OK);
    EXPECT_EQ(list_->DesignModeText(), nullptr);
}

TEST_F(PhoneListTest, StoppingWaitsForTheDialogsToClose)
{
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    ASSERT_EQ(list_->ShowProperties(), S_OK);
    // Port -1 marks the stop as server-wide.
    list_->ServerEvent(serverEventServerStopping, -1, 0);
    site_.loop.runPending(); // the stop closes the dialog
    EXPECT_TRUE(list_->closePending());
    // The rows are kept while the close is pending.
    EXPECT_EQ(list_->list().rows().size(), 2u); // until its notice comes
    site_.loop.runPending();
    EXPECT_EQ(list_->openDialogs(), 0u);
    EXPECT_FALSE(list_->closePending());
    EXPECT_TRUE(list_->list().rows().empty());
    IUnknown* agent = nullptr;
    EXPECT_EQ(list_->GetConfigAgent(&agent), S_OK); // the sink keeps the agent until rebound
    // GetConfigAgent hands back a counted reference, which the test must release.
    agent->Release();

    // A container that lets the list go sees its open dialogs end first.
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    ASSERT_EQ(list_->ShowProperties(), S_OK);
    std::vector<int> ended;
    // The returned watch must stay alive for the observer to be called.
    const auto watch = site_.modeless.back()->observeEnd([&](int result) { ended.push_back(result); });
    EXPECT_EQ(list_->DetachSite(), S_OK);
    // DetachSite ends the dialog with the result 2 before it returns.
    EXPECT_EQ(ended, std::vector<int>{2});
    EXPECT_EQ(list_->openDialogs(), 0u);
}

TEST_F(PhoneListTest, TwoListsKeepTheirOwnDescriptionsAndDialogs)
{
    TestSite otherSite;
    auto other = make(otherSite);
    com::ComPtr<com::ComObject<FakeAgent>> otherAgent;
    ASSERT_EQ(com::makeObject<FakeAgent>(&otherAgent), S_OK);
    // The same port id as list_'s first phone, so each list must keep its own descriptions and
    // dialogs.
    otherAgent->phones[1] = phone(10000, "COM7", "Other"); // the same port id on another server
    ASSERT_EQ(list_->InitializeList(agent_->unknown()), S_OK);
    ASSERT_EQ(other->InitializeList(otherAgent->unknown()), S_OK);
    ASSERT_EQ(list_->ShowProperties(), S_OK);
    ASSERT_EQ(other->ShowProperties(), S_OK);
    // list_'s dialog was not raised by the other list's request.
    EXPECT_TRUE(site_.raised.empty()); // each list opened its own dialog

    ASSERT_EQ(other->RefreshDisplay(), S_OK);
    otherSite.loop.runPending();
    // The other list's dialog is gone after two runs of its own loop; list_'s rows, dialog and
    // selection stay as they were.
    otherSite.loop.runPending();
    EXPECT_EQ(other->openDialogs(), 0u);
    int count = 0;
    EXPECT_EQ(list_->GetItemCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    ASSERT_NE(list_->propertiesDialog(10000), nullptr);
    EXPECT_EQ(bstr(&COrvelPhoneList::GetPortName), "COM10");
    site_.tick();
    // list_'s refresh reads from agent_, so the port stays COM10, not COM7.
    EXPECT_EQ(list_->propertiesDialog(10000)->control(CPhonePropertiesDlg::Port).text, "COM10");
    // Detached here because TearDown detaches only list_.
    other->DetachSite();
}

} // namespace
} // namespace vemo::controls::lists
