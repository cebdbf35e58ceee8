// Pondel, the restore program. So far it carries its version record
// and answers its command line's --help and --version; its dialogs and runs
// are built on frontends/common.
#include "frontends/common/version_text.h"
#include "platform/command_line.h"

int main(int argc, char** argv)
{
    CLI::App app("Pondel, the restore program: prints its version text (the window title's).", "pondel");
    int instance = 1;
    app.add_option("--instance", instance, "The instance number the version text carries (above 1: \":n\")")
        ->check(CLI::Range(1, 4));
    if (const auto exit = vemo::platform::parseCommandLine(app, argc, argv)) {
        return *exit;
    }
    std::string text;
    GetProgramVersionText(instance, text);
    std::printf("%s\n", text.c_str());
    return 0;
}
