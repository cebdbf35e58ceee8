// The phone library's table of contexts. A context stands for one phone port
// that a program opened through the flat C interface; its handle is what
// every C function takes first. Each context owns, created on first demand,
// its command object and (server mode) its server connection and
// server-backed operation objects. The class also lists the machine's COM
// ports, scans them for phones, keeps the port aliases and hands out the
// library version text. Static only; the table is process-wide and torn
// down at process exit.
//
// Handles are never reused within a process: a handle of a closed context
// matches nothing, so a stale handle fails cleanly instead of reaching
// another port.
//
// Threads: every operation is safe to call from any thread (one lock guards
// the table; it is never held while a port is opened, probed or closed).
// The C interface serialises the calls on one handle through the command
// object's request lock (a close waits for a running request). A command object taken with
// LeaseDiag_FTM stays alive until the lease ends, even when its context is
// destroyed meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/core/sarn_types.h"

class Diag_FTM;
class EFS;
class SoftwareDownload;
class VemoServer;

class Sarn_ResourceManager {
public:
    // CreateContext's port for "the first port on which a phone answers".
    static constexpr std::uint16_t kFirstPhonePort = 0xFFFF;

    struct ComPortAlias_struct {
        std::uint16_t logicalPort;
        std::uint16_t comPort;
    };
    // Port numbers are kept whole (16-bit): cutting them to 8 bits would
    // turn COM300 into COM44.
    struct ComPortSettings_struct {
        std::uint16_t portNumber;
    };

    Sarn_ResourceManager() = delete;

    // The library mode: false (the default) opens COM ports directly, true
    // reaches phones through the phone server. Read when a context's objects
    // are made.
    static void SetIsUsingVemo(bool bIsUsingVemo);
    static bool GetIsUsingVemo();
    // The profile's version text of the mode, with its zero: at most
    // SARN_LIBRARY_VERSION_SIZE bytes.
    static void GetLibraryVersion(char* sVersion);

    // Adds a reference to the context of that port, or makes one. Null when
    // the table is full or, for kFirstPhonePort, no phone answers.
    static SarnContextHandle CreateContext(std::uint16_t wComPort);
    // As CreateContext; *pbCreated tells whether this call made the context.
    static SarnContextHandle CreateContext(std::uint16_t wComPort, bool* pbCreated);
    static SarnContextHandle CreateContext_LogicalPort(std::uint16_t wLogicalPort);
    // Removes one reference (all with bForce); the context and its objects
    // end with the last. An unknown handle changes nothing.
    static void DestroyContext(SarnContextHandle hContext, bool bForce);
    // Ends every context, whatever its count. Also runs at process exit.
    static void DestroyAll();

    static bool GetComPortNumber(SarnContextHandle hContext, unsigned short* pwComPort);
    // The context's command object, made on first demand; null for an
    // unknown handle or when it cannot be made. The pointer is valid while
    // the context lives; LeaseDiag_FTM keeps the object alive on its own.
    static Diag_FTM* GetDiag_FTM(SarnContextHandle hContext);
    static std::shared_ptr<Diag_FTM> LeaseDiag_FTM(SarnContextHandle hContext);
    // The command object if it was made already; never makes one.
    static std::shared_ptr<Diag_FTM> FindDiag_FTM(SarnContextHandle hContext);
    // Server mode only (null in direct mode): the context's connection, made
    // on first demand and connected to its port (200 ms for the phone); null
    // when no connection could be made.
    static VemoServer* GetVemoServer(SarnContextHandle hContext);
    static SoftwareDownload* GetSoftwareDownload(SarnContextHandle hContext);
    // The same, kept alive for the caller even when the context ends.
    static std::shared_ptr<SoftwareDownload> LeaseSoftwareDownload(SarnContextHandle hContext);
    // The context's EFS client ("SARN-EFS"), made and connected to its port
    // on first demand, also when that connection failed (its operations
    // then say why); null in direct mode or for an unknown handle.
    // LeaseEFS keeps it alive for a call even when the context ends.
    static EFS* GetEFS(SarnContextHandle hContext);
    static std::shared_ptr<EFS> LeaseEFS(SarnContextHandle hContext);
    // The EFS client if it was made already; never makes one.
    static std::shared_ptr<EFS> FindEFS(SarnContextHandle hContext);

    // *pwCount: room on entry, ports written on return.
    static bool GetAllPortList(unsigned short* pwCount, unsigned short* pwPorts);
    // In direct mode this ends every context first, then probes each port
    // not in the skip list.
    static bool GetAvailablePhonesPortList(unsigned short* pwCount, unsigned short* pwPorts, unsigned short wSkipCount,
        const unsigned short* pwSkipPorts);

    static bool AddPortAliasEntry(std::uint16_t wLogicalPort, std::uint16_t wComPort);
    static bool GetPortAliasEntry(std::uint16_t wLogicalPort, std::uint16_t& wComPort);
    static bool ClearPortAliasList();

    // What the table holds, for diagnostics and tests.
    static unsigned GetContextCount();
    // 0 for an unknown handle.
    static int GetReferenceCount(SarnContextHandle hContext);
    // "Sarn_ResourceManager::CreateContext() - #n"; empty for an unknown handle.
    static std::string GetContextName(SarnContextHandle hContext);

private:
    // The process's one port-information connection (server mode), made
    // on first demand, ended by DestroyAll.
    static VemoServer* GetVemoInfoServer();
};
