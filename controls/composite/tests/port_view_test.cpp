// The port view over a fake server: the status line and icon table, the
// refresh over the server's objects with its fall-backs, the events it
// follows through its own subscription, and Browse.
#include <gtest/gtest.h>

#include "controls/composite/COrvelPortViewCtrl.h"
#include "controls/composite/tests/server_fakes.h"
#include "controls/lists/tests/list_fakes.h"

namespace vemo::controls::composite {
namespace {

TEST(PortViewDisplayTest, StatusLineAndIconForEveryState)
{
    // A diagnostic port on COM3 with model number 12, neither MSP ready nor locked. The cases
    // below change one field at a time.
    PortViewData phone{diagPort, "COM3", "Model Twelve", "00ABCDEF", "VD100", "MSP7", false, false, 12};
    PortViewData msp = phone;
    msp.mspReady = true;
    PortViewData mspLocked = msp;
    mspLocked.locked = true;
    PortViewData locked = phone;
    locked.locked = true;
    auto in = [](PortViewData data, portState state) {
        data.state = state;
        return data;
    };
    const struct {
        PortViewData data;
        LONG filter;
        PortViewLine line;
    } cases[] = {
        {phone, 0, {"COM3  Model Twelve  00ABCDEF  (VD100)", IconHandsetA}},
        {locked, 0, {"COM3  Model Twelve  00ABCDEF  (VD100)", IconHandsetALocked}},
        {phone, 1, {"COM3  Model Twelve  00ABCDEF  (VD100)", IconHandsetA}},
        {phone, 2, {"COM3  No Phone Connected", IconConnector}},
        {msp, 2, {"COM3   MSP  (MSP7)", IconBoard}},
        {mspLocked, 2, {"COM3   MSP  (MSP7)", IconBoardLocked}},
        {in(phone, noPhone), 0, {"COM3  No Phone Connected", IconConnector}},
        {in(msp, noPhone), 0, {"COM3   MSP  (MSP7)", IconBoard}},
        {in(mspLocked, noPhone), 2, {"COM3   MSP  (MSP7)", IconBoardLocked}},
        {in(msp, noPhone), 1, {"COM3  No Phone Connected", IconConnector}},
        {in(msp, downloadPort), 0, {"COM3  Phone in Download Mode", IconDownload}},
        {in(locked, unavailablePort), 0, {"COM3  Port not available", IconPortUnavailable}},
        {in(phone, noPorts), 0, {"COM3  No Ports Active", IconConnector}},
        {in(PortViewData{}, noPorts), 0, {"  No Ports Active", IconConnector}},
    };
    // The line is the port name, two spaces, then the text. With filter 2 the main phone is
    // hidden: an MSP-ready port shows its MSP and any other shows "No Phone Connected". Download
    // and unavailable states override both the filter and the MSP. With empty data the line starts
    // with two spaces.
    for (const auto& entry : cases) {
        EXPECT_EQ(PortViewDisplay(entry.data, entry.filter), entry.line)
            << entry.data.state << " filter " << entry.filter << " msp " << entry.data.mspReady;
    }
}

TEST(PortViewDisplayTest, ModelIconTable)
{
    const struct {
        USHORT model;
        int plain, locked;
    } cases[] = {
        {0, 311, 312},
        {6, 311, 312},
        {255, 311, 312},
        {7, 303, 304},
        {12, 303, 304},
        {8, 223, 227},
        {27, 223, 227},
        {19, 307, 308},
        {36, 307, 308},
        {21, 305, 306},
        {63, 305, 306},
        {9, 311, 312},
        {11, 311, 312},
        {83, 311, 312},
        {246, 311, 312},
        {31, 310, 302},
        {146, 310, 302},
        {252, 310, 302},
        {29, 225, 224},
        {30, 225, 224},
        {253, 225, 224},
        {254, 225, 224},
        {100, 225, 224},
    };
    // Each model has a plain and a locked icon, pinned here as pairs. Model 12 gives 303 and 304,
    // the icons the port view tests below expect.
    for (const auto& entry : cases) {
        EXPECT_EQ(ModelIcon(entry.model, false), entry.plain) << entry.model;
        EXPECT_EQ(ModelIcon(entry.model, true), entry.locked) << entry.model;
    }
}

// A port view attached to a test site over a fake server whose resources each test fills with
// phones.
class PortViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(com::makeObject<test::FakeServer>(&server_), S_OK);
        ASSERT_EQ(com::makeObject<COrvelPortViewCtrl>(&view_), S_OK);
        view_->AttachSite(&site_);
    }
    void TearDown() override
    {
        // Checks view_ first, since a test may have reset it.
        if (view_) {
            view_->DetachSite();
        }
    }
    test::FakeResources& resources() { return *server_->resources; }
    // By default the Browse button is hidden (browse 0) and server events are followed (update 1).
    HRESULT init(const char* port, LONG browse = 0, LONG update = 1)
    {
        com::Bstr name(port);
        return view_->InitializePortCtrl(server_->unknown(), name.get(), browse, update);
    }
    // The face's controls: the status text, and the icon as "icon:<id>".
    std::string line() const { return view_->Face()->control(COrvelPortViewCtrl::StatusLine).text; }
    std::string icon() const { return view_->Face()->control(COrvelPortViewCtrl::Icon).text; }
    std::string esnText() const
    {
        // The string is freed here, so each call reads a fresh copy.
        BSTR text = nullptr;
        view_->GetEsnString(&text);
        std::string value(com::bstrView(text));
        SysFreeString(text);
        return value;
    }
    portState state() const
    {
        // Starts at values the view would report on its own, so a failing getter shows up only
        // through its HRESULT.
        portState value = noPorts;
        view_->GetPortState(&value);
        return value;
    }
    SHORT portId() const
    {
        SHORT value = 0;
        view_->GetPortId(&value);
        return value;
    }

    controls::test::TestSite site_;
    com::ComPtr<com::ComObject<test::FakeServer>> server_;
    com::ComPtr<com::ComObject<COrvelPortViewCtrl>> view_;
};

TEST_F(PortViewTest, BeforeInitialisingShowsTheDesignedFaceAndConstructionValues)
{
    EXPECT_EQ(line(), "No Phone Connected");
    EXPECT_EQ(icon(), "icon:301");
    EXPECT_FALSE(view_->browseVisible());
    // Seeded with a pointer that is not null, so the check shows that the getter writes null
    // before any initialisation.
    BSTR name = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(view_->GetPortNameString(&name), S_OK);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(view_->Refresh(0), E_POINTER);
    // A null server fails, and the Browse request (1) given with it is not applied.
    EXPECT_EQ(view_->InitializePortCtrl(nullptr, nullptr, 1, 1), E_FAIL);
    EXPECT_FALSE(view_->browseVisible());
}

TEST_F(PortViewTest, GettersRefuseANullOutPointer)
{
    EXPECT_EQ(view_->GetPortNameString(nullptr), E_POINTER);
    EXPECT_EQ(view_->GetPortId(nullptr), E_POINTER);
    EXPECT_EQ(view_->GetPortState(nullptr), E_POINTER);
    EXPECT_EQ(view_->GetModelNumber(nullptr), E_POINTER);
    EXPECT_EQ(view_->GetModelString(nullptr), E_POINTER);
    EXPECT_EQ(view_->GetEsnString(nullptr), E_POINTER);
    EXPECT_EQ(view_->GetServerOfPort(nullptr), E_POINTER);
    EXPECT_EQ(view_->IsPhoneLocked(nullptr), E_POINTER);
}

TEST_F(PortViewTest, ShowsThePhoneOfItsPortAndItsLock)
{
    resources().addPhone(10001, "COM1");
    auto& phone = resources().addPhone(10002, "COM3");
    // Lower-case "com3" still finds COM3. The site gets notification 3.
    ASSERT_EQ(init("com3"), S_OK);
    EXPECT_EQ(portId(), 10002);
    EXPECT_EQ(state(), diagPort);
    EXPECT_EQ(line(), "COM3  Model Twelve  00ABCDEF  (VD100)");
    EXPECT_EQ(icon(), "icon:303");
    EXPECT_EQ(site_.notifications, std::vector<int>{3});
    USHORT model = 0;
    view_->GetModelNumber(&model);
    EXPECT_EQ(model, 12);

    phone.locked = 1;
    // The event is handled only when the site's loop runs, after which the icon becomes the locked
    // one for model 12.
    server_->raise(serverEventPhoneLockStatus, 10002, 1);
    site_.loop.runPending();
    EXPECT_EQ(icon(), "icon:304");
    LONG locked = 0;
    view_->IsPhoneLocked(&locked);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(site_.notifications, (std::vector<int>{3, 3}));
}

TEST_F(PortViewTest, UnknownPortFallsBackToTheFirstConfiguredPort)
{
    resources().addPhone(10005, "COM5");
    resources().addPhone(10006, "COM6");
    // An unknown port name falls back to the first configured port, 10005.
    ASSERT_EQ(init("COM99"), S_OK);
    EXPECT_EQ(portId(), 10005);
    EXPECT_EQ(line().rfind("COM5  ", 0), 0u);

    // The shown port goes away: the next refresh shows the first one left.
    view_->SetPortById(10006);
    EXPECT_EQ(portId(), 10006);
    // Removes 10006, the port being shown, so the refresh falls back to 10005.
    resources().slots.erase(resources().slots.begin() + 1);
    view_->Refresh(0);
    EXPECT_EQ(portId(), 10005);
}

TEST_F(PortViewTest, NoPortsShowsNoPortsActive)
{
    // With no phones: noPorts, an empty port name (hence the two leading spaces), and the designed
    // icon 301 left in place.
    ASSERT_EQ(init("COM1"), S_OK);
    EXPECT_EQ(state(), noPorts);
    EXPECT_EQ(line(), "  No Ports Active");
    EXPECT_EQ(icon(), "icon:301");
}

TEST_F(PortViewTest, DownloadAndFailingReadsKeepEarlierValues)
{
    auto& phone = resources().addPhone(10001, "COM1");
    ASSERT_EQ(init("COM1"), S_OK);
    ASSERT_EQ(esnText(), "00ABCDEF");

    // In download mode the model number reads as 0, but the ESN keeps the value from the last
    // refresh that read one.
    phone.mode = modeStreamDownload;
    view_->Refresh(0);
    EXPECT_EQ(state(), downloadPort);
    EXPECT_EQ(line(), "COM1  Phone in Download Mode");
    EXPECT_EQ(icon(), "icon:309");
    USHORT model = 99;
    view_->GetModelNumber(&model);
    EXPECT_EQ(model, 0);
    EXPECT_EQ(esnText(), "00ABCDEF"); // from the last refresh that read one

    // A failing read: unavailable, the port's name from the configuration.
    phone.mode = modeDiagnostic;
    phone.info->failEsn = E_UNEXPECTED;
    // The configuration's name for the slot is shown, not the phone port's own name.
    resources().slot(10001)->name = "COM1";
    phone.port->name = "ignored";
    EXPECT_EQ(view_->Refresh(0), S_OK);
    EXPECT_EQ(state(), unavailablePort);
    EXPECT_EQ(line(), "COM1  Port not available");
    EXPECT_EQ(icon(), "icon:228");
    EXPECT_EQ(esnText(), "00ABCDEF");

    // No information module is a failure of the reads too.
    phone.info->failEsn = S_OK;
    phone.infoPresent = false;
    view_->Refresh(0);
    EXPECT_EQ(state(), unavailablePort);

    // The server cannot give its resources: the display stays as it was.
    server_->resourcesFail = true;
    const std::size_t shown = site_.notifications.size();
    EXPECT_EQ(view_->Refresh(0), E_UNEXPECTED);
    EXPECT_EQ(site_.notifications.size(), shown);
}

TEST_F(PortViewTest, FilterTwoHidesTheMainPhone)
{
    auto& phone = resources().addPhone(10001, "COM1");
    ASSERT_EQ(init("COM1"), S_OK);
    // Filter 2 hides the main phone; with MSP ready the MSP line appears, and filter 0 shows the
    // phone again.
    view_->Refresh(2);
    EXPECT_EQ(line(), "COM1  No Phone Connected");
    phone.msp = phoneStatusMspReady;
    view_->Refresh(2);
    EXPECT_EQ(line(), "COM1   MSP  (MSP7)");
    EXPECT_EQ(icon(), "icon:225");
    view_->Refresh(0);
    EXPECT_EQ(line(), "COM1  Model Twelve  00ABCDEF  (VD100)");
}

TEST_F(PortViewTest, EventsOfItsPortRefreshAndNotify)
{
    resources().addPhone(10001, "COM1");
    resources().addPhone(10002, "COM2");
    ASSERT_EQ(init("COM1"), S_OK);
    // Phone, port and configuration events on its own port refresh the view and notify 3 then 2;
    // lock and MSP events notify 3 only. Events on another port, active-object lists and the
    // server stopping notify nothing.
    const struct {
        enServerEvent event;
        SHORT port;
        std::vector<int> codes;
    } cases[] = {
        {serverEventUpdatePhoneStatus, 10001, {3, 2}},
        {serverEventUpdatePortStatus, 10001, {3, 2}},
        {serverEventUpdateListPortConfigs, 10001, {3, 2}},
        {serverEventPhoneLockStatus, 10001, {3}},
        {serverEventUpdateMspStatus, 10001, {3}},
        {serverEventUpdatePhoneStatus, 10002, {}},
        {serverEventUpdateListActiveObjects, 10001, {}},
        {serverEventServerStopping, -1, {}},
    };
    for (const auto& entry : cases) {
        site_.notifications.clear();
        server_->raise(entry.event, entry.port);
        // Nothing happens during the server's call; the work is posted to the site's loop.
        EXPECT_TRUE(site_.notifications.empty()) << "handled inside the server's call";
        site_.loop.runPending();
        EXPECT_EQ(site_.notifications, entry.codes) << entry.event << " on " << entry.port;
    }
}

TEST_F(PortViewTest, OneSubscriptionEndedWhenTheWindowGoes)
{
    resources().addPhone(10001, "COM1");
    ASSERT_EQ(init("COM1"), S_OK);
    // A second initialisation with updates keeps a single subscription.
    ASSERT_EQ(init("COM1"), S_OK);
    EXPECT_EQ(server_->events.connectionCount(), 1u);
    ASSERT_EQ(init("COM1", 0, 0), S_OK); // no updates: no subscription
    EXPECT_EQ(server_->events.connectionCount(), 0u);
    ASSERT_EQ(init("COM1"), S_OK);
    view_->DetachSite();
    EXPECT_EQ(server_->events.connectionCount(), 0u);
    // An event that was already on its way finds nothing.
    view_->ServerEvent(serverEventUpdatePhoneStatus, 10001, 0);
    EXPECT_EQ(site_.loop.runPending(), 0u);
}

TEST_F(PortViewTest, BrowseChoosesAPortAndCancelKeepsIt)
{
    resources().addPhone(10001, "COM1");
    resources().addPhone(10002, "COM2");
    ASSERT_EQ(init("COM2", 0), S_OK);
    // With browse 0 the button is hidden and a click is refused with S_FALSE.
    EXPECT_EQ(view_->Act(ControlAction::Click, COrvelPortViewCtrl::Browse), S_FALSE) << "hidden";
    ASSERT_EQ(init("COM2", 1), S_OK);
    EXPECT_TRUE(view_->browseVisible());

    site_.notifications.clear();
    // Cancel leaves the port as it was and sends no notification.
    site_.dialogs.onModal = [](ui::DialogModel& dialog) { dialog.clicked(ui::DialogModel::kCancelId); };
    EXPECT_EQ(view_->Act(ControlAction::Click, COrvelPortViewCtrl::Browse), S_OK);
    EXPECT_EQ(site_.dialogs.dialogs.back(), "Select Port");
    EXPECT_EQ(portId(), 10002);
    EXPECT_TRUE(site_.notifications.empty());

    // OK without a selection: port 0, so the first configured port.
    site_.dialogs.onModal = [](ui::DialogModel& dialog) { dialog.clicked(1); };
    EXPECT_EQ(view_->Act(ControlAction::Click, COrvelPortViewCtrl::Browse), S_OK);
    EXPECT_EQ(portId(), 10001);
    EXPECT_EQ(site_.notifications, (std::vector<int>{3, 4}));

    // A disabled button refuses the click like a hidden one.
    view_->EnableButton(0);
    EXPECT_EQ(view_->Act(ControlAction::Click, COrvelPortViewCtrl::Browse), S_FALSE);
}

TEST_F(PortViewTest, LateBoundMembers)
{
    resources().addPhone(10001, "COM1");
    ASSERT_EQ(init("COM1"), S_OK);
    // Calls a member by name as a method, with no named arguments. With at most one argument, the
    // last-first order of DISPPARAMS does not matter.
    auto call = [&](const char* member, std::vector<VARIANT> arguments, VARIANT* result) {
        std::string name = member;
        LPOLESTR names[] = {name.data()};
        DISPID id = 0;
        EXPECT_EQ(view_->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), S_OK) << member;
        DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
        return view_->Invoke(id, IID_IDispatch, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
    };
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(call("GetEsnString", {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(com::bstrView(result.bstrVal), "00ABCDEF");
    VariantClear(&result);
    EXPECT_EQ(call("GetPortState", {}, &result), S_OK);
    // An integer result holds nothing to free, so the VARIANT is reused without clearing.
    EXPECT_EQ(result.lVal, diagPort);
    VARIANT filter;
    VariantInit(&filter);
    filter.vt = VT_I4;
    filter.lVal = 2;
    EXPECT_EQ(call("Refresh", {filter}, nullptr), S_OK);
    EXPECT_EQ(line(), "COM1  No Phone Connected");
    EXPECT_EQ(call("GetServerOfPort", {}, &result), S_OK);
    // The server's IUnknown comes back in the result; the VariantClear below releases it.
    EXPECT_EQ(result.punkVal, server_->unknown());
    VariantClear(&result);
}

} // namespace
} // namespace vemo::controls::composite
