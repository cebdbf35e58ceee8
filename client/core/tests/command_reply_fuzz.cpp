// Feeds arbitrary phone replies to the EFS2 and logging methods of the
// command object (through a fake server connection: each request takes the
// next length-prefixed piece of the input as its reply), and the whole
// input to the message dump. Nothing may read outside a reply or a message,
// overrun a caller's buffer, or loop without end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/core/tests/fake_vemo_server.h"

namespace {

void discard(unsigned short, void*, void*)
{
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string local = "/tmp/vemo-command-reply-fuzz-" + std::to_string(getpid());
    FakeVemoServer server;
    std::size_t at = 0;
    server.answer = [&](const FakeVemoServer::Bytes&) -> std::optional<FakeVemoServer::Bytes> {
        if (at + 2 > size) {
            return std::nullopt;
        }
        const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        FakeVemoServer::Bytes reply(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        return reply;
    };
    Diag_FTM diag(&server, 1);
    diag.TextLog().SetCategoryMask(0xFFFF);
    diag.TextLog().SetCallback(&discard, nullptr);

    // The whole input as a message of the phone, in a buffer of its size.
    const std::vector<unsigned char> message(data, data + size);
    diag.AddUserAsyncLogMessageToTextLog(LOG_ASYNC, message.empty() ? nullptr : message.data(),
        static_cast<unsigned short>(std::min<std::size_t>(size, 0xFFFF)), true, false);

    diag.EFS2_DIAG_ENUM_DIR("/d");
    diag.EFS2_DIAG_READ_FILE(local.c_str(), "/f");
    const unsigned char block[16] = {};
    diag.EFS2_DIAG_WRITE_FILE_MEM(block, sizeof block, "/g");
    std::uint32_t values[10];
    diag.EFS2_DIAG_STATFS("/", &values[0], &values[1], &values[2], &values[3], &values[4], &values[5], &values[6],
        &values[7], &values[8], &values[9]);
    diag.EFS2_DIAG_STAT("/f", &values[0], &values[1], &values[2], &values[3], &values[4], &values[5], &values[6]);
    char text[SARN_EFS2_STRING_SIZE];
    std::uint8_t type = 0;
    diag.EFS2_DIAG_DEV_INFO(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5], &values[6], &type,
        text);
    EFS2_EXT_Kind_Enum kind;
    diag.EFS2_DIAG_EXTENDED_INFO(EFS2_EXT_QUERY_NAME, &kind, &values[0], text);
    diag.EFS2_DIAG_READ_LINK("/l", text);
    diag.DIAG_AddExtendedLogCode(1, 0x1005);
    unsigned char mask[40] = {1};
    diag.DIAG_SetExtendedLogMask(4, mask, sizeof mask);
    std::remove(local.c_str());
    return 0;
}
