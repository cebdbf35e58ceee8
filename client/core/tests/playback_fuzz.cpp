// Feeds arbitrary recorded text logs to log-file playback: every line is
// looked at, receive lines are parsed into messages and sorted by the own
// listener, and the requests that follow are answered from them. Nothing
// may read outside a line, and no message may exceed what a queue holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "client/core/Diag_FTM.h"
#include "client/core/VemoServerLink.h"

namespace {

// The command object on the server road needs no port and runs no thread.
class NoServer : public VemoServerLink {
public:
    bool connect(int, unsigned long) override { return false; }
    void sendSync(unsigned short, const unsigned char*, unsigned short*, unsigned char*, unsigned long) override
    {
        throw Exception("no server");
    }
    void addEventListener(CSarnEvents_Listener*, CSarnEvents_Filter*) override { }
    void removeEventListener(CSarnEvents_Listener*) override { }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/vemo-playback-fuzz-" + std::to_string(getpid()) + ".txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    static NoServer server;
    Diag_FTM diag(&server, 1);
    for (const bool crcFree : {false, true}) {
        if (!diag.StartLogFilePlaybackMode(path.c_str(), crcFree)) {
            break;
        }
        unsigned char reply[64];
        for (int request = 0; request < 4; ++request) {
            const unsigned char loopback = 0x7B;
            unsigned short length = sizeof reply;
            diag.SendSync(1, &loopback, &length, reply, loopback, 10, 0);
            if (length > sizeof reply) {
                __builtin_trap();
            }
        }
    }
    std::remove(path.c_str());
    return 0;
}
