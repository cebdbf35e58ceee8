// Registers the client program at the phone server (IOrvelServer::
// ClientRegister with its name, machine and process id), so that the server
// lists it among its clients, and unregisters it again; one registration
// per machine, counted. Each CVEMOServer owns one.
//
// Threads: no lock of its own; used only by bodies running on the COM
// worker thread.
#pragma once

#include <map>
#include <string>

#include "com/hresult.h"

class CClientRegisterHelper {
public:
    // The buffer the local computer name is read into (at most 15
    // characters), and what it holds when there is none.
    static constexpr std::size_t kMachineNameSize = 21;
    static constexpr const char* kUnknownMachineName = "Unknown Machine Name";
    static constexpr const char* kUnknownClientName = "Unknown Client Name";

    // `clientName` null or empty: "Unknown Client Name".
    explicit CClientRegisterHelper(const char* clientName);
    ~CClientRegisterHelper();
    CClientRegisterHelper(const CClientRegisterHelper&) = delete;
    CClientRegisterHelper& operator=(const CClientRegisterHelper&) = delete;

    // `machine` null: the local machine. S_OK, or CO_E_SERVER_STOPPING from
    // a server that is ending; a failed attempt adds no entry, so the next
    // Register tries again.
    HRESULT Register(const char* machine);
    // E_FAIL for a machine never registered; the server hears of it when
    // the count drops to 0.
    HRESULT UnRegister(const char* machine);
    // Unregisters whatever the count; S_OK for a machine never registered.
    HRESULT ForceUnRegister(const char* machine);
    HRESULT UnRegisterAll();
    // Registers (`doRegister`) or unregisters `*clientId` at the server of
    // `machine`. A local server that does not run is not started: the id
    // becomes -1 and the result S_OK.
    HRESULT RegisterToggle(const char* machine, bool doRegister, short* clientId);

    const std::string& clientName() const { return m_clientName; }
    const char* machineName() const { return m_machineName; }
    // The registration of `machine` (null: local): its count and id; false
    // when there is none.
    bool registration(const char* machine, int* useCount, short* clientId) const;

private:
    struct Registration {
        int useCount;
        short clientId;
    };
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    std::string key(const char* machine) const;

    std::map<std::string, Registration, NoCase> m_registrations;
    std::string m_clientName;
    char m_machineName[kMachineNameSize];
};
