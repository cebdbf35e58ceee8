#include "pimo/frontend/pimo_exit_code.h"

#include "pimo/engine/PimoErrorTable.h"

namespace vemo::pimo {

const char* PimoExitCodeText(int code)
{
    // The engine's status table holds every code the program ends with.
    static const CPimoErrorTable table;
    return table.GetText(code);
}

int PimoExitStatus(int code)
{
    const int status = code & 0xFF;
    return code != 0 && status == 0 ? 255 : status;
}

std::string PimoExitLine(int code)
{
    if (code == 0) {
        return {};
    }
    return "pimo: exit code " + std::to_string(code) + " (" + PimoExitCodeText(code) + ")";
}

} // namespace vemo::pimo
