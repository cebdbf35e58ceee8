#include "client/viaserver/Sarn_ResourceManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/server/EFS.h"
#include "client/core/last_failure.h"
#include "client/core/text_copy.h"
#include "client/server/VemoServer.h"
#include "client/viaserver/SoftwareDownload.h"
#include "client/viaserver/sarn_library_profile.h"
#include "platform/log.h"
#include "platform/registry/registry.h"
#include "platform/serial/port_map.h"
#include "platform/serial/port_watcher.h"

namespace {

// What one context owns. Members end in the reverse of their order here:
// the objects that write into the command object's text log (the software
// download) end before the command object, and the command
// object, which borrows the server connection, before the connection.
struct ContextObjects {
    std::unique_ptr<VemoServer> server;
    std::unique_ptr<Diag_FTM> diag;
    std::unique_ptr<EFS> efs;
    std::unique_ptr<SoftwareDownload> download;
};

struct Entry {
    bool inUse = false;
    SarnContextHandle handle = nullptr;
    std::uint16_t comPort = 0;
    int refCount = 0;
    std::string name;
    std::shared_ptr<ContextObjects> objects;
};

// Handles are spaced like real object addresses and numbered from a counter
// that never goes back, so no handle is ever handed out twice.
constexpr std::uintptr_t kHandleBase = 0x5A7000;
constexpr std::uintptr_t kHandleStep = 16;

struct Table {
    std::mutex lock;
    std::array<Entry, kSarnMaxContexts> entries;
    std::uint64_t contextCounter = 0;
    std::vector<Sarn_ResourceManager::ComPortAlias_struct> aliases;
    std::atomic<bool> usingVemo{false};
    // The one port-information connection of the process (server mode).
    std::unique_ptr<VemoServer> infoServer;
    std::mutex infoServerLock;

    Entry* find(SarnContextHandle handle)
    {
        if (handle == nullptr) {
            return nullptr;
        }
        for (Entry& entry : entries) {
            if (entry.inUse && entry.handle == handle) {
                return &entry;
            }
        }
        return nullptr;
    }
};

Table& table()
{
    static Table instance;
    return instance;
}

// Ends every context when the process ends. Made after the table, so it
// runs before the table goes.
void registerExitTeardown()
{
    struct Teardown {
        ~Teardown() { Sarn_ResourceManager::DestroyAll(); }
    };
    static Teardown teardown;
}

// One kind of object a context owns.
template <class T> using Slot = std::unique_ptr<T> ContextObjects::*;

// What a look-up finds under the table's lock: the context's objects (null
// when the handle names no context), its port, and its object of the kind
// asked for when that is made already.
template <class T> struct Found {
    std::shared_ptr<ContextObjects> objects;
    std::uint16_t port = 0;
    T* existing = nullptr;

    // The object found, leased with the context's objects; null when none.
    std::shared_ptr<T> lease() const { return existing != nullptr ? std::shared_ptr<T>(objects, existing) : nullptr; }
};

template <class T> Found<T> findContext(SarnContextHandle handle, Slot<T> slot)
{
    Table& context = table();
    std::lock_guard lock(context.lock);
    Entry* entry = context.find(handle);
    if (entry == nullptr) {
        return {};
    }
    return {entry->objects, entry->comPort, ((*entry->objects).*slot).get()};
}

// Keeps an object made outside the table's lock; when two threads made one
// at once, the first stays. The one kept, leased with the context's objects.
template <class T>
std::shared_ptr<T> keepFirst(const std::shared_ptr<ContextObjects>& objects, Slot<T> slot, std::unique_ptr<T> made)
{
    std::lock_guard lock(table().lock);
    std::unique_ptr<T>& kept = (*objects).*slot;
    if (!kept) {
        kept = std::move(made);
    }
    return std::shared_ptr<T>(objects, kept.get());
}

// Takes an entry's objects out of the table; they end when the caller drops
// them (outside the lock) and the last lease is gone.
std::shared_ptr<ContextObjects> release(Entry& entry)
{
    entry.inUse = false;
    entry.handle = nullptr;
    entry.name.clear();
    return std::move(entry.objects);
}

// "COMn" -> n: the number after the first three characters, in 1..65535.
bool parsePortNumber(const char* text, std::size_t length, std::uint16_t& port)
{
    if (length <= 3) {
        return false;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text + 3, text + length, value);
    if (error != std::errc() || end != text + length || value == 0 || value > 0xFFFF) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The serial ports of the machine as the port map lists them, in the map's
// order. No watcher keeps the map current in a direct-mode program, so it
// is brought in line with the ports present first.
bool queryRegistryPortSettings(std::vector<Sarn_ResourceManager::ComPortSettings_struct>& ports)
{
    ports.clear();
    if (auto status = vemo::platform::synchronisePortMap(); !status) {
        VEMO_LOG_DEBUG("context table: port map not synchronised: %s", status.error().message().c_str());
    }
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, vemo::platform::PortMap::kDeviceMapKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<char> name(16384);
    std::vector<BYTE> data(16384);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG result = RegEnumValue(key, index, name.data(), &nameLength, nullptr, &type, data.data(),
            &dataLength);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        const auto* text = reinterpret_cast<const char*>(data.data());
        const std::size_t length = strnlen(text, dataLength);
        std::uint16_t port = 0;
        if (parsePortNumber(text, length, port)) {
            ports.push_back({port});
        }
    }
    RegCloseKey(key);
    return true;
}

// Makes a context's server connection and binds its port, waiting up to
// 200 ms for the phone; a connection that found no phone stays (the command
// object's open tries again). False when no connection could be made.
std::unique_ptr<VemoServer> makeServer(std::uint16_t comPort)
{
    try {
        auto server = std::make_unique<VemoServer>("SARN");
        server->connect(comPort, 200);
        return server;
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("context table: no server connection for COM%u: %s", comPort, error.what());
        vemo::sarn::noteFailure(
            "COM" + std::to_string(comPort) + ": the VEMO Server could not be reached: " + error.what());
        return nullptr;
    }
}

// Gives the context of `handle` its server connection when it has none.
// The connection is made outside the table's lock (it may start the
// server); when two threads make one at once, the first stays.
bool ensureServer(SarnContextHandle handle)
{
    const auto found = findContext(handle, &ContextObjects::server);
    if (!found.objects) {
        return false;
    }
    if (found.existing != nullptr) {
        return true;
    }
    std::unique_ptr<VemoServer> made = makeServer(found.port);
    if (!made) {
        return false;
    }
    keepFirst(found.objects, &ContextObjects::server, std::move(made));
    return true;
}

// "COMn" names of the server's lists as numbers, up to the room given.
template <class Names, class NameOf>
void copyPortNumbers(const Names& names, NameOf nameOf, unsigned short* pwCount, unsigned short* pwPorts)
{
    unsigned short copied = 0;
    for (const auto& item : names) {
        if (copied >= *pwCount) {
            break;
        }
        const std::string& name = nameOf(item);
        std::uint16_t port = 0;
        if (parsePortNumber(name.c_str(), name.size(), port)) {
            pwPorts[copied++] = port;
        }
    }
    *pwCount = copied;
}

// The port numbers of a list the phone server gives (`fetch` on the
// connection that reads the server's lists): false, with no ports, without
// that connection or when the server fails.
template <class Fetch, class NameOf>
bool serverPortNumbers(VemoServer* info, const char* what, Fetch fetch, NameOf nameOf, unsigned short* pwCount,
    unsigned short* pwPorts)
{
    if (info == nullptr) {
        *pwCount = 0;
        return false;
    }
    try {
        const auto items = fetch(*info);
        copyPortNumbers(items, nameOf, pwCount, pwPorts);
        return !items.empty();
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("context table: no %s from the server: %s", what, error.what());
        *pwCount = 0;
        return false;
    }
}

bool inList(std::uint16_t port, unsigned short count, const unsigned short* list)
{
    return list != nullptr && std::find(list, list + count, port) != list + count;
}

} // namespace

void Sarn_ResourceManager::SetIsUsingVemo(bool bIsUsingVemo)
{
    table().usingVemo = bIsUsingVemo;
}

bool Sarn_ResourceManager::GetIsUsingVemo()
{
    return table().usingVemo;
}

void Sarn_ResourceManager::GetLibraryVersion(char* sVersion)
{
    if (sVersion == nullptr) {
        return;
    }
    const SarnLibraryProfile& profile = sarnLibraryProfile();
    const char* text = GetIsUsingVemo() ? profile.serverVersionText : profile.directVersionText;
    vemo::client::copyTerminated(text, sVersion, kSarnVersionTextSize);
}

SarnContextHandle Sarn_ResourceManager::CreateContext(std::uint16_t wComPort)
{
    return CreateContext(wComPort, nullptr);
}

SarnContextHandle Sarn_ResourceManager::CreateContext(std::uint16_t wComPort, bool* pbCreated)
{
    if (pbCreated != nullptr) {
        *pbCreated = false;
    }
    if (wComPort == kFirstPhonePort) {
        unsigned short count = 1;
        unsigned short found = kFirstPhonePort;
        if (!GetAvailablePhonesPortList(&count, &found, 0, nullptr) || count == 0 || found == kFirstPhonePort) {
            return nullptr;
        }
        wComPort = found;
    }
    Table& context = table();
    registerExitTeardown();
    std::lock_guard lock(context.lock);
    for (Entry& entry : context.entries) {
        if (entry.inUse && entry.comPort == wComPort) {
            ++entry.refCount;
            return entry.handle;
        }
    }
    const unsigned capacity = sarnLibraryProfile().maxContexts;
    for (unsigned index = 0; index < capacity; ++index) {
        Entry& entry = context.entries[index];
        if (entry.inUse) {
            continue;
        }
        const std::uint64_t number = context.contextCounter++;
        char name[64];
        std::snprintf(name, sizeof name, "Sarn_ResourceManager::CreateContext() - #%llu",
            static_cast<unsigned long long>(number));
        entry.inUse = true;
        entry.handle = reinterpret_cast<SarnContextHandle>(
            kHandleBase + static_cast<std::uintptr_t>(number) * kHandleStep);
        entry.comPort = wComPort;
        entry.refCount = 1;
        entry.name = name;
        entry.objects = std::make_shared<ContextObjects>();
        if (pbCreated != nullptr) {
            *pbCreated = true;
        }
        return entry.handle;
    }
    return nullptr;
}

SarnContextHandle Sarn_ResourceManager::CreateContext_LogicalPort(std::uint16_t wLogicalPort)
{
    std::uint16_t comPort = 0;
    if (!GetPortAliasEntry(wLogicalPort, comPort)) {
        return nullptr;
    }
    return CreateContext(comPort);
}

void Sarn_ResourceManager::DestroyContext(SarnContextHandle hContext, bool bForce)
{
    std::shared_ptr<ContextObjects> ending;
    {
        Table& context = table();
        std::lock_guard lock(context.lock);
        Entry* entry = context.find(hContext);
        if (entry == nullptr) {
            return;
        }
        if (--entry->refCount <= 0 || bForce) {
            ending = release(*entry);
        }
    }
    // The objects close their port and join their threads here, outside the
    // table's lock.
    ending.reset();
}

void Sarn_ResourceManager::DestroyAll()
{
    std::vector<std::shared_ptr<ContextObjects>> ending;
    {
        Table& context = table();
        std::lock_guard lock(context.lock);
        for (Entry& entry : context.entries) {
            if (entry.inUse) {
                ending.push_back(release(entry));
            }
        }
    }
    ending.clear();
    std::unique_ptr<VemoServer> info;
    {
        Table& context = table();
        std::lock_guard lock(context.infoServerLock);
        info = std::move(context.infoServer);
    }
    info.reset();
}

VemoServer* Sarn_ResourceManager::GetVemoInfoServer()
{
    Table& context = table();
    registerExitTeardown();
    std::lock_guard lock(context.infoServerLock);
    if (!context.infoServer) {
        try {
            context.infoServer = std::make_unique<VemoServer>("SARN-PortInfo");
        } catch (const std::exception& error) {
            VEMO_LOG_ERROR("context table: no port-information connection: %s", error.what());
            return nullptr;
        }
    }
    return context.infoServer.get();
}

bool Sarn_ResourceManager::GetComPortNumber(SarnContextHandle hContext, unsigned short* pwComPort)
{
    Table& context = table();
    std::lock_guard lock(context.lock);
    const Entry* entry = context.find(hContext);
    if (entry == nullptr || pwComPort == nullptr) {
        return false;
    }
    *pwComPort = entry->comPort;
    return true;
}

std::shared_ptr<Diag_FTM> Sarn_ResourceManager::LeaseDiag_FTM(SarnContextHandle hContext)
{
    Table& context = table();
    registerExitTeardown();
    if (GetIsUsingVemo() && !FindDiag_FTM(hContext) && !ensureServer(hContext)) {
        return nullptr;
    }
    std::lock_guard lock(context.lock);
    Entry* entry = context.find(hContext);
    if (entry == nullptr) {
        return nullptr;
    }
    ContextObjects& objects = *entry->objects;
    if (!objects.diag) {
        try {
            if (GetIsUsingVemo()) {
                // Server mode needs the context's connection; without it
                // there is no command object.
                if (!objects.server) {
                    return nullptr;
                }
                objects.diag = std::make_unique<Diag_FTM>(objects.server.get(), entry->comPort,
                    sarnLibraryProfile().build);
            } else {
                objects.diag = std::make_unique<Diag_FTM>(entry->comPort, sarnLibraryProfile().build);
            }
        } catch (const std::exception& error) {
            VEMO_LOG_ERROR("context table: no command object for COM%u: %s", entry->comPort, error.what());
            return nullptr;
        }
    }
    return std::shared_ptr<Diag_FTM>(entry->objects, objects.diag.get());
}

std::shared_ptr<Diag_FTM> Sarn_ResourceManager::FindDiag_FTM(SarnContextHandle hContext)
{
    return findContext(hContext, &ContextObjects::diag).lease();
}

Diag_FTM* Sarn_ResourceManager::GetDiag_FTM(SarnContextHandle hContext)
{
    return LeaseDiag_FTM(hContext).get();
}

VemoServer* Sarn_ResourceManager::GetVemoServer(SarnContextHandle hContext)
{
    if (!GetIsUsingVemo()) {
        return nullptr;
    }
    registerExitTeardown();
    if (!ensureServer(hContext)) {
        return nullptr;
    }
    Table& context = table();
    std::lock_guard lock(context.lock);
    Entry* entry = context.find(hContext);
    return entry != nullptr ? entry->objects->server.get() : nullptr;
}

SoftwareDownload* Sarn_ResourceManager::GetSoftwareDownload(SarnContextHandle hContext)
{
    return LeaseSoftwareDownload(hContext).get();
}

std::shared_ptr<SoftwareDownload> Sarn_ResourceManager::LeaseSoftwareDownload(SarnContextHandle hContext)
{
    if (!GetIsUsingVemo()) {
        return nullptr;
    }
    registerExitTeardown();
    const auto found = findContext(hContext, &ContextObjects::download);
    if (!found.objects || found.existing != nullptr) {
        return found.lease();
    }
    const std::uint16_t port = found.port;
    // Made outside the table's lock: the command object (whose text log it
    // shares) may have to be made first, and that takes the lock. It ends
    // before the command object (ContextObjects' order), so it never writes
    // into a log that is gone.
    const std::shared_ptr<Diag_FTM> diag = LeaseDiag_FTM(hContext);
    std::unique_ptr<SoftwareDownload> made;
    try {
        made = std::make_unique<SoftwareDownload>("SARN-SW Download", hContext);
        made->ConfigureCallBacks(nullptr, hContext);
        // The front ends' build leaves it off the text log: it writes no lines.
        if (diag && sarnLibraryProfile().build == SarnBuild::Main) {
            made->SetLogManager(&diag->TextLog());
        }
        made->connect(port);
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("context table: no software download for COM%u: %s", port, error.what());
        return nullptr;
    }
    return keepFirst(found.objects, &ContextObjects::download, std::move(made));
}

EFS* Sarn_ResourceManager::GetEFS(SarnContextHandle hContext)
{
    return LeaseEFS(hContext).get();
}

std::shared_ptr<EFS> Sarn_ResourceManager::FindEFS(SarnContextHandle hContext)
{
    return findContext(hContext, &ContextObjects::efs).lease();
}

std::shared_ptr<EFS> Sarn_ResourceManager::LeaseEFS(SarnContextHandle hContext)
{
    if (!GetIsUsingVemo()) {
        return nullptr;
    }
    registerExitTeardown();
    const auto found = findContext(hContext, &ContextObjects::efs);
    if (!found.objects) {
        return nullptr;
    }
    const std::uint16_t port = found.port;
    // Once made, the client lives as long as the context's objects.
    if (found.existing != nullptr) {
        // A client that found no phone (not up yet when it was made) tries
        // again, as the command object's open does.
        if (!found.existing->isConnected()) {
            found.existing->connect(port);
        }
        return found.lease();
    }
    // Made and connected outside the table's lock (the connection may start
    // the server); when two threads make one at once, the first stays. A
    // connection that failed stays too: its operations report why.
    std::unique_ptr<EFS> made;
    try {
        made = std::make_unique<EFS>("SARN-EFS");
        made->connect(port);
    } catch (const std::exception& error) {
        VEMO_LOG_ERROR("context table: no EFS client for COM%u: %s", port, error.what());
        return nullptr;
    }
    return keepFirst(found.objects, &ContextObjects::efs, std::move(made));
}

bool Sarn_ResourceManager::GetAllPortList(unsigned short* pwCount, unsigned short* pwPorts)
{
    if (pwCount == nullptr || (pwPorts == nullptr && *pwCount != 0)) {
        return false;
    }
    if (GetIsUsingVemo()) {
        return serverPortNumbers(
            GetVemoInfoServer(), "port list", [](VemoServer& info) { return info.getActiveComPorts(); },
            [](const std::string& name) -> const std::string& { return name; }, pwCount, pwPorts);
    }
    std::vector<ComPortSettings_struct> ports;
    if (!queryRegistryPortSettings(ports)) {
        return false;
    }
    const std::size_t copied = std::min<std::size_t>(ports.size(), *pwCount);
    for (std::size_t index = 0; index < copied; ++index) {
        pwPorts[index] = ports[index].portNumber;
    }
    *pwCount = static_cast<unsigned short>(copied);
    return true;
}

bool Sarn_ResourceManager::GetAvailablePhonesPortList(unsigned short* pwCount, unsigned short* pwPorts,
    unsigned short wSkipCount, const unsigned short* pwSkipPorts)
{
    if (pwCount == nullptr || (pwPorts == nullptr && *pwCount != 0)) {
        return false;
    }
    if (GetIsUsingVemo()) {
        return serverPortNumbers(
            GetVemoInfoServer(), "phone list", [](VemoServer& info) { return info.waitForActivePhone(); },
            [](const VemoServer::ActivePhoneInfo& phone) -> const std::string& { return phone.portName; }, pwCount,
            pwPorts);
    }
    // Probing opens every port: no context of this program may hold one.
    DestroyAll();
    std::vector<ComPortSettings_struct> ports;
    if (!queryRegistryPortSettings(ports)) {
        return false;
    }
    unsigned short found = 0;
    for (const ComPortSettings_struct& port : ports) {
        if (found >= *pwCount) {
            break;
        }
        if (inList(port.portNumber, wSkipCount, pwSkipPorts)) {
            continue;
        }
        SarnContextHandle handle = CreateContext(port.portNumber);
        if (handle == nullptr) {
            continue;
        }
        if (const std::shared_ptr<Diag_FTM> diag = LeaseDiag_FTM(handle)) {
            if (diag->OpenPort() && diag->IsPhoneConnected()) {
                pwPorts[found++] = port.portNumber;
            }
            diag->ClosePort();
        }
        DestroyContext(handle, false);
    }
    *pwCount = found;
    return true;
}

bool Sarn_ResourceManager::AddPortAliasEntry(std::uint16_t wLogicalPort, std::uint16_t wComPort)
{
    Table& context = table();
    std::lock_guard lock(context.lock);
    context.aliases.push_back({wLogicalPort, wComPort});
    return true;
}

bool Sarn_ResourceManager::GetPortAliasEntry(std::uint16_t wLogicalPort, std::uint16_t& wComPort)
{
    Table& context = table();
    std::lock_guard lock(context.lock);
    for (const ComPortAlias_struct& alias : context.aliases) {
        if (alias.logicalPort == wLogicalPort) {
            wComPort = alias.comPort;
            return true;
        }
    }
    return false;
}

bool Sarn_ResourceManager::ClearPortAliasList()
{
    Table& context = table();
    std::lock_guard lock(context.lock);
    std::vector<ComPortAlias_struct>().swap(context.aliases);
    return true;
}

unsigned Sarn_ResourceManager::GetContextCount()
{
    Table& context = table();
    std::lock_guard lock(context.lock);
    return static_cast<unsigned>(
        std::count_if(context.entries.begin(), context.entries.end(), [](const Entry& entry) { return entry.inUse; }));
}

int Sarn_ResourceManager::GetReferenceCount(SarnContextHandle hContext)
{
    Table& context = table();
    std::lock_guard lock(context.lock);
    const Entry* entry = context.find(hContext);
    return entry != nullptr ? entry->refCount : 0;
}

std::string Sarn_ResourceManager::GetContextName(SarnContextHandle hContext)
{
    Table& context = table();
    std::lock_guard lock(context.lock);
    const Entry* entry = context.find(hContext);
    return entry != nullptr ? entry->name : std::string();
}
