// The port object (Cresh's one class): the server's owner of one serial
// or USB diagnostic port. It opens the device through the port map by its
// "COMn" name, frames and queues the packets its clients send, writes them
// on its transmit thread (or, when the line is free, on the thread of a
// synchronous sender), recognises replies on its receive thread and
// hands everything it learns to its connected clients through one event
// forwarder each. Every interface member may be called on any thread;
// PortClose must not be called from one of the port's own threads.
//
// Locks, in the order they may nest: the object lock (names, flags, rates,
// modes, settings) -> the queue lock / the request slot lock / the client
// table lock / the receive control lock. No thread waits for another while
// it holds the object lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/connection_point.h"
#include "com/registration.h"
#include "component/CComponentBase.h"
#include "component/CEventForwarder.h"
#include "component/CTraceLog.h"
#include "component/first_detection.h"
#include "platform/event.h"
#include "platform/serial/serial_device.h"
#include "platform/thread_checker.h"
#include "platform/descriptor_wait.h"
#include "port/CDiagPacket.h"
#include "port/port_settings.h"
#include "secrets/secret_bytes.h"

namespace vemo::port {

namespace test {
class ReceivePathProbe;
}

inline constexpr CLSID CLSID_OrvelSerialPort = com::makeGuid("73E704B0-EED3-11D3-A096-00805F9B0C38");

// Bytes and packets the port moved, dumped at close.
struct CPortStats {
    std::atomic<std::uint32_t> bytesSent{0};
    std::atomic<std::uint32_t> bytesReceived{0};
    std::atomic<std::uint32_t> pollingPackets{0};
    std::atomic<std::uint32_t> textPackets{0};
    std::atomic<std::uint32_t> diagPackets{0};
    std::atomic<std::uint32_t> downloadPackets{0};
    std::mutex firstLock;
    std::vector<std::uint8_t> firstDiagCommands; // at most 256
};

class COrvelSerialPort : public component::CComponentBase,
                         public com::ConnectionPointContainer,
                         public IOrvelConnection,
                         public IOrvelPort2,
                         public component::IOrvelFirstDetection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IConnectionPointContainer>,
        com::Entry<IOrvelConnection>, com::Entry<IThreadDebug>, com::EntryVia<IOrvelPort, IOrvelPort2>,
        com::Entry<IOrvelPort2>, com::Entry<component::IOrvelFirstDetection>>;
    static constexpr com::ClassInfo classInfo{&CLSID_OrvelSerialPort, "Tessovar.OrvelSerialPort.1",
        "Tessovar.OrvelSerialPort", "OrvelSerialPort Class", "Free"};
    static constexpr com::Aggregation aggregation = com::Aggregation::NotAllowed;

    COrvelSerialPort();
    ~COrvelSerialPort();
    HRESULT FinalConstruct();
    void FinalRelease();

    // IOrvelComponent (the rest as the contract's base answers)
    HRESULT get_Name(BSTR* pVal) override;

    // IOrvelConnection
    HRESULT Connect(IUnknown* pClient, LONG* pCookie) override;
    HRESULT Disconnect(IUnknown* pClient, LONG Cookie) override;
    HRESULT Send(LONG PacketSize, BYTE* Data, enEventCat Cat, LONG EventType, SHORT RequesterInstanceId,
        ULONG RequesterCallbackCode) override;
    HRESULT SendSync(LONG requestSize, BYTE* Request, enEventCat Cat, LONG EventType, ULONG Timeout,
        SHORT* responseSize, BYTE* Response) override;
    HRESULT TestConnection(LONG TestNumber) override;

    // IOrvelPort
    HRESULT PortClose() override;
    HRESULT PortOpen(BSTR bstrPortName) override;
    HRESULT PortReset() override;
    HRESULT SetPortMode(enPhoneMode mode) override;
    HRESULT get_bPortActive(LONG* pVal) override;
    HRESULT get_bPortOpen(LONG* pVal) override;
    HRESULT get_PortName(BSTR* pbstrPortName) override;
    HRESULT get_PortRate(LONG* pVal) override;
    HRESULT put_PortRate(LONG newVal) override;
    HRESULT get_WriteQueueCount(SHORT* pVal) override;
    HRESULT get_IsUSBPort(LONG* pIsUSB) override;

    // IOrvelPort2
    HRESULT get_CTSRTSFlowControl(LONG* pEnable) override;
    HRESULT put_CTSRTSFlowControl(LONG newVal) override;
    HRESULT get_MobileDetection(mobileDetect* pMode) override;
    HRESULT put_MobileDetection(mobileDetect newVal) override;
    HRESULT get_TraceCategory(LONG* pTrace) override;
    HRESULT put_TraceCategory(LONG newVal) override;
    HRESULT get_PortShutdownOption(portShutdown* pOption) override;
    HRESULT put_PortShutdownOption(portShutdown newVal) override;
    HRESULT SendStreamCloseLog() override;
    HRESULT Annotate(BSTR text) override;
    HRESULT get_ModeStateChange(enModeStateChange* pMode) override;
    HRESULT put_ModeStateChange(enModeStateChange newVal) override;

    // IOrvelFirstDetection: the wait for the first detection since the
    // open, the device's return or the first client's arrival, and for its
    // report to reach the clients.
    HRESULT WaitForFirstDetection(ULONG milliseconds) override;

    // Hands one copy of the packet to every connected client; E_FAIL when
    // there is none.
    virtual HRESULT BroadcastPacket(component::EventPacket packet);

    // For tests and the statistics: the counters traced at close.
    std::uint32_t droppedWithoutMatch() const { return droppedNoMatch_.load(); }
    std::uint32_t overrunErrors() const { return overruns_.load(); }
    std::uint32_t successfulRetries() const { return successfulRetries_.load(); }
    std::uint32_t bytesReceived() const { return stats_.bytesReceived.load(); }

protected:
    std::string componentName() override;

private:
    // The receive path's fuzz target drives reassembly and matching without a device.
    friend class test::ReceivePathProbe;

    // --- open and close (COrvelSerialPort.cpp)
    void openTrace();
    bool configureLine();
    void startPortThreads();
    void stopTransmitThread();
    void stopReceiveThread();
    void stopUsbMonitor();
    // Whether the port is a USB interface (port discovery); tests stand a
    // pseudo-terminal in for one.
    virtual bool isUsbPort(const std::string& name);

    // --- USB monitor (port_usb.cpp)
    void usbMonitorThread();
    void takeDown();
    bool bringUp();
    bool portListed();
    void stopPollingThread();
    void resetState();
    void dumpStatistics();

    // --- sending (port_transmit.cpp)
    HRESULT enqueue(const PacketPtr& packet, bool front, bool wait, std::uint32_t waitTime, SHORT* responseSize,
        BYTE* response);
    // The steps of enqueue: the tries and per-try time-outs a packet's
    // command sets; its road (refused by a closing port, written by its
    // sender and waited for there, its first try started there, or queued),
    // taken under the queue lock; and the sender's wait for its end.
    enum class Road { Refused, WriteHere, StartHere, Queued };
    static void setTries(CDiagPacket& packet);
    Road placePacket(const PacketPtr& packet, bool front, bool wait);
    HRESULT writeAndWait(const PacketPtr& packet, std::uint32_t waitTime, SHORT* responseSize, BYTE* response);
    HRESULT waitQueued(const PacketPtr& packet, std::uint32_t waitTime, SHORT* responseSize, BYTE* response);
    void transmitThread();
    PacketPtr takeNextPacket();
    // How a packet's tries ended: completed (either way), cut by the close,
    // or out of the sender's time (a packet its sender writes itself).
    enum class PacketEnd { Done, Exiting, TimedOut };
    PacketEnd runPacket(const PacketPtr& packet, std::optional<std::chrono::steady_clock::time_point> deadline);
    // The steps of runPacket: the refusal check and begin of a packet not
    // begun by its sender (false: refused and given back), its tries (the
    // first one already written when `written`), and its completion.
    struct PacketTries {
        HRESULT hr = E_FAIL;
        int attempt = 0;
        bool exiting = false; // the close or take-down cut the tries
        bool outOfTime = false; // past the sender's deadline
    };
    bool admitPacket(const PacketPtr& packet);
    PacketTries tryPacket(const PacketPtr& packet, std::optional<std::chrono::steady_clock::time_point> deadline,
        bool written);
    PacketEnd endPacket(const PacketPtr& packet, const PacketTries& tries);
    // What a packet's first try begins with: the in-progress mark, the
    // counts, the hex dump and the send tick.
    void beginPacket(CDiagPacket& packet);
    // An asynchronous sender that found the line free: writes the first try
    // and hands the packet to the transmit thread for its reply and retries.
    void startPacketHere(const PacketPtr& packet);
    HRESULT finishWait(const PacketPtr& packet, CDiagPacket::State state, SHORT* responseSize, BYTE* response);
    // A failed write of a device that is still there is repaired when
    // `repair` is set (the serial repair waits up to seconds).
    HRESULT sendHdlcCommand(const PacketPtr& packet, bool repair = true);
    bool repairSerialPort();
    HRESULT waitForDmReply(const PacketPtr& packet, std::optional<std::chrono::steady_clock::time_point> deadline,
        std::optional<std::chrono::steady_clock::time_point> tryEnd = std::nullopt);
    HRESULT sendRawCommand(const PacketPtr& packet);
    void completeSuccess(const PacketPtr& packet);
    // A plain diagnostic request (of a client, not a probe) is refused
    // while the phone runs its boot loader or a programmer: in download or
    // streaming mode, or from its acceptance of the switch to download mode
    // (0x3A) until the port hears which mode it is in. Written, it would be
    // refused by the phone and its tries would hold the line from the
    // download. Called under the object lock.
    bool refusesDiagnostic(int kind, enEventCat cat) const;
    // The phone accepted a reset (DIAG_CONTROL_F with the reset mode) and
    // reboots: what a client sends now would be lost in the reboot, a
    // synchronous request holding the line for its whole try (20 s for a
    // roaming-list chunk), so no packet but the probes is written until a
    // detection run begun from here on has ended. That run is the one the
    // resetting client asks for (SetPortMode(modeNone)) or, failing that,
    // the port's own once the system's second for a reset (scaled) has
    // passed.
    bool acceptsReset(const CDiagPacket& packet) const;
    void holdForReset();
    // Whether the line is held for the probes (a run, or a reset's hold).
    // Called under the queue lock.
    bool probesOnly() const { return detectionRunning_.load() || resetHeldRuns_ > 0; }
    void completeFailure(const PacketPtr& packet);
    void echoConfigurationChange(const CDiagPacket& packet, SHORT instance, ULONG callback);
    // Purges the transmit side, the system's PurgeTransmit: it discards
    // what remains of a write that did not complete, never the bytes of one
    // that did (those are the line's, as once a Win32 write had completed;
    // discarding them would cut a packet the phone is still reading).
    bool purgeTransmit();
    // The same under deviceLock_, with the receive side too when `input`.
    bool purgeLocked(bool input);
    // After a write of `packet` that took `written` bytes.
    void noteWritten(const CDiagPacket& packet, std::size_t written);
    // Ends every queued packet with `result` (giveBack).
    void failQueuedPackets(HRESULT result);
    // Ends a packet the port drops unanswered (the device went, the port
    // closed or was reset): a waiting sender gets `result`; an asynchronous
    // request goes back to the clients as given up (EventType 7, its own
    // bytes, Cat and requester), so that its requester stops waiting.
    // Nothing happens to a packet that was decided before.
    void giveBack(const PacketPtr& packet, HRESULT result);
    // Waits until every client was handed what was broadcast so far (each
    // within the forwarder's stop bound), so that a Disconnect that follows
    // drops none of it.
    void flushClients();
    int rateOf(const CDiagPacket& packet);
    // The trace's dump of the line's bytes, 16 a line; secret bytes (secrets/)
    // show as "**", followed across the reads of one stream by `secrets`.
    void hexDump(char direction, const std::uint8_t* bytes, std::size_t count, secrets::SecretStream& secrets);
    void countPacket(const CDiagPacket& packet);

    // --- receiving (port_receive.cpp)
    HRESULT applyPacketSettings(const CDiagPacket& packet);
    bool changeRxLoop(bool run);
    void receiveThread();
    void receiveBytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t readLimit);
    void decodeFrame(std::vector<std::uint8_t>& frame);
    void dispatchFrame(const std::uint8_t* payload, std::size_t size);
    bool matchInFlight(const std::uint8_t* payload, std::size_t size, bool unconditional);
    void freeLineAfterReply(const PacketPtr& packet);
    void setInFlight(const PacketPtr& packet);
    PacketPtr clearInFlight();

    // --- polling and detection (port_polling.cpp, port_detection.cpp)
    void pollingThread();
    void requestDetection();
    void timerPoll();
    bool pollingStopped();
    // Clears the detection-running flag (and counts the run against a
    // reset's hold) under the queue lock, where the transmit thread reads
    // them before it waits, and wakes that thread for the packets the run
    // held back (`wake`).
    void endDetectionRun(bool wake);
    void setPollingParameters(std::uint32_t interval, std::uint32_t timeout, std::uint32_t tries);
    HRESULT detectPhone();
    // The steps of a detection run. What the port knew when it began:
    struct DetectionStart {
        enPhoneStatus status = phoneStatusNone;
        enPhoneMode mode = modeNone;
        bool usb = false;
        std::uint64_t firstClients = 0;
        std::uint64_t modesSet = 0;
        std::uint64_t phonesForgotten = 0;
    };
    DetectionStart detectionStart();
    // The run's end: the packets it held back go out.
    HRESULT finishDetection(HRESULT result);
    // How the probes ended: with what they found (or nothing), stopped by
    // the polling's stop, or on a port that closed.
    enum class ProbesEnd { Done, Stopped, Closed };
    ProbesEnd runProbes(const DetectionStart& start, std::uint8_t* report, enPhoneStatus& status, enPhoneMode& mode);
    // Whether a client set a phone mode during the run that the finding
    // differs from, or said during the run that the port no longer knows
    // the phone while the run found one (its answer may come from before
    // the phone's reset). Called under the object lock.
    bool staleFinding(const DetectionStart& start, enPhoneStatus status, enPhoneMode mode) const;
    HRESULT repeatStaleRun();
    // A finding equal to what the port knew: marks the first detection when
    // the run found a phone, or repeats the run for a first client that
    // came during it.
    void keepFinding(std::uint64_t firstClients, enPhoneStatus status, enPhoneMode mode);
    // A new finding: stored, traced and broadcast to the clients with the
    // report, under the report lock.
    HRESULT storeAndReport(const DetectionStart& start, const std::uint8_t* report, enPhoneStatus status,
        enPhoneMode mode);
    void traceFinding(enPhoneStatus status, enPhoneMode mode);
    HRESULT probe(const std::vector<std::uint8_t>& request, int kind, ULONG timeout, std::vector<std::uint8_t>& reply,
        std::size_t room, std::optional<std::uint32_t> waitTime = std::nullopt);
    bool statusProbe(std::uint8_t* report, enPhoneStatus& status, enPhoneMode& mode);
    bool subsystemProbes(std::uint8_t* report, enPhoneStatus& status, enPhoneMode& mode);
    bool downloadProbe(enPhoneStatus& status, enPhoneMode& mode);
    bool streamingHello(enPhoneStatus& status, enPhoneMode& mode);
    bool atSwitch(int kind);
    bool collectBasicInformation();
    // The first detection's end (`done`) or a new wait for one; wakes the
    // operations that wait for it.
    void markFirstDetection(bool done);
    // Sets the phone's mode and status as SetPortMode does; a phone mode a
    // client sets (`byClient`) is newer than what a detection run under way
    // finds, the phone's own announcement is not.
    HRESULT changeMode(enPhoneMode mode, bool byClient);
    HRESULT sendSynchronous(LONG requestSize, BYTE* request, enEventCat cat, LONG eventType, ULONG timeout,
        std::optional<std::uint32_t> waitTime, SHORT* responseSize, BYTE* response);

    // Object state, under the object lock.
    std::string portName_;
    std::atomic<bool> open_{false};
    bool usb_ = false;
    enPhoneStatus status_ = phoneStatusNone;
    enPhoneMode mode_ = modeNone;
    bool leftDiagnostic_ = false; // the phone accepted the switch to download mode
    std::uint64_t modesSet_ = 0; // phone modes a client set (SetPortMode), so far
    std::uint64_t phonesForgotten_ = 0; // clients' SetPortMode(modeNone), so far
    enPhoneStatus mspStatus_ = phoneStatusNone;
    enPhoneMode mspMode_ = modeNone;
    std::uint32_t nominalRate_ = 38400;
    LONG appliedBaud_ = -1;
    int appliedKind_ = 0;
    bool active_ = false;
    std::uint32_t lastHeard_ = 0;
    std::atomic<bool> pollingEnabled_{true};
    std::atomic<bool> detectionRunning_{false};
    std::atomic<enModeStateChange> modeState_{modeStateChangeNormal};
    // The polling parameters; set by the polling thread, read by the others.
    std::atomic<std::uint32_t> pollInterval_{600};
    std::atomic<std::uint32_t> pollTimeout_{400};
    std::atomic<std::uint32_t> pollTries_{3};
    int detectionMethod_ = 0; // polling thread
    VEMO_THREAD_CHECKER(pollingRun_); // the polling thread now running
    PortServerSettings settings_;
    std::atomic<LONG> traceLevel_{0};
    std::atomic<std::uint32_t> successfulRetries_{0};
    std::atomic<std::uint32_t> overruns_{0};
    std::atomic<std::uint32_t> droppedNoMatch_{0};
    CPortStats stats_;

    platform::SerialDevice device_;
    std::mutex deviceLock_; // the device's settings and its repair
    // A write ended with part of its packet taken by the device (it ran out
    // of time or failed after some bytes): the next purge of the transmit
    // side discards that remnant. Guarded by deviceLock_.
    bool transmitRemnant_ = false;
    component::CTraceLog trace_;
    com::ConnectionPoint<IOrvelConnectionEvents> connectionEvents_{*this};

    // Transmit queue.
    std::mutex queueLock_;
    std::condition_variable queueWake_;
    std::deque<PacketPtr> queue_;
    bool transmitExit_ = false;
    // The device has one writer at a time: the transmit thread while it
    // works on a packet, or a synchronous sender that found the queue empty
    // and the transmit thread idle and writes its packet itself.
    bool transmitting_ = false;
    bool senderWriting_ = false;
    VEMO_THREAD_CHECKER(writer_); // bound by the one that takes the device
    // A packet whose asynchronous sender wrote its first try, waiting for
    // the transmit thread (ahead of the queue; the line is not free).
    PacketPtr startedHere_;
    PacketPtr current_; // the packet the transmit thread works on
    // While the transmit thread watches a started packet: when that packet's
    // first try runs out (the thread wakes then).
    std::optional<std::chrono::steady_clock::time_point> watchDue_;
    // Detection runs still to end before clients' packets go again after
    // the phone accepted a reset (holdForReset).
    int resetHeldRuns_ = 0;
    std::atomic<bool> commandInProgress_{false};
    std::thread transmitThread_;

    // Request slot.
    std::mutex slotLock_;
    std::condition_variable replyArrived_;
    PacketPtr inFlight_;
    bool slotClosing_ = false;

    // Receive loop and its control channel.
    std::mutex controlLock_;
    std::condition_variable controlDone_;
    std::uint64_t controlRequested_ = 0;
    std::uint64_t controlDoneCount_ = 0;
    bool wantRunning_ = false;
    bool receiveExit_ = false;
    platform::WakeEvent receiveWakeup_;
    std::thread receiveThread_;
    std::vector<std::uint8_t> fragments_; // bytes not yet framed (receive thread)
    std::deque<std::size_t> fragmentSizes_; // the reads they came in
    std::uint32_t receivedFrames_ = 0;
    VEMO_THREAD_CHECKER(receiver_); // the receive thread now running

    // Polling thread.
    std::mutex pollingLock_;
    std::condition_variable pollingWake_;
    bool pollingExit_ = false;
    bool pollingRequest_ = false;
    bool pollingRearm_ = false;
    // When the port runs a detection itself after a reset nobody followed
    // with a request for one.
    std::optional<std::chrono::steady_clock::time_point> resetRunDue_;
    std::thread pollingThread_;

    // Whether the phone's first detection has ended (see
    // WaitForFirstDetection). A leaf lock.
    std::mutex firstDetectionLock_;
    std::condition_variable firstDetectionEnded_;
    bool firstDetectionDone_ = true; // a closed port has nothing to detect

    // USB monitor.
    platform::Event usbExitEvent_{platform::Event::Reset::Manual};
    platform::Event deviceGone_{platform::Event::Reset::Auto};
    std::atomic<bool> takenDown_{false};
    std::thread usbThread_;

    // Connected clients.
    std::mutex clientsLock_;
    std::map<LONG, std::shared_ptr<component::CEventForwarder>> clients_;
    // A first client's arrival against a detection run's report: the client
    // either is in the table before the run reports (and the run, whose
    // basic information went to nobody, is repeated at once) or comes after
    // the report and gets the next run's. Taken before the object lock and
    // the client table, never inside them.
    std::mutex reportLock_;
    std::uint64_t firstClients_ = 0; // first clients connected so far
};

} // namespace vemo::port
