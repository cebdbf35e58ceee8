// pimo: the main program. It runs unattended from its command line, whose
// first word must be -LITE; any other command line ends it at once with a
// refusal code, except "--version" and "--help" alone. Its exit status is
// the low byte of the run's code (255 for a failure whose low byte is 0);
// the last line on standard error names a failure's full code and text.
#include <cstdio>
#include <cstring>

#include "pimo/frontend/PimoApp.h"
#include "pimo/frontend/pimo_usage.h"
#include "platform/version.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("pimo %s\n", vemo_build_version());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(vemo::pimo::PimoUsage().c_str(), stdout);
        return 0;
    }
    return vemo::pimo::RunPimoProgram(argc, argv);
}
