// Registered messages against what another process of the session could
// leave or send: the table of names (a file any program of the user may
// write) and the datagrams a receiver is sent. An input is
//   byte 0   bit 0: the rest is the table file (then a name is registered
//            twice and must get one number in the registered range);
//            otherwise the rest is one datagram sent to a live receiver,
//            which must answer a well-formed request with its handler's
//            result and nothing else.
// The runtime folder is a private temporary one.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/named/named_path.h"
#include "platform/named/registered_message.h"

namespace {

using namespace vemo::platform;

constexpr const char* kReceiver = "fuzz receiver";

struct Session {
    std::filesystem::path table;
    std::string socketPath;
    std::unique_ptr<MessageReceiver> receiver;
};

Session& session()
{
    static Session* const made = [] {
        char folder[] = "/tmp/vemo-named-fuzz-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::abort();
        }
        ::setenv("VEMO_RUNTIME_DIR", folder, 1);
        auto* s = new Session;
        auto table = namedObjectPath("registered messages", ".table");
        auto socket = namedObjectPath(kReceiver, ".socket");
        auto receiver = MessageReceiver::listen(kReceiver, [](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            return static_cast<LRESULT>(message) + static_cast<LRESULT>(wParam & 0xFF);
        });
        if (!table || !socket || !receiver) {
            std::abort();
        }
        s->table = *table;
        s->socketPath = socket->string();
        s->receiver = std::move(*receiver);
        return s;
    }();
    return *made;
}

void registerTwice(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out(session().table, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const UINT first = RegisterWindowMessage("Vemo.Fuzz.Message");
    const UINT again = RegisterWindowMessage("VEMO.FUZZ.MESSAGE");
    if (first != again || (first != 0 && (first < 0xC000 || first > 0xFFFF))) {
        std::abort();
    }
}

void sendDatagram(const std::uint8_t* data, std::size_t size)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, session().socketPath.c_str(), sizeof address.sun_path - 1);
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        if (size == 0) {
            ::shutdown(fd, SHUT_WR); // a sender that says nothing and goes
        } else {
            ::send(fd, data, size, MSG_NOSIGNAL);
        }
        struct {
            std::uint32_t magic;
            std::uint32_t status;
            std::int64_t result;
        } reply{};
        const ssize_t got = ::recv(fd, &reply, sizeof reply, 0);
        // The handler answers only a request of the right size and magic.
        const bool wellFormed = size >= 24 && std::memcmp(data, "VMSG", 4) == 0;
        if (got > 0 && !wellFormed) {
            std::abort();
        }
        if (got == static_cast<ssize_t>(sizeof reply) && wellFormed) {
            std::uint32_t message = 0;
            std::uint64_t wParam = 0;
            std::memcpy(&message, data + 4, sizeof message);
            std::memcpy(&wParam, data + 8, sizeof wParam);
            if (reply.status != 0
                || reply.result != static_cast<std::int64_t>(message) + static_cast<std::int64_t>(wParam & 0xFF)) {
                std::abort();
            }
        }
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 1) != 0) {
        registerTwice(data + 1, size - 1);
    } else {
        sendDatagram(data + 1, size - 1);
    }
    return 0;
}
