// The port configuration with the real port component over a simulated
// phone on a pseudo-terminal (and a stand-in phone component), its store in
// a private settings store, and the watcher.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/shared_library.h"
#include "platform/time_scale.h"
#include "server/port_config.h"
#include "platform/serial/port_inventory.h"
#include "platform/serial/port_map.h"
#include "platform/serial/pseudo_terminal.h"
#include "platform/serial/serial_device.h"
#include "server/port_config_registry.h"
#include "server/server_trace.h"
#include "server/tests/fake_components.h"
#include "sim/simulated_phone.h"

namespace vemo::server::test {
namespace {

using namespace std::chrono_literals;

// Opens each shared library once per path and keeps it in a function-local static map for the rest
// of the process, so the SetUp of every case reuses the same handle and the symbols taken from it
// stay valid between cases. A failed open records a test failure that names the path.
platform::SharedLibrary& module(const char* path)
{
    static std::map<std::string, platform::SharedLibrary> modules;
    auto found = modules.find(path);
    if (found == modules.end()) {
        auto opened = platform::SharedLibrary::open(path);
        EXPECT_TRUE(opened.ok()) << path;
        found = modules.emplace(path, std::move(*opened)).first;
    }
    return found->second;
}

// Each case gets a fresh COrvelPortConfig bound to the fixture's server, with both component
// modules registered, the log directory set to the fixture's folder and platform time scaled down.
// TearDown undoes these in the reverse order.
class PortConfigTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        // The settings store is shared by all cases (see storeFolder), so the server's key tree is
        // deleted first; otherwise ports, labels or options written by an earlier case would be
        // loaded here.
        RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server");
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        // The slow-start fixture counts 100000 platform milliseconds as one second, so platform
        // delays run a hundred times faster while this scale is set.
        platform::setTimeScale(0.01);
        // DllRegisterServer of each module must succeed before the configuration can make the
        // ports and phones of those classes; a missing export or a failing registration ends
        // SetUp.
        for (const char* path : {VEMO_FAKE_COMPONENTS_PATH, CRESH_PATH}) {
            auto registerServer = reinterpret_cast<HRESULT (*)()>(module(path).symbol("DllRegisterServer"));
            ASSERT_NE(registerServer, nullptr);
            ASSERT_EQ(registerServer(), S_OK);
        }
        // Reads a named counter kept by the fake module; the cases pass names such as "phones
        // connected" and "phones to data services".
        connected_ = reinterpret_cast<int (*)(const char*)>(
            module(VEMO_FAKE_COMPONENTS_PATH).symbol("vemoFakeModuleCount"));
        // options() is virtual so that a derived fixture can change a field before the object is
        // made; options are given only at construction.
        ASSERT_EQ(com::makeObject<COrvelPortConfig>(&config_, *server_, options()), S_OK);
        // The lambda captures this, not config_, so it reaches the configuration through the field
        // when the server calls it.
        server_->attachPortConfiguration(config_->unknown(), [this] { return config_->LoadConfiguration(); });
    }
    void TearDown() override
    {
        // Stop comes before Reset so the watcher and any running ports are ended while the object
        // still exists. A case that reset config_ itself leaves nothing to stop.
        if (config_) {
            config_->Stop();
            config_.Reset();
        }
        // The simulated phone goes only after the configuration has stopped using its port.
        phone_.reset();
        ServerFixture::TearDown();
        // Restored after the base teardown, so that later tests run on real time.
        platform::setTimeScale(1.0);
        ::unsetenv("VEMO_LOG_DIR");
    }

    // Derived fixtures start from these options and override single fields; all fields other than
    // watcherBound keep the defaults of PortConfigOptions.
    virtual PortConfigOptions options()
    {
        PortConfigOptions options;
        options.watcherBound = 10s;
        return options;
    }

    void startPhone(bool pluggedIn = true) { startPhone(phone_, pluggedIn); }
    // With pluggedIn false the phone is started plugged in and then unplugged, so it already has
    // its port name while its device is absent.
    void startPhone(std::unique_ptr<sim::SimulatedPhone>& phone, bool pluggedIn)
    {
        sim::SimulatedPhoneOptions options;
        options.control = false;
        auto started = sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        phone = std::move(*started);
        if (!pluggedIn) {
            ASSERT_TRUE(phone->unplug());
        }
    }
    // The key is created even when no names are given, so an empty list still leaves an existing
    // but empty Ports key. The pointer, not the text, is compared with kPortsKey: only that
    // constant adds enabled ports; any other key adds disabled ones.
    void setPorts(std::initializer_list<const char*> names, const char* key = PortConfigRegistry::kPortsKey)
    {
        ASSERT_EQ(PortConfigRegistry::CreateKey(key), S_OK);
        for (const char* name : names) {
            ASSERT_EQ(key == PortConfigRegistry::kPortsKey ? PortConfigRegistry::AddPort(name)
                                                           : PortConfigRegistry::AddDisabledPort(name),
                S_OK);
        }
    }
    // Loads and starts, as the server's start does.
    void load()
    {
        ASSERT_EQ(server_->ConfigurationLoad(), S_OK);
        ASSERT_EQ(config_->Start(), S_OK);
    }
    // Gives 0 when the name has no record; the failed expectation names the port.
    SHORT idOf(const std::string& name)
    {
        SHORT id = 0;
        EXPECT_EQ(config_->GetPortIdByPortName(com::Bstr(name).get(), &id), S_OK) << name;
        return id;
    }
    // Gives portConfigNone when get_status fails, widened to LONG so it compares with both enum
    // constants and the LONG states that reaches() takes.
    LONG status(SHORT id)
    {
        enPortConfigStatus state = portConfigNone;
        EXPECT_EQ(config_->get_status(id, &state), S_OK);
        return state;
    }
    // Waits, bounded, until the record reaches `state` (the watcher runs on
    // its own thread); each port status event wakes the wait.
    bool reaches(SHORT id, LONG state, com::ComObject<RecordingSink>& sink, std::chrono::milliseconds limit = 10s)
    {
        // The status is polled, and between polls the wait asks for one event more than already
        // seen, for at most 200 ms. Example: with 3 events seen, it wakes on the 4th or after 200
        // ms, then reads the status again; a change that sends no event is still seen at the next
        // poll. It returns false once the limit has passed.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::size_t seen = sink.events().size();
        while (status(id) != state) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            sink.waitFor(seen + 1, -1, 200ms);
            seen = sink.events().size();
        }
        return true;
    }
    // The -1 start value makes a failed call show as a count no category can have.
    SHORT count(enComponentCat category)
    {
        SHORT n = -1;
        EXPECT_EQ(resources()->GetCategoryCount(category, &n), S_OK);
        return n;
    }
    // Names are fetched one at a time until Next stops answering S_OK or fetches none; each BSTR
    // is copied and then freed. A null enumerator gives an empty vector.
    std::vector<std::string> names(enPortStateType type)
    {
        com::ComPtr<IEnumOrvelNames> names;
        EXPECT_EQ(config_->GetPortNames(type, names.GetAddressOf()), S_OK);
        std::vector<std::string> result;
        BSTR name = nullptr;
        ULONG fetched = 0;
        while (names && names->Next(1, &name, &fetched) == S_OK && fetched == 1) {
            result.emplace_back(com::bstrView(name));
            SysFreeString(name);
        }
        return result;
    }

    // The port module keeps its own handle on the settings store for the
    // process's life, so the cases share one store.
    std::filesystem::path storeFolder() override
    {
        // The folder is made on the first call and lives until the process exits, so every case
        // gets the same path.
        static com::test::TemporaryFolder shared{"vemo-portconfig"};
        return shared.path();
    }

    // Null until SetUp makes it; some cases replace it with objects of their own and reset it.
    com::ComPtr<com::ComObject<COrvelPortConfig>> config_;
    std::unique_ptr<sim::SimulatedPhone> phone_;
    // Points into the fake module, which module() keeps loaded.
    int (*connected_)(const char*) = nullptr;
};

// Loads the list without Start, so a listed port shows as stopped or disabled and never as
// running. Traced for the second case: "com5" is stored as COM5; "../etc/x" and "COM0" are
// dropped; COM7 is listed both as a port and as disabled and ends disabled. The count is 2, and
// each port reads a rate of 38400.
TEST_F(PortConfigTest, LoadsThePortListFromTheStore)
{
    struct Case {
        const char* what;
        std::optional<std::vector<const char*>> ports; // nothing: no Ports key
        std::vector<const char*> disabled;
        std::vector<std::pair<std::string, LONG>> expected;
    };
    const std::vector<Case> cases{
        {"an empty key gives no ports", std::vector<const char*>{}, {}, {}},
        {"names are folded; other names are ignored", std::vector<const char*>{"com5", "../etc/x", "COM0", "COM7"},
            {"COM7"}, {{"COM5", portConfigStopped}, {"COM7", portConfigDisabled}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the PortConfig subtree is cleared, so each case begins with no Ports key unless it
        // writes one.
        RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server\\PortConfig");
        if (c.ports) {
            // Only a case with a port list creates the key; otherwise no Ports key exists.
            setPorts({});
            for (const char* name : *c.ports) {
                ASSERT_EQ(PortConfigRegistry::AddPort(name), S_OK);
            }
        }
        for (const char* name : c.disabled) {
            ASSERT_EQ(PortConfigRegistry::AddDisabledPort(name), S_OK);
        }
        // A new object for each case, made with default options, since the previous one already
        // loaded its list.
        ASSERT_EQ(com::makeObject<COrvelPortConfig>(&config_, *server_), S_OK);
        ASSERT_EQ(config_->LoadConfiguration(), S_OK);
        SHORT n = -1;
        ASSERT_EQ(config_->get_Count(&n), S_OK);
        ASSERT_EQ(static_cast<std::size_t>(n), c.expected.size());
        for (const auto& [name, state] : c.expected) {
            const SHORT id = idOf(name);
            EXPECT_EQ(status(id), state) << name;
            LONG rate = 0;
            EXPECT_EQ(config_->GetPortRate(id, &rate), S_OK);
            EXPECT_EQ(rate, 38400);
        }
        // Released before the next case deletes the keys it was loaded from.
        config_.Reset();
    }
}

// Every read of a record or of a port option: a null out pointer is
// E_POINTER, an unknown port E_FAIL; a known stored port answers from its
// record (a port with no label stored has none).
TEST_F(PortConfigTest, RecordAndOptionReadsRefuseANullOutAndAnUnknownPort)
{
    // LoadConfiguration is called without Start, so neither port runs and the option reads take
    // the not-running path.
    setPorts({"COM5", "COM6"});
    ASSERT_EQ(PortConfigRegistry::SetPortLabel("COM5", "bench"), S_OK);
    ASSERT_EQ(config_->LoadConfiguration(), S_OK);
    const SHORT labelled = idOf("COM5");
    const SHORT plain = idOf("COM6");
    // Used as an id that no loaded record has.
    constexpr SHORT kUnknown = 4242;

    struct Read {
        const char* what;
        std::function<HRESULT(SHORT, bool)> read; // the id; with a null out
    };
    // bstrRead turns a member pointer taking BSTR* into a Read and frees any returned text;
    // SysFreeString accepts null. valueRead copies the value into a mutable lambda so each call
    // has its own out target.
    const auto bstrRead = [this](auto member) {
        return [this, member](SHORT id, bool null) {
            BSTR text = nullptr;
            const HRESULT hr = ((*config_).*member)(id, null ? nullptr : &text);
            SysFreeString(text);
            return hr;
        };
    };
    const auto valueRead = [this](auto member, auto value) {
        return [this, member, value](SHORT id, bool null) mutable {
            return ((*config_).*member)(id, null ? nullptr : &value);
        };
    };
    const std::vector<Read> reads{
        {"GetPortLabel", bstrRead(&COrvelPortConfig::GetPortLabel)},
        {"GetPortName", bstrRead(&COrvelPortConfig::GetPortName)},
        {"GetPortRate", valueRead(&COrvelPortConfig::GetPortRate, LONG{})},
        {"get_status", valueRead(&COrvelPortConfig::get_status, enPortConfigStatus{})},
        {"get_CTSRTSFlowControl", valueRead(&COrvelPortConfig::get_CTSRTSFlowControl, LONG{})},
        {"get_MobileDetection", valueRead(&COrvelPortConfig::get_MobileDetection, mobileDetect{})},
        {"get_TraceCategory", valueRead(&COrvelPortConfig::get_TraceCategory, LONG{})},
        {"get_PortShutdownOption", valueRead(&COrvelPortConfig::get_PortShutdownOption, portShutdown{})},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        // The unknown id with a null out still gives E_POINTER, so the pointer is checked before
        // the port is looked up.
        EXPECT_EQ(r.read(labelled, true), E_POINTER);
        EXPECT_EQ(r.read(kUnknown, true), E_POINTER);
        EXPECT_EQ(r.read(kUnknown, false), E_FAIL);
        // A known port that is not running: the record answers, the
        // options are left as they were.
        EXPECT_EQ(r.read(labelled, false), S_OK);
    }

    // Gives nullopt when the member leaves the BSTR null, which tells a missing label from an
    // empty one.
    const auto text = [this](HRESULT (COrvelPortConfig::*member)(SHORT, BSTR*),
                          SHORT id) -> std::optional<std::string> {
        BSTR value = nullptr;
        EXPECT_EQ(((*config_).*member)(id, &value), S_OK);
        std::optional<std::string> result;
        if (value != nullptr) {
            result = std::string(com::bstrView(value));
        }
        SysFreeString(value);
        return result;
    };
    EXPECT_EQ(text(&COrvelPortConfig::GetPortName, labelled), "COM5");
    EXPECT_EQ(text(&COrvelPortConfig::GetPortLabel, labelled), "bench");
    EXPECT_EQ(text(&COrvelPortConfig::GetPortLabel, plain), std::nullopt);
    LONG rate = 0;
    ASSERT_EQ(config_->GetPortRate(plain, &rate), S_OK);
    EXPECT_EQ(rate, 38400);
    EXPECT_EQ(status(plain), portConfigStopped);
}

// A first start (no Ports key) configures of COM1 and COM2 only the plain
// serial lines of the machine's port inventory: a USB phone's interfaces
// (here pseudo-terminals declared as the simulated phone declares its own)
// must stay free for the programs that talk to the phone directly.
TEST_F(PortConfigTest, AFirstStartConfiguresOnlyPlainSerialPortsOfCom1AndCom2)
{
    // The plain serial line has no USB identity; the two phone declarations share one USB device
    // and differ in interface number and class.
    const platform::PortDeclaration serial{platform::kPortsClass, "Serial port (serial8250)", std::nullopt};
    const platform::PortDeclaration phoneDiagnostics{platform::kPortsClass, "Vemo Diagnostics Interface",
        platform::UsbInterfaceIdentity{0x1209, 0x0001, 1, "sim-1"}};
    const platform::PortDeclaration phoneModem{platform::kModemClass, "Vemo USB Phone Interface",
        platform::UsbInterfaceIdentity{0x1209, 0x0001, 0, "sim-1"}};
    struct Case {
        const char* what;
        std::vector<std::pair<int, const platform::PortDeclaration*>> mapped;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"COM1 a serial line, COM2 a phone's modem", {{1, &serial}, {2, &phoneModem}}, {"COM1"}},
        {"COM1 a phone's diagnostics, COM2 a serial line", {{1, &phoneDiagnostics}, {2, &serial}}, {"COM2"}},
        {"both serial lines", {{1, &serial}, {2, &serial}}, {"COM1", "COM2"}},
        {"only phone interfaces, a serial line past COM2", {{1, &phoneModem}, {2, &phoneDiagnostics}, {3, &serial}},
            {}},
        {"an empty port map", {}, {}},
    };
    // Each case clears the PortConfig subtree, so no Ports key exists and LoadConfiguration must
    // pick the default ports. One pseudo-terminal is opened per mapped entry and registered at its
    // number; registerDevice returns the number it assigned, which must match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\TESSOVAR\\VEMO\\2.0\\Server\\PortConfig");
        std::vector<platform::PseudoTerminal> terminals;
        for (const auto& [number, declaration] : c.mapped) {
            auto terminal = platform::PseudoTerminal::open();
            ASSERT_TRUE(terminal.ok()) << terminal.error().message();
            ASSERT_EQ(platform::PortMap::registerDevice(terminal->slavePath(), number, declaration).value(), number);
            terminals.push_back(std::move(*terminal));
        }
        ASSERT_EQ(com::makeObject<COrvelPortConfig>(&config_, *server_), S_OK);
        // Traced for the second case: COM1 carries a USB identity and is skipped, COM2 is a plain
        // serial line, so the Ports key holds only COM2, the count is 1 and COM2 is stopped.
        ASSERT_EQ(config_->LoadConfiguration(), S_OK);
        // The Ports key is written with exactly the configured ports, so the
        // next start loads the same list.
        auto listed = PortConfigRegistry::ValueNames(PortConfigRegistry::kPortsKey);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(*listed, c.expected);
        SHORT n = -1;
        ASSERT_EQ(config_->get_Count(&n), S_OK);
        ASSERT_EQ(static_cast<std::size_t>(n), c.expected.size());
        for (const auto& name : c.expected) {
            EXPECT_EQ(status(idOf(name)), portConfigStopped) << name;
        }
        // Devices are unregistered so the next case begins with an empty port map; the terminals
        // close when the vector goes out of scope at the end of the iteration.
        config_.Reset();
        for (const auto& terminal : terminals) {
            ASSERT_TRUE(platform::PortMap::unregisterDevice(terminal.slavePath()));
        }
    }
}

// The choice itself, on inventories a real machine gives.
TEST(DefaultPortNames, TakeOnlyPlainSerialLinesAmongCom1AndCom2)
{
    // usbDevice and the identity are set apart, so a case can show that the USB flag alone
    // excludes a port. Each name is built from the number, so 2 gives "COM2".
    const auto port = [](int number, const char* deviceClass, bool usbDevice, bool identity) {
        platform::InventoryPort made;
        made.number = number;
        made.name = "COM" + std::to_string(number);
        made.deviceClass = deviceClass;
        made.usbDevice = usbDevice;
        if (identity) {
            made.usb = platform::UsbInterfaceIdentity{0x1209, 0x0007, 0, "1-2"};
        }
        return made;
    };
    struct Case {
        const char* what;
        std::vector<platform::InventoryPort> inventory;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"two UARTs", {port(1, platform::kPortsClass, false, false), port(2, platform::kPortsClass, false, false)},
            {"COM1", "COM2"}},
        {"a USB serial adapter is a USB device like a phone",
            {port(1, platform::kPortsClass, true, true), port(2, platform::kPortsClass, false, false)}, {"COM2"}},
        {"a USB device without a complete identity still counts as USB", {port(1, platform::kPortsClass, true, false)},
            {}},
        {"a modem line is not a serial port for phones", {port(2, platform::kModemClass, false, false)}, {}},
        {"ports past COM2 are never defaults", {port(3, platform::kPortsClass, false, false)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Across the cases a port is kept only if it is COM1 or COM2, of the ports class and not a
        // USB device.
        EXPECT_EQ(defaultPortNames(c.inventory), c.expected);
    }
}

// The phone's port has a device and runs; COM99 has none and waits in the queue. One port object
// and one phone object exist, the fake module counts one connected phone, and the first port
// status event carries the running port's id.
TEST_F(PortConfigTest, StartsPresentPortsAndWaitsForAbsentOnes)
{
    startPhone();
    const std::string name = phone_->portName();
    setPorts({name.c_str(), "COM99"});
    auto sink = advise();
    load();

    const SHORT present = idOf(name);
    const SHORT absent = idOf("COM99");
    EXPECT_EQ(status(present), portConfigRunning);
    EXPECT_EQ(status(absent), portConfigWaitForPort);
    EXPECT_EQ(count(accPort), 1);
    EXPECT_EQ(count(accPhone), 1);
    EXPECT_EQ(connected_("phones connected"), 1);
    EXPECT_EQ(config_->waiting(), std::deque<SHORT>{absent});
    ASSERT_TRUE(sink->waitFor(1, serverEventUpdatePortStatus));
    EXPECT_EQ(sink->events(serverEventUpdatePortStatus).front(), (SeenEvent{serverEventUpdatePortStatus, present, 0}));

    // A direct start of a running port leaves it as it is.
    SHORT portObject = 0;
    // The handle is read before and after StartPort; an equal handle and a port count of 1 show
    // that no second port object was made.
    ASSERT_EQ(resources()->GetPortHandleByPortId(present, &portObject), S_OK);
    EXPECT_EQ(config_->StartPort(present), S_OK);
    SHORT after = 0;
    ASSERT_EQ(resources()->GetPortHandleByPortId(present, &after), S_OK);
    EXPECT_EQ(after, portObject);
    EXPECT_EQ(count(accPort), 1);

    // Disabling the waiting port takes it out of the queue at once.
    EXPECT_EQ(config_->Disable(absent), S_OK);
    EXPECT_EQ(status(absent), portConfigDisabled);
    EXPECT_TRUE(config_->waiting().empty());
    EXPECT_EQ(names(DISABLED_PORTS), std::vector<std::string>{"COM99"});
    // A disabled port cannot be started directly.
    EXPECT_EQ(config_->StartPort(absent), E_FAIL);

    // The watcher keeps running with nothing waiting, until the stop.
    EXPECT_TRUE(config_->watcherRunning());
    // Stop ends the watcher and stops the running port, which frees its port and phone objects and
    // brings the module's counter back to 0.
    EXPECT_EQ(config_->Stop(), S_OK);
    EXPECT_FALSE(config_->watcherRunning());
    EXPECT_EQ(status(present), portConfigStopped);
    EXPECT_EQ(count(accPort), 0);
    EXPECT_EQ(count(accPhone), 0);
    EXPECT_EQ(connected_("phones connected"), 0);
}

// The data-services counter rises once for each disable or remove of a running port. Traced:
// before is n; Disable makes it n+1; a second Disable finds nothing running and leaves n+1; Enable
// restarts the port; Remove makes it n+2.
TEST_F(PortConfigTest, DisablingOrRemovingARunningPortHandsItsPhoneToDataServicesFirst)
{
    startPhone();
    const std::string name = phone_->portName();
    setPorts({name.c_str()});
    load();
    const SHORT id = idOf(name);
    ASSERT_EQ(status(id), portConfigRunning);
    const int before = connected_("phones to data services");

    EXPECT_EQ(config_->Disable(id), S_OK);
    EXPECT_EQ(connected_("phones to data services"), before + 1);
    EXPECT_EQ(status(id), portConfigStopped);
    EXPECT_EQ(connected_("phones connected"), 0);
    // Disabling again finds nothing running: no phone is told.
    EXPECT_EQ(config_->Disable(id), S_OK);
    EXPECT_EQ(connected_("phones to data services"), before + 1);

    ASSERT_EQ(config_->Enable(id), S_OK);
    ASSERT_EQ(status(id), portConfigRunning);
    EXPECT_EQ(config_->Remove(id), S_OK);
    EXPECT_EQ(connected_("phones to data services"), before + 2);
    EXPECT_EQ(connected_("phones connected"), 0);
}

TEST_F(PortConfigTest, AWaitingPortStartsWhenItsDeviceAppearsAndARunningOneWaitsWhenItLeaves)
{
    // Started unplugged, so the port has a name but no device when it loads and it waits.
    startPhone(false);
    const std::string name = phone_->portName();
    setPorts({name.c_str()});
    auto sink = advise();
    load();
    const SHORT id = idOf(name);
    EXPECT_EQ(status(id), portConfigWaitForPort);
    EXPECT_EQ(count(accPort), 0);

    ASSERT_TRUE(phone_->plugIn());
    // The watcher's thread starts the port once the device appears, so the change is awaited
    // rather than read at once.
    ASSERT_TRUE(reaches(id, portConfigRunning, *sink));
    EXPECT_EQ(count(accPhone), 1);
    EXPECT_TRUE(config_->waiting().empty());

    // Unplugged while running: the port stops and waits; back again, it runs.
    ASSERT_TRUE(phone_->unplug());
    ASSERT_TRUE(reaches(id, portConfigWaitForPort, *sink));
    EXPECT_EQ(count(accPort), 0);
    ASSERT_TRUE(phone_->plugIn());
    ASSERT_TRUE(reaches(id, portConfigRunning, *sink));

    // Stopped, then enabled while the device is gone: it waits again and
    // comes back with the device.
    ASSERT_EQ(config_->StopPort(id), S_OK);
    ASSERT_TRUE(phone_->unplug());
    EXPECT_EQ(status(id), portConfigStopped);
    // Enable decides on the port map as the watcher last read it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls until the watcher has seen the unplug; without this wait Enable could still find the
    // device listed and try to start the port rather than queue it.
    while (config_->deviceListed(name)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(config_->Enable(id), S_OK);
    EXPECT_EQ(status(id), portConfigWaitForPort);
    ASSERT_TRUE(phone_->plugIn());
    ASSERT_TRUE(reaches(id, portConfigRunning, *sink));
}

// The watcher waits a noticeable while before it starts a port whose device
// appeared, so that another device can come while it does.
class PortConfigSlowStartTest : public PortConfigTest {
protected:
    PortConfigOptions options() override
    {
        auto options = PortConfigTest::options();
        // The delay leaves a window in which a second device can appear while the first start is
        // pending.
        options.startDelay = platform::Milliseconds{100000}; // one second on the test's time scale
        return options;
    }
};

// Both phones are started plugged in so each gets its own port name, then unplugged so that both
// ports wait after the load.
TEST_F(PortConfigSlowStartTest, ADeviceArrivingWhileAnotherPortStartsIsNotMissed)
{
    // Both plugged in first, so that each keeps a number of its own.
    std::unique_ptr<sim::SimulatedPhone> second;
    startPhone(phone_, true);
    startPhone(second, true);
    ASSERT_TRUE(phone_->unplug());
    ASSERT_TRUE(second->unplug());
    const std::string firstName = phone_->portName();
    const std::string secondName = second->portName();
    setPorts({firstName.c_str(), secondName.c_str()});
    auto sink = advise();
    load();
    const SHORT first = idOf(firstName);
    const SHORT other = idOf(secondName);
    ASSERT_EQ(status(first), portConfigWaitForPort);
    ASSERT_EQ(status(other), portConfigWaitForPort);

    ASSERT_TRUE(phone_->plugIn());
    // The watcher has read the port map and now waits before the start.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polled every millisecond so the second device is plugged in during the start delay of the
    // first, not after it.
    while (!config_->deviceListed(firstName)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(second->plugIn());
    ASSERT_TRUE(reaches(first, portConfigRunning, *sink));
    ASSERT_TRUE(reaches(other, portConfigRunning, *sink));
    // Two port objects show that the second arrival was not lost while the first start was
    // pending.
    EXPECT_EQ(count(accPort), 2);
    EXPECT_EQ(config_->Stop(), S_OK);
}

TEST_F(PortConfigTest, AWaitingPortWhoseStartFailsKeepsWaiting)
{
    setPorts({"COM77"});
    std::mutex mutex;
    std::condition_variable traced;
    bool failed = false;
    // The observer sets the flag under the mutex when the trace reports COM77 waiting, which is
    // the sign that its start was tried and failed.
    setTraceObserver([&](std::string_view line) {
        if (line.find("port COM77 waits on") != std::string_view::npos) {
            std::lock_guard guard(mutex);
            failed = true;
            traced.notify_all();
        }
    });
    load();
    const SHORT id = idOf("COM77");
    ASSERT_EQ(status(id), portConfigWaitForPort);

    // The port map lists a device that cannot be opened.
    const auto bogus = (folder_.path() / "no-such-tty").string();
    ASSERT_TRUE(platform::PortMap::registerDevice(bogus, 77));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(traced.wait_for(lock, 10s, [&] { return failed; }));
    }
    // The observer captures locals by reference, so it is removed before they go out of scope and
    // the watcher can no longer call it.
    setTraceObserver(nullptr);
    EXPECT_EQ(status(id), portConfigWaitForPort);
    // Back in the queue once the watcher's round ends.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The trace line comes before the port is queued again, so the queue is polled until it holds
    // exactly this id.
    while (config_->waiting() != std::deque<SHORT>{id}) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(count(accPort), 0);
    // Removed so that later cases do not see a stale entry in the port map.
    ASSERT_TRUE(platform::PortMap::unregisterDevice(bogus));
}

// A device the port map lists but that another program holds when the
// server starts (the previous server instance still closing it, a modem
// prober) brings no change of the port map when it comes free: the watcher
// tries the port again on its own.
TEST_F(PortConfigTest, APortWhoseListedDeviceIsBusyAtTheStartStartsWhenItComesFree)
{
    startPhone();
    const std::string name = phone_->portName();
    // Opening the phone's device before the load makes the first open of the port fail, so it
    // starts out waiting.
    auto holder = std::make_unique<platform::SerialDevice>();
    ASSERT_TRUE(holder->open(phone_->devicePath()).ok());
    setPorts({name.c_str()});
    auto sink = advise();
    load();
    const SHORT id = idOf(name);
    EXPECT_EQ(status(id), portConfigWaitForPort);
    EXPECT_EQ(count(accPort), 0);

    // The port map does not change here, so the port can only start if the watcher retries on its
    // own.
    holder.reset(); // the device comes free; the port map does not change
    EXPECT_TRUE(reaches(id, portConfigRunning, *sink));
    EXPECT_EQ(count(accPort), 1);
    EXPECT_EQ(config_->Stop(), S_OK);
}

TEST_F(PortConfigTest, AddRefusesDuplicatesAndNamesThatAreNoPorts)
{
    startPhone();
    const std::string name = phone_->portName();
    setPorts({});
    load();
    // The sink is attached after the load, so the list-update event it waits for comes from the
    // Add.
    auto sink = advise();

    SHORT id = 0;
    ASSERT_EQ(config_->Add(com::Bstr(name).get(), com::Bstr("bench").get(), 115200, &id), S_OK);
    EXPECT_EQ(status(id), portConfigRunning);
    EXPECT_TRUE(PortConfigRegistry::IsPortListed(name));
    EXPECT_EQ(PortConfigRegistry::GetPortLabel(name), "bench");
    ASSERT_TRUE(sink->waitFor(1, serverEventUpdateListPortConfigs));

    struct Case {
        std::string name;
        HRESULT expected;
    };
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The lower-case copy of the running port's name is a duplicate once names are folded
    // (E_FAIL). A path, a name holding "../" and an empty name are no port names (E_INVALIDARG).
    // COM98 is a valid name without a device (E_FAIL), yet its label is still written.
    for (const auto& c : std::vector<Case>{{lower, E_FAIL}, {"/dev/ttyS0", E_INVALIDARG}, {"COM1/../x", E_INVALIDARG},
             {"", E_INVALIDARG}, {"COM98", E_FAIL}}) {
        SCOPED_TRACE(c.name);
        SHORT other = 0;
        EXPECT_EQ(config_->Add(com::Bstr(c.name).get(), com::Bstr("x").get(), 38400, &other), c.expected);
    }
    SHORT n = 0;
    ASSERT_EQ(config_->get_Count(&n), S_OK);
    EXPECT_EQ(n, 1);
    // An absent device: no record, the port list unchanged, the label kept.
    EXPECT_FALSE(PortConfigRegistry::IsPortListed("COM98"));
    EXPECT_EQ(PortConfigRegistry::GetPortLabel("COM98"), "x");

    // Remove of the running port stops it and forgets it.
    EXPECT_EQ(config_->Remove(id), S_OK);
    // After Remove the id is unknown: a null out still gives E_POINTER and a real out gives
    // E_FAIL.
    EXPECT_EQ(config_->get_status(id, nullptr), E_POINTER);
    enPortConfigStatus state{};
    EXPECT_EQ(config_->get_status(id, &state), E_FAIL);
    EXPECT_FALSE(PortConfigRegistry::IsPortListed(name));
    EXPECT_EQ(count(accPort), 0);
}

// While the port runs, option calls reach the port component and its own results come back:
// E_NOTIMPL for flow control, E_FAIL for shutdown option 99. Trace category 3 written through
// IOrvelPortConfig2 reads back as 3.
TEST_F(PortConfigTest, OptionMembersForwardOnlyToARunningPort)
{
    startPhone();
    const std::string name = phone_->portName();
    setPorts({name.c_str()});
    load();
    const SHORT id = idOf(name);

    // The port's own answers come back, failures included.
    LONG flow = -7;
    EXPECT_EQ(config_->get_CTSRTSFlowControl(id, &flow), E_NOTIMPL);
    EXPECT_EQ(config_->put_PortShutdownOption(id, static_cast<portShutdown>(99)), E_FAIL);
    // The configuration agent asks for the options by IOrvelPortConfig2.
    com::ComPtr<IOrvelPortConfig2> options;
    ASSERT_EQ(com::ComPtr<IUnknown>(config_->unknown()).As(&options), S_OK);
    EXPECT_EQ(options->put_TraceCategory(id, 3), S_OK);
    LONG trace = 0;
    EXPECT_EQ(options->get_TraceCategory(id, &trace), S_OK);
    EXPECT_EQ(trace, 3);

    // Once stopped, reads return S_OK and leave the out value as it was (flow stays -7), and
    // writes return S_OK.
    ASSERT_EQ(config_->StopPort(id), S_OK);
    flow = -7;
    EXPECT_EQ(config_->get_CTSRTSFlowControl(id, &flow), S_OK);
    EXPECT_EQ(flow, -7);
    EXPECT_EQ(config_->put_MobileDetection(id, static_cast<mobileDetect>(0)), S_OK);
    EXPECT_EQ(config_->get_CTSRTSFlowControl(id, nullptr), E_POINTER);
    EXPECT_EQ(config_->get_CTSRTSFlowControl(4242, &flow), E_FAIL);
    BSTR className = nullptr;
    // The class name is given even for an id with no record.
    ASSERT_EQ(config_->GetPortClassName(4242, &className), S_OK);
    EXPECT_EQ(com::bstrView(className), "Tessovar.OrvelSerialPort.1");
    SysFreeString(className);
}

// The port is written straight into the store after the load; the awaited status event shows that
// the configuration noticed the change and started the port without being told.
TEST_F(PortConfigTest, APortAddedToTheStoreByAnotherWriterIsStartedWithoutARestart)
{
    startPhone();
    const std::string name = phone_->portName();
    setPorts({});
    auto sink = advise();
    load();
    SHORT n = -1;
    ASSERT_EQ(config_->get_Count(&n), S_OK);
    ASSERT_EQ(n, 0);

    ASSERT_EQ(PortConfigRegistry::AddPort(name), S_OK);
    ASSERT_TRUE(sink->waitFor(1, serverEventUpdatePortStatus));
    const SHORT id = idOf(name);
    EXPECT_EQ(status(id), portConfigRunning);
    EXPECT_EQ(count(accPhone), 1);
}

} // namespace
} // namespace vemo::server::test
