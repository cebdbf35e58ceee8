/*
 * Finds the program registered for the server class and asks whether it answers; also derives the
 * short machine name.
 */
#include "client/server/server_presence.h"

#include <algorithm>

#include "com/class_store.h"
#include "com/rpc/runtime.h"
#include "platform/ascii_case.h"
#include "platform/socket.h"

namespace vemo::client {

bool localServerRuns()
{
    std::optional<std::string> program = com::class_store::localServerOf(CLSID_OrvelServer);
    if (!program || program->empty()) {
        return false;
    }
    if (program->front() == '"') {
        // For "\"a b\" -x" this keeps "a b"; without a closing quote, everything after the opening
        // one is kept.
        const auto end = program->find('"', 1);
        *program = program->substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return com::rpc::localServerAnswers(*program);
}

std::string localMachineName()
{
    std::string name = platform::localHostName();
    // "Desk.lan" gives "desk"; with no dot, find gives npos, so min cuts at 15.
    return platform::lowerAscii(name.substr(0, std::min<std::size_t>(name.find('.'), 15)));
}

} // namespace vemo::client
