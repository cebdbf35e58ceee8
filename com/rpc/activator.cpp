// Activation of classes served by other processes: the local server of a
// class (reached through its socket, started from its registered program
// when nobody listens) and the server on a named machine.
#include <mutex>

#include "com/class_store.h"
#include "com/error_info.h"
#include "com/rpc/rpc_runtime.h"
#include "platform/event.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/tick.h"

namespace vemo::com::rpc {
namespace {

class RemoteActivator final : public OutOfProcessActivator {
public:
    HRESULT getClassObject(REFCLSID clsid, DWORD, const char* machine, REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        if (machine == nullptr || isLocalMachine(machine)) {
            return localClassObject(clsid, iid, out);
        }
        ServerAddress address;
        if (const HRESULT hr = remoteServerAddress(machine, address); FAILED(hr)) {
            return hr;
        }
        return getRemoteClassObject(address, clsid, iid, out);
    }

    HRESULT createInstance(REFCLSID clsid, DWORD context, const char* machine, DWORD count, MULTI_QI* results) override
    {
        IUnknown* object = nullptr;
        HRESULT hr = E_FAIL;
        if (machine == nullptr || isLocalMachine(machine)) {
            hr = localActivation(clsid, &IID_IClassFactory, *results[0].pIID, reinterpret_cast<void**>(&object));
        } else {
            ComPtr<IClassFactory> factory;
            hr = getClassObject(clsid, context, machine, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf());
            if (SUCCEEDED(hr)) {
                hr = factory->CreateInstance(nullptr, *results[0].pIID, reinterpret_cast<void**>(&object));
            }
        }
        return answerInterfaces(hr, object, count, results);
    }

    void localServerClassRegistered(REFCLSID) override { Runtime::instance().classRegistered(); }

private:
    HRESULT localClassObject(REFCLSID clsid, REFIID iid, void** out)
    {
        return localActivation(clsid, nullptr, iid, out);
    }

    // The class object of `clsid` from its local server (`creating` null),
    // or a new object that the class object, asked for as `creating`, makes
    // as `iid`. A server that is ending (its stop decided:
    // CO_E_SERVER_STOPPING, at the class object or at the creation; or
    // gone while reached: RPC_E_DISCONNECTED) is waited for and the next
    // one reached or started, all within the bound of a start: no client
    // meets a server that is merely ending.
    HRESULT localActivation(REFCLSID clsid, const IID* creating, REFIID iid, void** out)
    {
        const auto program = class_store::localServerOf(clsid);
        if (!program) {
            return REGDB_E_CLASSNOTREG;
        }
        const std::filesystem::path path(*program);
        if (!path.is_absolute()) {
            // A bare name would be looked for along the search path, where
            // another program could stand in.
            VEMO_LOG_ERROR("remote calls: the local server of %s is not an absolute path: %s",
                formatGuid(clsid).c_str(), program->c_str());
            return CO_E_SERVER_EXEC_FAILURE;
        }
        ServerAddress address;
        address.socket = localServerSocket(path);
        Runtime& runtime = Runtime::instance();
        const platform::Deadline deadline(readSettings().serverStartTimeout);
        pid_t dropped = 0; // the server that last ended the connection
        for (;;) {
            std::shared_ptr<Connection> connection;
            HRESULT hr = reachLocalServer(path, address, connection);
            if (FAILED(hr)) {
                return hr;
            }
            // A server that ends stops listening before it drops its
            // connections: reached again, it is not ending but refusing.
            if (dropped != 0 && connection->peerIdentity().process == dropped) {
                return RPC_E_DISCONNECTED;
            }
            if (FAILED(hr = checkStore(*connection, address))) {
                return hr;
            }
            if (creating == nullptr) {
                hr = runtime.getClassObject(connection, clsid, iid, out);
            } else {
                ComPtr<IClassFactory> factory;
                hr = runtime.getClassObject(connection, clsid, *creating, factory.ReleaseAndGetVoidAddressOf());
                if (SUCCEEDED(hr)) {
                    hr = factory->CreateInstance(nullptr, iid, out);
                }
            }
            if (hr == RPC_E_DISCONNECTED) {
                dropped = connection->peerIdentity().process;
            }
            if ((hr != CO_E_SERVER_STOPPING && hr != RPC_E_DISCONNECTED)
                || (hr == RPC_E_DISCONNECTED && dropped == 0)) {
                return hr;
            }
            VEMO_LOG_INFO("remote calls: %s is ending; waiting for its end", path.c_str());
            if (!awaitEnd(*connection, deadline)) {
                VEMO_LOG_ERROR("remote calls: %s did not end in time", path.c_str());
                return hr;
            }
        }
    }

    // A local server serves the settings store it was started in (its
    // classes are registered there), while the runtime folder that holds
    // its socket is the user's, whatever store a program uses: a server of
    // another store is refused rather than used, and the user is told.
    static HRESULT checkStore(Connection& connection, const ServerAddress& address)
    {
        const std::filesystem::path served = platform::readClaimNote(address.socket);
        if (served.empty()) {
            return S_OK; // it named none
        }
        const std::filesystem::path own = settingsStoreFolder();
        if (own.empty() || served == own) {
            return S_OK;
        }
        const std::string why = "the server on " + address.socket.string() + " (process "
            + std::to_string(connection.peerIdentity().process) + ") serves the settings store in " + served.string()
            + ", not this program's in " + own.string()
            + "; each settings store needs a runtime folder of its own (VEMO_RUNTIME_DIR)";
        VEMO_LOG_ERROR("remote calls: %s", why.c_str());
        return reportError("remote calls", why, IID_NULL, CO_E_SERVER_EXEC_FAILURE);
    }

    // A connection to the local server `path` at `address`, started when
    // nobody listens.
    HRESULT reachLocalServer(const std::filesystem::path& path, const ServerAddress& address,
        std::shared_ptr<Connection>& connection)
    {
        Runtime& runtime = Runtime::instance();
        HRESULT hr = runtime.connect(address, connection);
        if (hr != HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) {
            return hr;
        }
        // One start at a time: the activations waiting here all find the
        // server the first one started.
        std::lock_guard guard(startMutex_);
        hr = runtime.connect(address, connection);
        if (SUCCEEDED(hr)) {
            return hr;
        }
        VEMO_LOG_INFO("remote calls: starting %s", path.c_str());
        if (auto started = platform::startDetachedProcess(path, {"-Embedding"}); !started) {
            VEMO_LOG_ERROR("remote calls: %s", started.error().message().c_str());
            return CO_E_SERVER_EXEC_FAILURE;
        }
        hr = runtime.connect(address, connection, readSettings().serverStartTimeout);
        if (FAILED(hr)) {
            VEMO_LOG_ERROR("remote calls: %s did not start serving in time", path.c_str());
            return CO_E_SERVER_EXEC_FAILURE;
        }
        return hr;
    }

    // Waits until `connection` has ended (its server process is gone) or
    // `deadline` has passed; true when it ended.
    static bool awaitEnd(Connection& connection, const platform::Deadline& deadline)
    {
        platform::Event ended(platform::Event::Reset::Manual);
        const std::uint64_t watch = watchConnectionEnd(connection.id(), [&ended] { ended.set(); });
        const bool done = ended.wait(deadline.remaining());
        // Returns once a call of the watch that runs has returned.
        cancelConnectionWatch(watch);
        return done;
    }

    std::mutex startMutex_;
};

} // namespace

extern "C" OutOfProcessActivator* vemoComRpcActivator()
{
    // Lives as long as the process: activations may run during exit.
    static RemoteActivator* const activator = new RemoteActivator;
    return activator;
}

} // namespace vemo::com::rpc
