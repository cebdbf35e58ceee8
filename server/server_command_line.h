// vemo-server's command line. Only the last word can be a switch: the
// server's own -RegServer and -UnregServer (after "-" or "/", any case, as
// the whole rest of the line), or one of --register, --unregister,
// --status, --help and --version. An option the program does not know is
// refused as every program refuses it; the activator's -Embedding and the
// server's own words anywhere on the line are not options to refuse, and
// any other command line runs the server. Called once, on the main thread,
// before any other thread starts.
#pragma once

namespace vemo::server {

enum class ServerCommand {
    Run,
    Register,
    Unregister,
    Status,
    Done, // the help or the version was printed: exit 0
    Refused, // the command line was refused with its reason: exit 2
};

ServerCommand parseServerCommandLine(int argc, char** argv);
// Whether the activator started this server for a client (-Embedding or
// /Embedding, any case, anywhere on the line).
bool startedOnDemand(int argc, char** argv);

} // namespace vemo::server
