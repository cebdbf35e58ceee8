// Change Port end to end in process: the program's dialog with its own
// phone library, port scan, registration and modem-port holder, through a
// running vemo-server, over two simulated USB phones on COM71 and COM73
// that tell themselves apart by their build text. The dialog's timer is
// stepped by hand and Change Port's pause is served as the program serves
// it, so each change meets the tick that tries to connect: twenty changes
// back and forth each end on the chosen phone (its build shown, its port in
// the instance slot, its modem port held), never on the one before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sarn_frontends.h>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "frontends/common/port_scans.h"
#include "frontends/common/tests/frontends_e2e_support.h"
#include "frontends/update/CMarletDlg.h"
#include "platform/registry/registry_store.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial_device.h"
#include "platform/time_scale.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"
#include "ui/tests/support/scripted_prompts.h"

namespace {

namespace fs = std::filesystem;
namespace ids = marlet_ids;
using namespace std::chrono_literals;

constexpr int kChanges = 20;

class MarletChangePortE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemo::com::test::useStoreIn(folder_.path());
        fs::create_directory(folder_.path() / "run");
        ::chmod((folder_.path() / "run").c_str(), 0700);
        ::setenv("VEMO_TIME_SCALE", "1", 1); // the server's detection keeps its own pace
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        vemo::platform::setTimeScale(1);
        vemo::platform::RegistryStore::closeHives();
        ASSERT_EQ(vemo::server::PortConfigRegistry::CreateKey(vemo::server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(vemo::com::rpc::test::keepRemoteCallBounds());
        ASSERT_TRUE(vemo::frontends::test::registerStationServer());
        fs::create_directory(station_);
        for (const char* name : {"partition.mbn", "pbl.mbn", "obl.mbn"}) {
            std::ofstream(station_ / name) << "image";
        }
        for (const int port : {71, 73}) {
            vemo::sim::SimulatedPhoneOptions options;
            options.control = false;
            options.portNumber = port;
            options.usb = vemo::sim::UsbPresentation{0x1209, 0x0001, "marlet-" + std::to_string(port)};
            options.config.buildId.softwareRevision = build(port);
            auto started = vemo::sim::SimulatedPhone::start(std::move(options));
            ASSERT_TRUE(started.ok()) << started.error().message();
            phones_[port] = std::move(*started);
            ASSERT_EQ(vemo::server::PortConfigRegistry::AddPort(phones_[port]->portName()), S_OK);
        }
    }
    void TearDown() override
    {
        if (dialog_) {
            dialog_->Shutdown(false); // closes its phone
            dialog_.reset();
        }
        for (const auto& [port, handle] : held_) {
            SARN_ClosePhonePort(handle);
        }
        EXPECT_TRUE(vemo::frontends::test::endStationServer());
        phones_.clear();
        vemo::platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_TIME_SCALE");
        ::unsetenv("VEMO_LOG_DIR");
    }

    static std::string build(int port) { return (port == 71 ? "PHONE-A-" : "PHONE-B-") + std::to_string(port); }

    // Both phones answer through the server before the dialog starts. The
    // test keeps a handle on each, so that the server keeps both phones
    // while the dialog closes and opens its own.
    ::testing::AssertionResult serverHasBothPhones()
    {
        SARN_SetServerMode(1);
        for (const int port : {71, 73}) {
            held_[port] = SARN_OpenPhonePort(static_cast<std::uint16_t>(port));
            if (held_[port] == nullptr) {
                return ::testing::AssertionFailure() << "COM" << port << " does not open through the server";
            }
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (SARN_IsPhoneConnected(held_[port]) == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(50ms);
            }
            if (SARN_IsPhoneConnected(held_[port]) == 0) {
                return ::testing::AssertionFailure() << "the phone on COM" << port << " never answered";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The program's dialog with its own services, but scripted prompts, a
    // chosen port in place of the serial configuration dialog, and its
    // timers and waits stepped here: a wait of the dialog advances the
    // timers by as much and runs what was posted.
    void startDialog()
    {
        vemo::marlet::MarletServices services;
        services.prompts = &prompts_;
        services.loop = &loop_;
        services.timers = &timers_;
        services.arguments = {(station_ / "marlet").string()};
        services.programFolder = station_;
        services.programFile = station_ / "marlet";
        services.versionText = "9.8.7.6";
        services.serve = [this](int milliseconds) {
            timers_.advance(std::chrono::milliseconds(milliseconds));
            loop_.runPending();
        };
        services.choosePort = [this] { return chosen_; };
        services.notice = [](const std::string&) {};
        dialog_ = std::make_unique<CMarletDlg>(std::move(services));
        ASSERT_TRUE(dialog_->OnInitDialog());
    }

    void tick() { timers_.advance(std::chrono::milliseconds(CMarletDlg::kConnectionPeriodMs)); }

    // Ticks until the dialog shows the phone on `port` connected with its
    // build (the build id read through its handle); false after `bound`.
    bool connectedTo(int port, std::chrono::seconds bound = 60s)
    {
        const auto shown = [&] {
            return dialog_->Connection().GetStatusText() == "Connected"
                && dialog_->control(ids::kModel).text == build(port);
        };
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (tick(); !shown() && std::chrono::steady_clock::now() < deadline; tick()) {
            std::this_thread::sleep_for(20ms); // the next check asks the server again
        }
        return shown();
    }

    // The modem port of the phone on `port` is held (by the dialog).
    bool modemHeld(int port)
    {
        vemo::platform::SerialDevice probe;
        return !probe.hold(*vemo::platform::PortMap::devicePath(phones_[port]->modemPortNumber())).ok();
    }

    vemo::com::test::TemporaryFolder folder_{"vemo-marlet-port-e2e"};
    fs::path station_ = folder_.path() / "station";
    std::map<int, std::unique_ptr<vemo::sim::SimulatedPhone>> phones_;
    std::map<int, SarnContextHandle> held_;
    vemo::ui::ScriptedPrompts prompts_;
    vemo::ui::QueueUiLoop loop_;
    vemo::ui::ManualTimers timers_;
    std::optional<int> chosen_;
    std::unique_ptr<CMarletDlg> dialog_;
};

TEST_F(MarletChangePortE2eTest, EachChangeConnectsToTheChosenPhoneOnly)
{
    ASSERT_TRUE(serverHasBothPhones());
    // The search goes in the scan's order from the port number upwards: with
    // COM71 listed first, a change to either port reaches that phone alone.
    BYTE triples[128] = {};
    int count = 0;
    int size = sizeof triples;
    ASSERT_TRUE(ListUsbPhonePorts(triples, &count, &size));
    ASSERT_EQ(count, 2);
    ASSERT_EQ(triples[1], 71) << "the scan lists the phones in the port map's order";

    startDialog();
    ASSERT_TRUE(connectedTo(71)) << dialog_->Connection().GetStatusText();
    int from = 71;
    for (int change = 0; change < kChanges; ++change) {
        const int to = from == 71 ? 73 : 71;
        SCOPED_TRACE("change " + std::to_string(change) + " to COM" + std::to_string(to));
        while (dialog_->Connection().TickCounter() != 0) {
            tick(); // checks the connected phone; the pause then holds the tick that connects
        }
        chosen_ = to;
        ASSERT_TRUE(dialog_->Connection().ChangePort());
        ASSERT_TRUE(connectedTo(to)) << dialog_->control(ids::kModel).text << " on "
                                     << dialog_->control(ids::kComPort).text;
        EXPECT_EQ(dialog_->control(ids::kComPort).text, "COM" + std::to_string(to));
        std::vector<std::pair<int, std::string>> ports = {{71, "COM71"}, {73, "COM73"}};
        dialog_->InstanceTable()->RemoveClaimedPorts(ports);
        ASSERT_EQ(ports.size(), 1u) << "the instance slot records no port of the two";
        EXPECT_EQ(ports[0].first, from) << "the instance slot records the port before";
        EXPECT_TRUE(modemHeld(to));
        EXPECT_FALSE(modemHeld(from));
        from = to;
    }
    EXPECT_TRUE(prompts_.shown.empty()) << prompts_.shown[0].text;
}

} // namespace
