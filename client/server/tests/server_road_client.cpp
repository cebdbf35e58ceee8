// A client program of the server road for the tests across processes: one
// VemoServer on the phone of port COMn, as a program of the client library
// holds it.
//
//   vemo-server-road-client requests N version|nv COUNT
//     sends COUNT version requests (or NV reads of items 0, 1, 2, ...) and
//     checks that each reply is its own: "requests ok COUNT", or
//     "crossed <index> <first reply byte>".
//   vemo-server-road-client lock N
//     locks the phone, says "locked", and on SIGTERM unlocks: "unlocked".
//   vemo-server-road-client contend N
//     tries to lock: "lock <what it got>", then "requests ok 50" as above.
//   vemo-server-road-client dload N
//     switches the phone to download mode (command 58), waits (up to 60 s)
//     until the phone's mode check fails, then sends a version request:
//     "dload <the request's failure>".
//   vemo-server-road-client stay N
//     keeps the server (and its registration) until SIGTERM.
//   vemo-server-road-client spc N CODE
//     sends the service programming code: "spc ok" or "spc <the failure>".
//   vemo-server-road-client reset N GO_MS RETURN_MS
//     resets the phone and waits: "reset ok" or "reset <the failure>".
//
// Every run first says "connected" (or "failed <text>" and ends with 2).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <chrono>

#include "client/server/VemoServer.h"
#include "platform/termination_signals.h"

namespace {

// One line: a multi-line report's line breaks become " | ".
void say(std::string line)
{
    for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) {
        line.replace(at, 1, " | ");
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string requests(VemoServer& server, std::string_view kind, int count)
{
    for (int i = 0; i < count; ++i) {
        unsigned char request[133] = {};
        unsigned short requestSize = 1;
        if (kind == "nv") {
            request[0] = 38;
            request[1] = static_cast<unsigned char>(i % 20);
            requestSize = sizeof request;
        }
        unsigned char reply[4096];
        unsigned short size = sizeof reply;
        server.sendSync(requestSize, request, &size, reply, 5000);
        const bool own = size > 1 && reply[0] == request[0]
            && (kind != "nv" || (size == 133 && reply[1] == request[1]));
        if (!own) {
            return "crossed " + std::to_string(i) + " " + std::to_string(size > 0 ? reply[0] : -1);
        }
    }
    return "requests ok " + std::to_string(count);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vemo-server-road-client MODE PORT ...\n");
        return 2;
    }
    vemo::platform::TerminationSignals signals;
    const std::string_view mode = argv[1];
    try {
        VemoServer server("road client");
        if (!server.connect(std::atoi(argv[2]), 60000)) {
            say("failed no phone");
            return 2;
        }
        say("connected");
        if (mode == "requests" && argc > 4) {
            say(requests(server, argv[3], std::atoi(argv[4])));
        } else if (mode == "lock") {
            server.lock();
            say("locked");
            signals.wait();
            server.unlock();
            say("unlocked");
        } else if (mode == "contend") {
            try {
                server.lock();
                say("lock taken");
            } catch (const VemoServer::Exception& error) {
                say(std::string("lock ") + error.what());
            }
            say(requests(server, "version", 50));
        } else if (mode == "dload") {
            unsigned char request = 58;
            unsigned char reply[4096];
            unsigned short size = sizeof reply;
            server.sendSync(1, &request, &size, reply, 5000);
            // The port sees the new mode at its next poll, which requests
            // on the line would put off.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (bool ready = true; ready && std::chrono::steady_clock::now() < deadline;) {
                try {
                    server.detectBadPhoneMode();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } catch (const VemoServer::Exception&) {
                    ready = false;
                }
            }
            std::string failure = "none";
            try {
                request = 0;
                size = sizeof reply;
                server.sendSync(1, &request, &size, reply, 200);
            } catch (const VemoServer::Exception& error) {
                failure = error.what();
            }
            say("dload " + failure);
        } else if (mode == "stay") {
            signals.wait();
        } else if (mode == "spc" && argc > 3) {
            try {
                server.sendSpc(argv[3]);
                say("spc ok");
            } catch (const VemoServer::Exception& error) {
                say(std::string("spc ") + error.what());
            }
        } else if (mode == "reset" && argc > 4) {
            try {
                server.reset(std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
                say("reset ok");
            } catch (const VemoServer::Exception& error) {
                say(std::string("reset ") + error.what());
            }
        }
    } catch (const std::exception& error) {
        say(std::string("failed ") + error.what());
        return 2;
    }
    return 0;
}
