// The phone-server composite over two server objects with Gostel's agent:
// switching servers (the list follows, the agent of the previous server
// goes, a failed switch empties the list and keeps the combo), the default
// server, the layout, the persisted switches; and the phone list's
// property page over phone lists, composites and other objects.
#include <gtest/gtest.h>

#include "agents/config/tests/config_fakes.h"
#include "com/bstr.h"
#include "com/task_memory.h"
#include "controls/composite/COrvelPhoneServerCtrl.h"
#include "controls/composite/CPhoneListProps.h"
#include "controls/lists/tests/list_fakes.h"
#include "platform/shared_library.h"
#include "server/tests/fake_components.h"

namespace vemo::controls::composite {
namespace {

// Loads a component library and runs its DllRegisterServer. The static vector keeps each library
// loaded for the rest of the process, so its registered classes stay usable after the test ends.
void registerModule(const char* path)
{
    static std::vector<platform::SharedLibrary> loaded;
    auto module = platform::SharedLibrary::open(path);
    ASSERT_TRUE(module.ok()) << path;
    auto entry = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry(), S_OK);
    loaded.push_back(std::move(*module));
}

using vemo::server::COrvelServer;

// Two servers: server_ from ServerFixture stands for the local machine and other_ for "bench-2".
// Each has a test port configuration holding its phones.
class PhoneServerTest : public vemo::server::test::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        registerModule(GOSTEL_PATH);
        vemo::server::ServerOptions options;
        // Sets the start and stop pauses to zero so that switching servers does not wait.
        options.startPause = options.stopPortsPause = options.stopComponentsPause = std::chrono::milliseconds(0);
        options.sinkCallBound = std::chrono::milliseconds(2000);
        options.componentThreadBound = std::chrono::milliseconds(1000);
        ASSERT_EQ(com::makeObject<COrvelServer>(&other_, options), S_OK);
        ASSERT_EQ(other_->CreateServerObjects(), S_OK);
        other_->setShell(&otherShell_);
        ASSERT_TRUE(other_->StartEventDispatchThread());
        // configs_[0] belongs to server_ and configs_[1] to other_; phoneOn's `which` indexes this
        // order.
        for (COrvelServer* server : {server_.Get(), other_.Get()}) {
            com::ComPtr<com::ComObject<agents::config::test::TestPortConfig>> config;
            ASSERT_EQ(com::makeObject<agents::config::test::TestPortConfig>(&config), S_OK);
            server->attachPortConfiguration(com::ComPtr<IUnknown>(config->unknown()));
            configs_.push_back(config);
        }
        // Two phones on the local server and one on the other, so the list shows which server it
        // is bound to.
        phoneOn(0, 10001, "Here One");
        phoneOn(0, 10002, "Here Two");
        phoneOn(1, 10007, "Far Away");

        ASSERT_EQ(com::makeObject<COrvelPhoneServerCtrl>(&control_), S_OK);
        // Records every machine the control asks for. Names arrive with two leading backslashes
        // (the C++ literal "\\\\bench-2" is \\bench-2). The local computer maps to server_,
        // "bench-2" maps to other_, and any other name fails as unavailable.
        control_->setConnect([this](const std::string& machine, vemo::controls::server::OwnAgent& agent) {
            machines_.push_back(machine);
            if (machine == "\\\\" + LocalComputerName()) {
                return agent.create(server_.Get(), false);
            }
            if (machine == "\\\\bench-2") {
                return agent.create(other_.Get(), false);
            }
            return HRESULT(0x800706BA); // the server is unavailable
        });
        ASSERT_EQ(control_->AttachSite(&site_), S_OK);
    }
    void TearDown() override
    {
        // The control goes first, so it releases its agent while other_'s server objects still
        // exist.
        control_->DetachSite();
        control_.Reset();
        other_->ReleaseServerObjects();
        other_.Reset();
        ServerFixture::TearDown();
    }
    // A configured port with a phone on server 0 (here) or 1 (the other).
    void phoneOn(int which, SHORT portId, const std::string& type)
    {
        COrvelServer* server = which == 0 ? server_.Get() : other_.Get();
        // The port is named after its id: 10001 becomes "COM1", and it runs at 115200.
        configs_.at(which)->ports[portId] = {"COM" + std::to_string(portId - 10000), "", 115200, portConfigRunning};
        com::ComPtr<com::ComObject<agents::config::test::TestPhone>> phone;
        ASSERT_EQ(com::makeObject<agents::config::test::TestPhone>(&phone), S_OK);
        phone->module->values.model = type;
        IOrvelComponent* component = phone.Get();
        component->put_PortId(portId);
        SHORT id = 0;
        // The id the factory assigns is not needed; the phone is found through its port id.
        ASSERT_EQ(server->factory()->RegisterComponentInstance(component, &id), S_OK);
        phones_.push_back(phone);
    }
    // The number of agent resources a server holds, used to check that the control's connection
    // adds and removes one agent. The HRESULTs are not checked.
    static std::size_t agents(COrvelServer* server)
    {
        com::ComPtr<IOrvelResources> resources;
        server->GetIOrvelResources(resources.GetAddressOf());
        SHORT count = 0;
        resources->GetCategoryCount(accAgent, &count);
        return static_cast<std::size_t>(count);
    }
    // The first text column of each row, sorted so the checks do not depend on row order.
    std::vector<std::string> phoneTypes() const
    {
        std::vector<std::string> types;
        for (const auto& row : control_->phoneList()->list().rows()) {
            types.push_back(row.texts.at(0));
        }
        std::sort(types.begin(), types.end());
        return types;
    }

    controls::test::TestSite site_;
    vemo::server::test::RecordingShell otherShell_;
    com::ComPtr<com::ComObject<COrvelServer>> other_;
    std::vector<com::ComPtr<com::ComObject<agents::config::test::TestPortConfig>>> configs_;
    std::vector<com::ComPtr<com::ComObject<agents::config::test::TestPhone>>> phones_;
    com::ComPtr<com::ComObject<COrvelPhoneServerCtrl>> control_;
    std::vector<std::string> machines_;
};

TEST_F(PhoneServerTest, SwitchingServersMovesTheListAndTheAgent)
{
    // Baselines, since a server may already hold agents before the control connects.
    const std::size_t hereBefore = agents(server_.Get());
    const std::size_t farBefore = agents(other_.Get());
    ASSERT_EQ(control_->Startup(), S_OK);
    // With no default server set, Startup connects to the local machine.
    EXPECT_EQ(machines_, std::vector<std::string>{"\\\\" + LocalComputerName()});
    EXPECT_EQ(phoneTypes(), (std::vector<std::string>{"Here One", "Here Two"}));
    EXPECT_EQ(agents(server_.Get()), hereBefore + 1);

    // The combo's ServerChanged (Return in its field) switches.
    control_->combo()->typeText("bench-2");
    // A key-down message (0x100) with Return (13) in the combo's field switches to the text typed
    // there.
    control_->combo()->TranslateAccelerator(0x100, 13);
    EXPECT_EQ(phoneTypes(), std::vector<std::string>{"Far Away"});
    EXPECT_EQ(agents(server_.Get()), hereBefore);
    EXPECT_EQ(agents(other_.Get()), farBefore + 1);
    EXPECT_EQ(control_->combo()->selected(), "bench-2");
    // A newly typed machine name is appended to the combo's items.
    EXPECT_EQ(control_->combo()->items().back(), "bench-2");
    EXPECT_EQ(control_->Face()->control(COrvelPhoneServerCtrl::Combo).text, "bench-2");

    // An unreachable machine: the list empties and is unbound, the combo
    // keeps its selection, no agent stays anywhere.
    const int selection = control_->combo()->selection();
    com::Bstr nowhere("nowhere");
    EXPECT_EQ(control_->put_SelectedServer(nowhere.get()), S_OK);
    EXPECT_TRUE(phoneTypes().empty());
    EXPECT_EQ(control_->agent(), nullptr);
    EXPECT_EQ(agents(other_.Get()), farBefore);
    // The put sets the combo's text before the connection is tried, and the failure does not undo
    // it.
    EXPECT_EQ(control_->combo()->selected(), "nowhere"); // the put before the switch
    // The items are the local machine, "bench-2" and "nowhere".
    EXPECT_EQ(control_->combo()->items().size(), 3u);
    EXPECT_EQ(control_->combo()->selection(), selection + 1);

    // A reachable one afterwards fills it again.
    control_->OnServerSelChanged(LocalComputerName());
    EXPECT_EQ(phoneTypes(), (std::vector<std::string>{"Here One", "Here Two"}));
    // Shutdown releases the local agent, so its count returns to the baseline.
    EXPECT_EQ(control_->Shutdown(), S_OK);
    EXPECT_EQ(agents(server_.Get()), hereBefore);
}

TEST_F(PhoneServerTest, DefaultServerSelectsWithoutConnecting)
{
    com::Bstr name("bench-2");
    EXPECT_EQ(control_->DefaultServer(name.get()), S_OK);
    EXPECT_TRUE(machines_.empty());
    EXPECT_EQ(control_->combo()->selected(), "bench-2");
    ASSERT_EQ(control_->Startup(), S_OK);
    EXPECT_EQ(machines_, std::vector<std::string>{"\\\\bench-2"});
    EXPECT_EQ(phoneTypes(), std::vector<std::string>{"Far Away"});
    // The container lets it go without Shutdown: its agent goes too.
    const std::size_t farWith = agents(other_.Get());
    control_->DetachSite();
    EXPECT_EQ(agents(other_.Get()), farWith - 1);
}

TEST_F(PhoneServerTest, SwitchesPersistAllSixAndReachTheList)
{
    // Saved as the container saves: every persisted property by name.
    const struct {
        const char* name;
        LONG value;
    } saved[] = {{"ShowPhoneTypeLabel", 0}, {"ShowESNLabel", 1}, {"ShowPortLabel", 0}, {"ShowServerLabel", 0},
        {"ShowNumberLabel", 1}, {"ShowBannerLabel", 0}};
    // A late-bound put as a container makes one: the id is looked up by name, then Invoke gets one
    // VT_I4 value named as the property put value.
    auto dispatchPut = [](IDispatch* target, const char* member, LONG value) {
        std::string name = member;
        LPOLESTR names[] = {name.data()};
        DISPID id = 0;
        EXPECT_EQ(target->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), S_OK);
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_I4;
        argument.lVal = value;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&argument, &named, 1, 1};
        return target->Invoke(id, IID_IDispatch, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    };
    std::vector<std::string> persisted;
    // PersistedProperty enumerates the saved names until it returns null.
    for (UINT i = 0; control_->PersistedProperty(i) != nullptr; ++i) {
        persisted.push_back(control_->PersistedProperty(i));
    }
    EXPECT_EQ(persisted.back(), "ShowBannerLabel");
    ASSERT_EQ(persisted.size(), std::size(saved));
    for (const auto& entry : saved) {
        EXPECT_EQ(dispatchPut(static_cast<IOrvelPhoneServerCtrl*>(control_.Get()), entry.name, entry.value), S_OK);
    }
    // The puts mark the control as needing a save.
    EXPECT_TRUE(control_->needsSave());
    // Loaded into a new control: every switch as saved, the banner too.
    com::ComPtr<com::ComObject<COrvelPhoneServerCtrl>> loaded;
    ASSERT_EQ(com::makeObject<COrvelPhoneServerCtrl>(&loaded), S_OK);
    for (const auto& entry : saved) {
        dispatchPut(static_cast<IOrvelPhoneServerCtrl*>(loaded.Get()), entry.name, entry.value);
    }
    // The outputs start at the opposite of the expected values, so a getter that writes nothing
    // fails the check.
    LONG banner = 1, type = 1, esn = 0;
    loaded->get_ShowBannerLabel(&banner);
    loaded->get_ShowPhoneTypeLabel(&type);
    loaded->get_ShowESNLabel(&esn);
    EXPECT_EQ(banner, 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(esn, 1);
    // Pushed into its list when its window comes.
    ASSERT_EQ(loaded->AttachSite(&site_), S_OK);
    LONG listBanner = 1;
    loaded->phoneList()->get_ShowBannerLabel(&listBanner);
    EXPECT_EQ(listBanner, 0);
    loaded->DetachSite();

    // A store without the banner switch loads it as shown.
    com::ComPtr<com::ComObject<COrvelPhoneServerCtrl>> old;
    ASSERT_EQ(com::makeObject<COrvelPhoneServerCtrl>(&old), S_OK);
    old->get_ShowBannerLabel(&banner);
    EXPECT_EQ(banner, 1);
}

TEST(PhoneServerLayoutTest, ChildrenKeepTheirSizesAndTheListFillsTheRest)
{
    using Box = PhoneServerLayout::Box;
    // The worked numbers: the label sits at (4,8). The combo is below it at y = 8 + 20 = 28. The
    // button is beside the combo at x = 4 + 190 + 4 = 198. The list starts 12 below the combo's
    // bottom (28 + 27 = 55), at y = 67, with width 600 − 16 = 584 and height 400 − 67 = 333.
    const auto layout = PhoneServerLayout::For(600, 400, 1, 2, Box{0, 0, 200, 20}, Box{0, 0, 190, 27},
        Box{0, 0, 108, 23});
    EXPECT_EQ(layout.label, (Box{4, 8, 200, 20}));
    EXPECT_EQ(layout.combo, (Box{4, 28, 190, 27}));
    EXPECT_EQ(layout.button, (Box{198, 28, 108, 23}));
    EXPECT_EQ(layout.list, (Box{4, 67, 600 - 16, 400 - 67}));
}

// ---- the property page ----

class RecordingSite : public com::ComObjectRoot, public IPropertyPageSite {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IPropertyPageSite>>;
    // Every status flag set the page reports, in order, so a test can count how often it reported
    // dirtiness.
    std::vector<DWORD> changes;
    HRESULT OnStatusChange(DWORD flags) override
    {
        changes.push_back(flags);
        return S_OK;
    }
    // These answers are never needed by the page under test.
    HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

// One page over a started phone list and a composite that is never attached to a site; its
// switches live in the control object alone.
class PhoneListPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(com::makeObject<CPhoneListProps>(&page_), S_OK);
        ASSERT_EQ(com::makeObject<RecordingSite>(&pageSite_), S_OK);
        ASSERT_EQ(com::makeObject<lists::COrvelPhoneList>(&list_), S_OK);
        ASSERT_EQ(com::makeObject<COrvelPhoneServerCtrl>(&composite_), S_OK);
        list_->AttachSite(&site_);
        list_->Startup();
        page_->SetPageSite(pageSite_.Get());
    }
    void TearDown() override { list_->DetachSite(); }
    // Hands the page its objects, then shows it with no parent window or rectangle.
    HRESULT activate(std::vector<IUnknown*> objects)
    {
        page_->SetObjects(static_cast<ULONG>(objects.size()), objects.data());
        return page_->Activate(nullptr, nullptr, TRUE);
    }
    // Whether the page's check box with that id is ticked.
    bool box(int id) const { return page_->dialog()->control(id).checked; }
    // The width of the ESN column: 80 while shown, 0 while hidden.
    int esnWidth() const { return list_->list().columns().at(1).width; }

    controls::test::TestSite site_;
    com::ComPtr<com::ComObject<CPhoneListProps>> page_;
    com::ComPtr<com::ComObject<RecordingSite>> pageSite_;
    com::ComPtr<com::ComObject<lists::COrvelPhoneList>> list_;
    com::ComPtr<com::ComObject<COrvelPhoneServerCtrl>> composite_;
};

TEST_F(PhoneListPageTest, LoadsFromAListOrACompositeTheLastWins)
{
    // The page loads from a phone list alone: ESN off, the server switch at its default.
    list_->put_ShowESNLabel(0);
    ASSERT_EQ(activate({list_->unknown()}), S_OK);
    EXPECT_FALSE(box(CPhoneListProps::Esn));
    EXPECT_TRUE(box(CPhoneListProps::Server));
    composite_->put_ShowServerLabel(0);
    // With two objects each one loads in turn, so the composite, which comes last, decides both
    // boxes.
    ASSERT_EQ(activate({list_->unknown(), composite_->unknown()}), S_OK);
    EXPECT_TRUE(box(CPhoneListProps::Esn));
    EXPECT_FALSE(box(CPhoneListProps::Server));

    // Neither kind: E_INVALIDARG, the boxes set before it stay.
    com::ComPtr<com::ComObject<CPhoneListProps>> unrelated;
    ASSERT_EQ(com::makeObject<CPhoneListProps>(&unrelated), S_OK);
    // The list loads first, so its ESN switch, which is off, stays in the box when the unrelated
    // object fails.
    EXPECT_EQ(activate({list_->unknown(), unrelated->unknown()}), E_INVALIDARG);
    EXPECT_FALSE(box(CPhoneListProps::Esn));

    // Apply stops at it: the composite after it is not touched.
    page_->dialog()->clicked(CPhoneListProps::Banner);
    EXPECT_EQ(page_->Apply(), S_OK);
    LONG banner = 1;
    list_->get_ShowBannerLabel(&banner);
    EXPECT_EQ(banner, 0);
    page_->SetObjects(0, nullptr);
    IUnknown* objects[] = {list_->unknown(), unrelated->unknown(), composite_->unknown()};
    // The composite comes after the unrelated object, so the Apply, whose result is not checked
    // here, never reaches it.
    page_->SetObjects(3, objects);
    page_->Apply();
    composite_->get_ShowBannerLabel(&banner);
    EXPECT_EQ(banner, 1);
}

TEST_F(PhoneListPageTest, ClickMarksDirtyOnceAndApplyHidesTheColumnAtOnce)
{
    ASSERT_EQ(activate({list_->unknown(), composite_->unknown()}), S_OK);
    // Loading the objects does not make the page dirty.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    ASSERT_EQ(esnWidth(), 80);
    page_->dialog()->clicked(CPhoneListProps::Esn);
    page_->dialog()->clicked(CPhoneListProps::Server);
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    // Two clicks, one status report: the page tells the site only when it first becomes dirty.
    EXPECT_EQ(pageSite_->changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE});
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // The list hides the column when Apply sets the switch, with no refresh needed.
    EXPECT_EQ(esnWidth(), 0);
    LONG esn = 1, server = 1;
    composite_->get_ShowESNLabel(&esn);
    composite_->get_ShowServerLabel(&server);
    EXPECT_EQ(esn, 0);
    EXPECT_EQ(server, 0);
    page_->dialog()->clicked(CPhoneListProps::Esn);
    page_->Apply();
    EXPECT_EQ(esnWidth(), 80);

    // The page info strings are allocated with the task allocator, and the caller frees each of
    // them.
    PROPPAGEINFO info{};
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_STREQ(info.pszTitle, "Phone List");
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
}

} // namespace
} // namespace vemo::controls::composite
