#include "pimo/frontend/pimo_exit_code.h"

#include "pimo/frontend/pimo_command_line.h"

namespace vemo::pimo {

const char* PimoExitCodeText(int code)
{
    switch (code) {
    case 0: return "No Error";
    case kStartupFailed: return "Error during KOR startup";
    case kDllModuleLoadFailed: return "Error during PIMO_DOWN module load";
    case kDlgModuleLoadFailed: return "Error during PIMO_DLG module load";
    case kBadFirstParameter: return "Bad first parameter: should be -NOGUI";
    case kBadFunction: return "Bad function: available CONV_DL, COMPLETE_DL, UPLOAD";
    case kBadPort: return "Bad communication port: available COM1, COM2 ...";
    default: return "NOT DEFINED ERROR";
    }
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
