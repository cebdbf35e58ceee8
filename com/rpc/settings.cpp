// The remote call layer's settings and where servers are reached.
#include <algorithm>
#include <cctype>

#include "com/rpc/runtime.h"
#include "platform/ascii_case.h"
#include "platform/folders.h"
#include "platform/local_socket.h"
#include "platform/registry/hive_locations.h"
#include "platform/registry/registry_key.h"
#include "platform/socket.h"
#include "platform/time_scale.h"

namespace vemo::com::rpc {
namespace {

// Used only when neither store holds the value.
constexpr platform::Milliseconds kDefaultPeerTimeout{30000};
constexpr platform::Milliseconds kDefaultServerStartTimeout{30000};
constexpr platform::Milliseconds kDefaultIdleThreadLifetime{30000};

// The value under the user's key first, then the machine's.
template <class Read>
auto readSetting(const std::string& subkey, const char* name, Read read) -> decltype(read(HKEY{}, name))
{
    // A key that exists but lacks the value falls through to the machine store, so
    // HKEY_CURRENT_USER overrides per value.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        platform::UniqueHKey key;
        if (RegOpenKeyEx(root, subkey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
            continue;
        }
        if (auto value = read(key.get(), name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Only the defaults pass through platform::scaled; a stored DWORD is converted by fromDword
// unscaled.
platform::Milliseconds readTimeout(const char* name, platform::Milliseconds fallback)
{
    const auto value = readSetting(kSettingsKey, name, platform::regGetDword);
    if (!value) {
        return platform::scaled(fallback);
    }
    return platform::fromDword(*value);
}

// A machine name goes into a file name and a settings key: only plain host
// names are taken.
bool isPlainHostName(const std::string& name)
{
    // At most 253 characters, as for DNS names. A leading '.' rules out "." and "..", and '/' is
    // not allowed, so the name cannot leave its folder: "build-01.lan" passes, "../x" and "a/b" do
    // not.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
        [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

} // namespace

// Reads the store on every call; nothing is cached.
Settings readSettings()
{
    Settings settings;
    settings.peerTimeout = readTimeout("PeerTimeout", kDefaultPeerTimeout);
    settings.serverStartTimeout = readTimeout("ServerStartTimeout", kDefaultServerStartTimeout);
    settings.idleThreadLifetime = readTimeout("IdleThreadLifetime", kDefaultIdleThreadLifetime);
    settings.accessGroup = readSetting(kSettingsKey, "AccessGroup", platform::regGetString).value_or("");
    return settings;
}

std::string ServerAddress::describe() const
{
    return kind == Kind::UnixSocket ? socket.string() : "tcp:" + endpoint;
}

std::filesystem::path localServerSocket(const std::filesystem::path& program)
{
    auto runtime = platform::runtimeDirectory();
    // Without a runtime directory the path points at /nonexistent, so connecting and listening
    // fail instead of using a relative path.
    const std::filesystem::path folder = runtime ? *runtime / "com" : std::filesystem::path("/nonexistent");
    return folder / (program.filename().string() + ".sock");
}

std::filesystem::path settingsStoreFolder()
{
    const auto files = platform::hiveFiles(platform::HiveKind::Machine, platform::StoreLocation::fromEnvironment());
    if (!files) {
        return {};
    }
    std::error_code error;
    // Canonical when possible so paths compare equal; otherwise the raw parent.
    const auto folder = std::filesystem::weakly_canonical(files->persistent.parent_path(), error);
    return error ? files->persistent.parent_path() : folder;
}

std::filesystem::path localServerStore(const std::filesystem::path& program)
{
    return platform::readClaimNote(localServerSocket(program));
}

bool localServerAnswers(const std::filesystem::path& program)
{
    return platform::LocalSocket::connect(localServerSocket(program)).ok();
}

bool isLocalMachine(const std::string& machine)
{
    const std::string name = platform::lowerAscii(machine);
    if (name == "." || name == "localhost" || name == "127.0.0.1" || name == "::1") {
        return true;
    }
    const std::string host = platform::lowerAscii(platform::localHostName());
    const auto shortName = [](const std::string& text) { return text.substr(0, text.find('.')); };
    // With host "build01.lan", both "build01" and "BUILD01.LAN" match; with host "build01",
    // "build01.lan" matches through its short name.
    return name == host || name == shortName(host) || shortName(name) == host;
}

HRESULT remoteServerAddress(const std::string& machine, ServerAddress& address)
{
    if (!isPlainHostName(machine)) {
        return E_INVALIDARG;
    }
    // A forwarded socket wins over a configured TCP endpoint, and is_socket with an error_code
    // reports a missing file as false instead of throwing.
    if (auto runtime = platform::runtimeDirectory()) {
        // The socket that an SSH forward of the remote server's socket makes.
        const auto forwarded = *runtime / "hosts" / (machine + ".sock");
        std::error_code error;
        if (std::filesystem::is_socket(forwarded, error)) {
            address.kind = ServerAddress::Kind::UnixSocket;
            address.socket = forwarded;
            return S_OK;
        }
    }
    // The machine's own subkey under Hosts of kSettingsKey, read from the user store first and
    // then the machine store.
    const std::string key = std::string(kSettingsKey) + "\\Hosts\\" + machine;
    if (auto endpoint = readSetting(key, "Address", platform::regGetString)) {
        address.kind = ServerAddress::Kind::LoopbackTcp;
        address.endpoint = *endpoint;
        return S_OK;
    }
    return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
}

} // namespace vemo::com::rpc
