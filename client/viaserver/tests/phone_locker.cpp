// A client that holds a phone's lock, as a program does that keeps the
// phone to itself:
//
//   vemo-phone-locker COMn
//
// connects to the phone server as the client library does, waits up to
// 60 s for the server to list a phone on COMn, locks it (LockPhone with
// lockModeFail) and says "locked <result>". On SIGTERM or SIGINT it unlocks,
// says "unlocked <result>" and leaves.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "client/server/CVEMOPhone.h"
#include "client/server/CVEMOServer.h"
#include "client/server/server_marshallers.h"
#include "com/bstr.h"
#include "com/com_error.h"
#include "platform/termination_signals.h"

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    vemo::platform::TerminationSignals signals;
    if (argc != 2) {
        std::fprintf(stderr, "usage: vemo-phone-locker COMn\n");
        return 2;
    }
    vemo::client::registerServerMarshallers();
    CVEMOServer server;
    HRESULT hr = server.Connect("Phone Locker");
    if (FAILED(hr)) {
        std::printf("failed connect %08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    CVEMOPhone phone;
    try {
        vemo::com::ComPtr<IOrvelServer> orvel;
        orvel.Attach(server.GetServer());
        vemo::com::ComPtr<IOrvelResources> resources;
        vemo::com::check(orvel->GetIOrvelResources(resources.GetAddressOf()));
        vemo::com::ComPtr<IOrvelPortConfig> ports;
        vemo::com::check(resources->GetIOrvelPortConfig(ports.GetAddressOf()));
        SHORT portId = 0;
        vemo::com::check(ports->GetPortIdByPortName(vemo::com::Bstr(argv[1]).get(), &portId));
        vemo::com::ComPtr<IOrvelPhone> found;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (FAILED(hr = resources->GetPhoneByPortId(portId, found.ReleaseAndGetAddressOf()))
            && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        vemo::com::check(hr);
        phone.Attach(found.Get(), nullptr);
        phone.Lock();
        std::printf("locked 00000000\n");
    } catch (const _com_error& error) {
        std::printf("locked %08X\n", static_cast<unsigned>(error.Error()));
    }
    std::fflush(stdout);
    signals.wait();
    hr = S_OK;
    try {
        phone.Unlock();
    } catch (const _com_error& error) {
        hr = error.Error();
    }
    std::printf("unlocked %08X\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    phone.Detach();
    server.Disconnect();
    return 0;
}
