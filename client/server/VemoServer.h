// The client library's connection to the phone server for one phone port.
// It attaches to the server (starting it when needed), registers the
// client, creates the configuration agent to see which ports run and where
// phones are, binds the phone of one COM port, sends requests and phone
// operations to it and relays its packets to listeners. In server mode
// every context of the context table owns one, and its command object
// sends every request through it (VemoServerLink); the table keeps one more
// that only lists ports.
//
// Every public operation takes the connection lock, stores its arguments
// in the object, runs its body on the library's COM worker thread
// (ComThreadManager) and reports a failure the body recorded by throwing
// VemoServer::Exception with the body's text. Bodies never throw.
//
// Threads: the public operations from any thread (the connection lock
// serialises them; it is re-entrant for its owner). Listeners are called on
// the sink's dispatcher thread. All COM objects are used on the worker only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/VemoServerLink.h"
#include "client/server/ComThreadManager.h"
#include "com/com_error.h"
#include "com/com_ptr.h"
#include "interfaces/orvel_gostel.h"
#include "interfaces/orvel_server.h"
#include "protocol/nv.h"

class CVEMOPhone;
class CVEMOPort;
class CVEMOServer;
class VemoEvents;

class VemoServer : public FunctionDispatcherHelper<VemoServer>, public VemoServerLink {
public:
    using VemoServerLink::Exception;

    // One phone the server lists as active.
    struct ActivePhoneInfo {
        std::string portName; // "COMn"
        std::string phoneType; // the phone's model text
        std::string versionDir; // its software version
        std::string yjmVersion;
    };

    // The size of an NV request and reply, its data, and the NV status of a
    // transport failure.
    static constexpr unsigned short kNvPacketSize = vemo::protocol::nv::kPacketSize;
    static constexpr unsigned short kNvDataSize = vemo::protocol::nv::kDataSize;
    static constexpr unsigned short kNvTransportFailure = 4;
    // The port number of connect that means "the port of the current name".
    static constexpr int kCurrentPort = 0xFFFF;

    explicit VemoServer(const char* clientName);
    ~VemoServer() override;

    // Connection (the phone is bound once it is listed as active).
    bool connect(int comPort, unsigned long timeoutMs) override;
    bool connectWithTimeoutAndComPort(const std::string& portName, unsigned long timeoutMs);
    void connectWithComPort(const std::string& portName);
    bool connectWithTimeout(unsigned long timeoutMs);
    // The names of the running ports; the active phones. Neither needs a
    // phone; the first use attaches to the server.
    std::vector<std::string> getActiveComPorts();
    std::vector<ActivePhoneInfo> waitForActivePhone();

    // Phone operations (each needs a bound phone).
    void sendSync(unsigned short requestSize, const unsigned char* request, unsigned short* responseSize,
        unsigned char* response, unsigned long timeoutMs) override;
    void offline();
    // Resets the phone and waits (time-outs from the start of the call, 0:
    // do not wait) for it to leave the active list and to come back.
    void reset(unsigned long goTimeoutMs, unsigned long returnTimeoutMs);
    void reset(unsigned long timeoutMs);
    void lock();
    void unlock();
    void detectBadPhoneMode();
    void sendSpc(const char* spc);
    // `buffer`: 56 bytes.
    void getDiagVerno(unsigned char* buffer);
    void sendTmob(unsigned short length, const unsigned char* data, unsigned short* responseSize,
        unsigned char* response);
    // `data`: 128 bytes. A transport failure, or a reply that is no NV
    // reply of the item's command and size, gives status 4 and throws.
    void readNv(unsigned short item, unsigned char* data, unsigned short* status);
    void writeNv(unsigned short item, const unsigned char* data, unsigned short* status);

    // Every packet of the bound phone to `listener` (through `filter` when
    // given); adding a listener again replaces its registration. The first
    // listener connects the sink to the phone.
    void addEventListener(CSarnEvents_Listener* listener, CSarnEvents_Filter* filter) override;
    void removeEventListener(CSarnEvents_Listener* listener) override;

    // Why no phone is bound, in words, for a connect that found none: the
    // port is not one of the server's, no phone is on it, or the server
    // cannot be reached.
    std::string describeMissingPhone() override;
    // Why the port's device is gone, when the server's port waits for it
    // (describeGoneDevice, gone_device.h); empty otherwise or unconnected.
    std::string describeGoneDevice() override;
    // Whether the server this connection attached to has ended since (the
    // remote call layer's watch on its connection; any thread).
    bool serverEnded() const override { return m_serverEnded.load(); }

    bool isConnected() const { return m_connected; }
    bool isInitialized() const { return m_initialized; }
    bool isLocked() const { return m_locked; }
    bool isOffline() const { return m_offline; }
    std::string portName() const;
    const std::string& clientName() const { return m_clientName; }

    // Reads an NV reply of `command` (38 read, 39 write): its 128 data bytes
    // into `data` (when not null; zeroed first) and its status. False, with
    // status 4, for a reply shorter than 133 bytes or of another command.
    static bool parseNvReply(const unsigned char* reply, unsigned short size, unsigned char command,
        unsigned char* data, unsigned short* status);

    // The text of a COM error as the bodies report it.
    static std::string dumpComError(const _com_error& error);
    static std::string dumpComError(HRESULT hr);

    // For the server-backed objects built on this connection, on the worker
    // only: the server (a reference of the caller's, null before the first
    // connect), the bound port's id and phone (null when none).
    IOrvelServer* serverOnWorker();
    short portIdOnWorker() const;
    IOrvelPhone* phoneOnWorker();
    ComThreadManager* worker() const { return m_worker; }

private:
    friend class VemoEvents;

    // Hooks of the sink's dispatcher (its thread).
    bool startEventDelivery();
    bool stopEventDelivery();

    // Ends event delivery, when a body asked for it, once the public
    // operation has let go of the connection lock (declared before the lock).
    struct StopEventsAfter {
        VemoServer& self;
        ~StopEventsAfter() { self.stopEventsIfAsked(); }
    };

    void requireConnected(const char* operation) const;
    // The frame of a phone operation without arguments.
    void runPhoneOperation(const char* operation, void (VemoServer::*body)());
    void run(void (VemoServer::*body)());
    void throwOnError();
    void recordError(const std::string& text);
    void recordComError(const char* prefix, const _com_error& error);
    // Ends event delivery after a failed connect or port change, once the
    // public operation has let go of the connection lock.
    void stopEventsIfAsked();
    void initializeWhenNeeded();
    bool connectLoop(bool setName, const std::string& portName, unsigned long timeoutMs, void (VemoServer::*search)());
    bool portListed();

    // Bodies (the worker).
    void initialize();
    void uninitialize();
    void changeComPortImpl();
    void sendSyncImpl();
    void offlineImpl();
    void resetImpl();
    void lockImpl();
    void unlockImpl();
    void detectBadPhoneModeImpl();
    void sendSpcImpl();
    void getDiagVernoImpl();
    void sendTmobImpl();
    // The port's phone as the connection its events come through; throws
    // _com_error when the phone offers none.
    vemo::com::ComPtr<IOrvelConnection> phoneConnection();
    void connectToVemoEvents();
    void disconnectFromVemoEvents();
    void connectWithComPortImpl();
    void connectWithTimeoutAndComPortImpl();
    void connectWithTimeoutAndComPortImpl2();
    void getActiveComPortsImpl();
    void waitForActivePhoneImpl();
    void describeMissingPhoneImpl();
    void describeGoneDeviceImpl();

    ComThreadManager* m_worker;
    // Arguments of the pending operation.
    unsigned short m_requestSize = 0;
    unsigned long m_timeout = 0;
    unsigned short* m_responseSize = nullptr;
    const unsigned char* m_request = nullptr;
    unsigned char* m_response = nullptr;
    const char* m_spc = nullptr;
    unsigned char* m_versionBuffer = nullptr;

    std::string m_errorText;
    std::string m_missingPhone;
    std::string m_goneDevice;
    std::string m_clientName;
    std::string m_portName;
    bool m_error = false;
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_offline{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_initialized{false};
    bool m_phoneFound = false;
    std::atomic<bool> m_stopEventsPending{false};
    // The watch on the end of the server's connection (worker only) and
    // what it found (set on the remote call layer's pool thread).
    std::uint64_t m_serverWatch = 0;
    std::atomic<bool> m_serverEnded{false};

    mutable std::recursive_mutex m_lock;
    std::unique_ptr<VemoEvents> m_events;
    long m_eventsCookie = 0;
    std::unique_ptr<CVEMOServer> m_server;
    std::unique_ptr<CVEMOPort> m_port;
    std::unique_ptr<CVEMOPhone> m_phone;
    vemo::com::ComPtr<IOrvelConfigAgent> m_agent;
    short m_agentId = 0;
    std::vector<std::string> m_activePorts;
    std::vector<ActivePhoneInfo> m_activePhones;
};
