// Activation of classes served by other processes: the local server of a
// class (reached through its socket, started from its registered program
// when nobody listens) and the server on a named machine.
#include <mutex>

#include "com/class_store.h"
#include "com/rpc/rpc_runtime.h"
#include "platform/log.h"
#include "platform/process.h"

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
        ComPtr<IClassFactory> factory;
        HRESULT hr = getClassObject(clsid, context, machine, IID_IClassFactory, factory.ReleaseAndGetVoidAddressOf());
        IUnknown* object = nullptr;
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(nullptr, *results[0].pIID, reinterpret_cast<void**>(&object));
        }
        return answerInterfaces(hr, object, count, results);
    }

    void localServerClassRegistered(REFCLSID) override { Runtime::instance().classRegistered(); }

private:
    HRESULT localClassObject(REFCLSID clsid, REFIID iid, void** out)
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
        std::shared_ptr<Connection> connection;
        HRESULT hr = runtime.connect(address, connection);
        if (hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) {
            // One start at a time: the activations waiting here all find
            // the server the first one started.
            std::lock_guard guard(startMutex_);
            hr = runtime.connect(address, connection);
            if (FAILED(hr)) {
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
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
        return runtime.getClassObject(connection, clsid, iid, out);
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
