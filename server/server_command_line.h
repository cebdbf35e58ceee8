// vemo-server's command line. Only the last word can be a switch: the
// server's own -RegServer and -UnregServer (after "-" or "/", any case, as
// the whole rest of the line), or one of --register, --unregister,
// --status, --help and --version. Any other command line runs the server:
// the activator starts it with -Embedding, and a word the program does not
// know is no reason to leave a client without its server. Called once, on
// the main thread, before any other thread starts.
#pragma once

namespace vemo::server {

enum class ServerCommand {
    Run,
    Register,
    Unregister,
    Status,
    Done, // the help or the version was printed: exit 0
};

ServerCommand parseServerCommandLine(int argc, char** argv);

} // namespace vemo::server
