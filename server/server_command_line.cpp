#include "server/server_command_line.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "platform/command_line.h"

namespace vemo::server {

namespace {

constexpr const char* kDescription =
    "Runs the phone server, which owns the phone ports and shares the phones among client programs. It serves "
    "until the last client leaves (when \"Auto Server Shutdown\" is on) or until SIGTERM or SIGINT.";

constexpr const char* kFooter = R"(Only the last word of the command line counts as a switch; -RegServer and
-UnregServer (also /RegServer, in any case) do what --register and
--unregister do. Any other command line runs the server, an unknown word
too: the first client starts it that way (with -Embedding).

Starting it:
  - on demand: the first client program starts it (register it once with
    --register, or every module with vemo-register);
  - as a systemd user service: systemctl --user start vemo-server.service
    (the unit is installed with the program).

Exit codes: 0 normal end, 255 (-1) another instance runs, 1 failure;
--status: 0 a server answers, 3 none does.)";

// The server's own switches: after a "-" or "/" in the word, its whole rest
// is "RegServer" or "UnregServer", ignoring case. Only the last word can
// match (in the line as a whole, a later word would follow a blank).
ServerCommand registrationSwitch(std::string_view word)
{
    for (std::size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '-' && word[at] != '/') {
            continue;
        }
        const std::string rest(word.substr(at + 1));
        if (strcasecmp(rest.c_str(), "RegServer") == 0) {
            return ServerCommand::Register;
        }
        if (strcasecmp(rest.c_str(), "UnregServer") == 0) {
            return ServerCommand::Unregister;
        }
    }
    return ServerCommand::Run;
}

} // namespace

ServerCommand parseServerCommandLine(int argc, char** argv)
{
    if (argc < 2) {
        return ServerCommand::Run;
    }
    char* last = argv[argc - 1];
    if (const ServerCommand command = registrationSwitch(last); command != ServerCommand::Run) {
        return command;
    }
    CLI::App app(kDescription, "vemo-server");
    app.footer(kFooter);
    bool registerClasses = false;
    bool unregisterClasses = false;
    bool status = false;
    app.add_flag("--register", registerClasses, "register the server, so that client programs start it on demand");
    app.add_flag("--unregister", unregisterClasses, "undo --register");
    app.add_flag("--status", status, "say whether a server answers");
    char* lastOnly[] = {argv[0], last};
    if (platform::answerCommandLine(app, 2, lastOnly)) {
        return ServerCommand::Done;
    }
    return registerClasses  ? ServerCommand::Register
        : unregisterClasses ? ServerCommand::Unregister
        : status            ? ServerCommand::Status
                            : ServerCommand::Run;
}

} // namespace vemo::server
