// The list controls bound to a real server object and the configuration
// agent it creates from Gostel's registration: StartupEx, the events the
// agent relays into the container's loop, and no agent left in the server
// after Shutdown, after destruction without it, or after a refused second
// StartupEx.
#include <gtest/gtest.h>

#include <algorithm>

#include "agents/config/tests/config_fakes.h"
#include "com/bstr.h"
#include "com/task_memory.h"
#include "controls/lists/COrvelClientList.h"
#include "controls/lists/COrvelObjectList.h"
#include "controls/lists/tests/list_fakes.h"
#include "platform/shared_library.h"
#include "server/tests/fake_components.h"

namespace vemo::controls::lists {
namespace {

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

class ListsOnServer : public vemo::server::test::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        registerModule(GOSTEL_PATH);
        ASSERT_EQ(com::makeObject<agents::config::test::TestPortConfig>(&portConfig_), S_OK);
        server_->attachPortConfiguration(com::ComPtr<IUnknown>(portConfig_->unknown()));
        ASSERT_EQ(com::makeObject<COrvelClientList>(&clients_), S_OK);
        ASSERT_EQ(com::makeObject<COrvelObjectList>(&objects_), S_OK);
        clients_->AttachSite(&site_);
        objects_->AttachSite(&site_);
    }
    void TearDown() override
    {
        clients_.Reset();
        objects_.Reset();
        ServerFixture::TearDown();
    }
    std::vector<SHORT> ids(enComponentCat category)
    {
        std::vector<SHORT> found;
        com::ComPtr<IEnumOrvelHandles> handles;
        SHORT count = 0;
        if (SUCCEEDED(resources()->GetHandles(category, handles.GetAddressOf(), &count)) && handles) {
            found.resize(count);
            ULONG fetched = 0;
            handles->Next(static_cast<ULONG>(count), found.data(), &fetched);
            found.resize(fetched);
        }
        return found;
    }
    std::vector<std::string> clientNames()
    {
        std::vector<std::string> names;
        for (const auto& row : clients_->list().rows()) {
            names.push_back(row.texts.at(0));
        }
        return names;
    }
    // Runs the loop until `done` holds; false after the bound.
    bool until(const std::function<bool()>& done) { return site_.loop.runUntil(done, platform::Milliseconds(10000)); }

    test::TestSite site_;
    com::ComPtr<com::ComObject<agents::config::test::TestPortConfig>> portConfig_;
    com::ComPtr<com::ComObject<COrvelClientList>> clients_;
    com::ComPtr<com::ComObject<COrvelObjectList>> objects_;
};

TEST_F(ListsOnServer, BothListsFollowAClientThatComesAndGoes)
{
    const auto agentsBefore = ids(accAgent);
    ASSERT_EQ(clients_->StartupEx(server_->unknown()), S_OK);
    ASSERT_EQ(objects_->StartupEx(server_->unknown()), S_OK);
    EXPECT_EQ(clients_->StartupEx(server_->unknown()), E_FAIL);
    EXPECT_EQ(ids(accAgent).size(), agentsBefore.size() + 2); // the refused call made none

    com::Bstr name("marlet"), machine("bench7");
    SHORT clientId = 0;
    ASSERT_EQ(server_->ClientRegister(name.get(), machine.get(), 4321, 1, &clientId), S_OK);
    ASSERT_TRUE(until([&] { return clientNames() == std::vector<std::string>{"marlet"}; }));
    ASSERT_TRUE(until([&] { return objects_->records().count(clientId) == 1; }));
    EXPECT_EQ(clients_->list().itemText(0, 1), "bench7");
    const auto* item = objects_->tree().node(objects_->records().at(clientId).item);
    EXPECT_EQ(item->text, "marlet (Machine: bench7)");
    EXPECT_EQ(objects_->tree().node(item->parent)->children.size(), 1u);

    // The object list starts its agent a second time, and the agent keeps
    // its one subscription: a sink on it sees each of two port events once
    // (nothing else raises port events here).
    com::ComPtr<IOrvelComponent> agent;
    ASSERT_EQ(resources()->GetComponent(objects_->ownAgentId(), agent.GetAddressOf()), S_OK);
    com::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(agent.As(&container), S_OK);
    com::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOrvelServerEvents, point.GetAddressOf()), S_OK);
    com::ComPtr<com::ComObject<vemo::server::test::RecordingSink>> sink;
    ASSERT_EQ(com::makeObject<vemo::server::test::RecordingSink>(&sink), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->unknown(), &cookie), S_OK);
    com::ComPtr<IOrvelServerInternal> internal;
    ASSERT_EQ(server_.As(&internal), S_OK);
    ASSERT_EQ(internal->RequestEvent(serverEventUpdatePortStatus, 7, 0), S_OK);
    ASSERT_EQ(internal->RequestEvent(serverEventUpdatePortStatus, 8, 0), S_OK);
    const auto marker = [&](SHORT portId) {
        const auto seen = sink->events(serverEventUpdatePortStatus);
        return std::count_if(seen.begin(), seen.end(), [&](const auto& event) { return event.portId == portId; });
    };
    ASSERT_TRUE(sink->waitFor(2, serverEventUpdatePortStatus));
    EXPECT_EQ(marker(7), 1);
    EXPECT_EQ(marker(8), 1);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);

    ASSERT_EQ(server_->ClientUnregister(clientId), S_OK);
    ASSERT_TRUE(until([&] { return clientNames().empty() && objects_->records().count(clientId) == 0; }));

    ASSERT_EQ(clients_->Shutdown(), S_OK);
    ASSERT_EQ(objects_->Shutdown(), S_OK);
    EXPECT_EQ(ids(accAgent), agentsBefore);
}

TEST_F(ListsOnServer, ADestroyedControlLeavesNoAgentBehind)
{
    const auto agentsBefore = ids(accAgent);
    ASSERT_EQ(clients_->StartupEx(server_->unknown()), S_OK);
    ASSERT_EQ(objects_->StartupEx(server_->unknown()), S_OK);
    EXPECT_EQ(ids(accAgent).size(), agentsBefore.size() + 2);
    // The container lets them go without Shutdown.
    for (IVemoControl* control :
        {static_cast<IVemoControl*>(clients_.Get()), static_cast<IVemoControl*>(objects_.Get())}) {
        EXPECT_EQ(control->DetachSite(), S_OK);
    }
    com::ComPtr<IUnknown> watched = clients_->unknown();
    clients_.Reset();
    objects_.Reset();
    EXPECT_EQ(ids(accAgent), agentsBefore);
    // Nothing else holds the control once a server event that was on its
    // way into it when its agent left has returned: with our reference held,
    // the count falls to ours alone.
    const auto others = [&] {
        watched->AddRef();
        return watched->Release() - 1;
    };
    EXPECT_TRUE(until([&] { return others() == 0; })) << others() << " more references";
    EXPECT_EQ(watched.Detach()->Release(), 0u);
}

} // namespace
} // namespace vemo::controls::lists
