#include "server/server_command_line.h"

#include <strings.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"

namespace vemo::server {

namespace {

constexpr const char* kDescription =
    "Runs the phone server, which owns the phone ports and shares the phones among client programs. It serves "
    "until the last client leaves (when \"Auto Server Shutdown\" is on) or until SIGTERM or SIGINT.";

constexpr const char* kFooter = R"(Only the last word of the command line counts as a switch; -RegServer and
-UnregServer (also /RegServer, in any case) do what --register and
--unregister do. An option it does not know is refused; any other command
line runs the server: the first client starts it that way (with -Embedding).

Starting it:
  - on demand: the first client program starts it (register it once with
    --register, or every module with vemo-register);
  - as a systemd user service: systemctl --user start vemo-server.service
    (the unit is installed with the program).

Exit codes: 0 normal end, 255 (-1) another server serves the settings
store, 1 failure, 2 a refused command line; --status: 0 a server answers,
3 none does.)";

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

// The word the activator starts a local server with, "-Embedding" (or
// "/Embedding"), in any case.
bool isEmbedding(std::string_view word)
{
    return word.size() == 10 && (word[0] == '-' || word[0] == '/')
        && strcasecmp(std::string(word.substr(1)).c_str(), "Embedding") == 0;
}

} // namespace

ServerCommand parseServerCommandLine(int argc, char** argv)
{
    if (argc < 2) {
        return ServerCommand::Run;
    }
    const std::string_view last = argv[argc - 1];
    if (const ServerCommand command = registrationSwitch(last); command != ServerCommand::Run) {
        return command;
    }
    CLI::App app(kDescription, "vemo-server");
    app.footer(kFooter);
    // The switches count only as the last word (below), not by these.
    bool registerClasses = false;
    bool unregisterClasses = false;
    bool status = false;
    app.add_flag("--register", registerClasses, "register the server, so that client programs start it on demand");
    app.add_flag("--unregister", unregisterClasses, "undo --register");
    app.add_flag("--status", status, "say whether a server answers");
    // The server's own words and the activator's are taken out first: every
    // other word that starts with "-" must be one of the options above, and
    // plain words run the server (a switch followed by one does too).
    std::vector<char*> rest{argv[0]};
    for (int at = 1; at < argc; ++at) {
        if (registrationSwitch(argv[at]) == ServerCommand::Run && !isEmbedding(argv[at])) {
            rest.push_back(argv[at]);
        }
    }
    if (const auto exit = platform::parseStartedCommandLine(app, static_cast<int>(rest.size()), rest.data())) {
        return *exit == 0 ? ServerCommand::Done : ServerCommand::Refused;
    }
    // Only the last word counts as a switch.
    const auto lastIs = [&app, last](
                            const char* option) { return app.get_option(option)->check_name(std::string(last)); };
    return lastIs("--register")  ? ServerCommand::Register
        : lastIs("--unregister") ? ServerCommand::Unregister
        : lastIs("--status")     ? ServerCommand::Status
                                 : ServerCommand::Run;
}

bool startedOnDemand(int argc, char** argv)
{
    for (int at = 1; at < argc; ++at) {
        if (isEmbedding(argv[at])) {
            return true;
        }
    }
    return false;
}

} // namespace vemo::server
