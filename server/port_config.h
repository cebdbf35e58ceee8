// COrvelPortConfig (ServerListPortConfigs): the configured ports of the
// server. For each port it creates the port component, opens the device,
// creates the phone component and binds it to the port; it stops them
// again and adds, removes, enables and disables ports. The list is loaded
// from the settings store at the server's start (LoadConfiguration); a
// watch thread follows the port map (a device plugged in later starts its
// waiting port after `startDelay`) and the server's settings (a port that
// another process adds to the Ports key is loaded and started).
//
// Calls arrive on any thread. The table lock guards the records only;
// component calls run without it. The waiting queue and the device map
// have locks of their own.
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "component/CComponentBase.h"
#include "interfaces/orvel_gostel.h"
#include "interfaces/orvel_server.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "platform/registry/registry.h"
#include "platform/thread.h"

namespace vemo::platform {
struct InventoryPort;
}

namespace vemo::server {

class COrvelServer;

struct PortConfigOptions {
    // How long after its device appears a waiting port is started, and how
    // often a port whose listed device could not be opened is tried again
    // (read on the time scale).
    platform::Milliseconds startDelay{1000};
    // How long Stop waits for the watch thread.
    platform::Milliseconds watcherBound{30000};
};

// The text form of a state ("portConfigUNKNOWN" for any other value).
const char* portConfigStatusText(LONG status);

// The port names the port map knows ("COM1" .. "COM100"); nothing else can
// name a port here. Letter case is folded.
std::optional<std::string> normalisePortName(std::string_view name);

// The ports a first start configures (no Ports key yet): of COM1 and COM2,
// those the inventory shows as plain serial lines (class "Ports", not on a
// USB device). Numbers go to devices in the order they arrive, so on a
// fresh station COM1 or COM2 may be a phone's USB interface, which the
// update programs must be free to open; no such port is ever taken here.
std::vector<std::string> defaultPortNames(const std::vector<platform::InventoryPort>& inventory);

// The port map: port name -> device, as the port map's key lists it.
class SerialDeviceMap {
public:
    void Read();
    bool Contains(const std::string& portName) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> ports_;
};

// IOrvelPortConfig2 adds no members: asking for it tells the caller that
// the nine port options (flow control, detection, trace, shutdown, the
// stream-close log) are served.
class COrvelPortConfig : public component::CComponentBase, public IOrvelPortConfig2 {
public:
    using InterfaceMap = com::InterfaceMap<com::EntryVia<IOrvelPortConfig, IOrvelPortConfig2>,
        com::Entry<IOrvelPortConfig2>, com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>>;
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    static constexpr LONG kLoadedRate = 38400;

    // `server` owns the configuration and outlives it.
    COrvelPortConfig(COrvelServer& server, PortConfigOptions options = {});
    HRESULT FinalConstruct();
    void FinalRelease();

    // Loads the Ports key; when it does not exist, creates it with the
    // default ports (defaultPortNames of the machine's inventory, none when
    // the inventory cannot be listed).
    HRESULT LoadConfiguration();
    HRESULT AddConfiguredPort(const std::string& name, const std::string& label, LONG rate, SHORT* portId);

    // IOrvelComponent
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT GetThreadSnapshot(IUnknown** pUnkSnapshot) override;

    // IOrvelPortConfig
    HRESULT Add(BSTR bstrPortName, BSTR bstrLabel, LONG PortRate, SHORT* PortId) override;
    HRESULT GetPortIds(IEnumOrvelHandles** ppHandles, SHORT* pNumReturned) override;
    HRESULT GetPortNames(enPortStateType StateType, IEnumOrvelNames** ppPortNames) override;
    HRESULT GetPortClassName(SHORT PortId, BSTR* pClassName) override;
    HRESULT GetPortLabel(SHORT PortId, BSTR* pLabel) override;
    HRESULT GetPortName(SHORT PortId, BSTR* pName) override;
    HRESULT GetPortRate(SHORT PortId, LONG* pPortRate) override;
    HRESULT GetPortIdByPortName(BSTR bstrName, SHORT* pID) override;
    HRESULT Remove(SHORT PortId) override;
    HRESULT Enable(SHORT PortId) override;
    HRESULT Disable(SHORT PortId) override;
    HRESULT SetPortRate(SHORT PortId, LONG PortRate) override;
    HRESULT SetPortLabel(SHORT PortId, BSTR Label) override;
    HRESULT StartPort(SHORT PortId) override;
    HRESULT StopPort(SHORT PortId) override;
    HRESULT get_Count(SHORT* pVal) override;
    HRESULT get_status(SHORT PortId, enPortConfigStatus* pVal) override;
    HRESULT get_CTSRTSFlowControl(SHORT PortId, LONG* pEnable) override;
    HRESULT put_CTSRTSFlowControl(SHORT PortId, LONG newVal) override;
    HRESULT get_MobileDetection(SHORT PortId, mobileDetect* pMode) override;
    HRESULT put_MobileDetection(SHORT PortId, mobileDetect newVal) override;
    HRESULT get_TraceCategory(SHORT PortId, LONG* pTrace) override;
    HRESULT put_TraceCategory(SHORT PortId, LONG newVal) override;
    HRESULT get_PortShutdownOption(SHORT PortId, portShutdown* pOption) override;
    HRESULT put_PortShutdownOption(SHORT PortId, portShutdown newVal) override;
    HRESULT SendStreamCloseLog(SHORT PortId) override;

    // Tests: whether the watch thread runs, and the waiting queue.
    bool watcherRunning() const;
    std::deque<SHORT> waiting() const;
    // Whether the port map, as last read, lists the port.
    bool deviceListed(const std::string& name) const;

protected:
    std::string componentName() override { return "ListPortConfigs"; }

private:
    struct Record {
        SHORT portId = 0;
        SHORT portObject = 0;
        SHORT phoneObject = 0;
        LONG rate = 0;
        enPortConfigStatus state = portConfigStopped;
        std::optional<std::string> label;
        std::string name;
    };

    Record* find(SHORT portId);
    std::optional<Record> copyOf(SHORT portId);
    // Lists `record` under the factory's next port id, also written to
    // `portId`: E_FAIL without a factory, or when the id is below 1.
    HRESULT listNewRecord(Record record, SHORT* portId);
    // `*out` = `field(record)` of the port's record: E_POINTER for no `out`,
    // E_FAIL for an unknown port.
    template <class Out, class Field> HRESULT readRecord(SHORT portId, Out* out, Field field);
    void setState(SHORT portId, enPortConfigStatus state);
    // Puts the port's phone, if it has one, in data services mode: the
    // first step of taking a running port away (Remove, Disable).
    void phoneToDataServices(SHORT portId);
    void event(enServerEvent event, SHORT portId);
    // Runs `call` on the running port's IOrvelPort2 (the forwarding rule).
    template <class Call> HRESULT forward(SHORT portId, Call&& call);
    // A read of the running port's option into `out` (E_POINTER for none).
    template <class Out> HRESULT forwardRead(SHORT portId, Out* out, HRESULT (IOrvelPort2::*read)(Out*));

    void queueWaiting(SHORT portId);
    void unqueue(SHORT portId);
    bool StartWaitingPorts();
    void WaitForLostDevices();
    // Loads the ports that the Ports key lists and the table does not, and
    // starts them (or lets them wait for their device).
    void LoadNewPorts();
    void startLoaded(const std::set<SHORT>& ids);
    void startWatcher();
    void closeWatchedKeys();
    DWORD watch();

    COrvelServer& server_;
    const PortConfigOptions options_;

    mutable platform::CriticalSection tableLock_;
    std::map<SHORT, Record> records_;

    // Starts and stops of ports run one at a time.
    std::recursive_mutex portOperations_;

    mutable std::mutex queueMutex_;
    std::deque<SHORT> waiting_;
    // A waiting port whose device is listed failed to start (the device was
    // busy, for example still held by the server instance before this one):
    // no change of the port map may come for it, so the watcher tries again
    // after `startDelay`.
    std::atomic<bool> retryListed_{false};

    SerialDeviceMap deviceMap_;

    platform::Event stop_{platform::Event::Reset::Auto};
    // The watcher's keys, armed before its thread starts so that no change
    // made after Start is missed.
    HKEY deviceKey_ = nullptr;
    HKEY settingsKey_ = nullptr;
    platform::Event deviceChanged_{platform::Event::Reset::Auto};
    platform::Event settingsChanged_{platform::Event::Reset::Auto};
    platform::Event recheck_{platform::Event::Reset::Auto};
    std::unique_ptr<platform::Thread> watcher_;
    std::atomic<bool> watcherRunning_{false};
};

} // namespace vemo::server
