// The main program's exit codes as the process reports them: the status a
// caller reads and the last line on standard error. Any thread.
#pragma once

#include <string>

namespace vemo::pimo {

// Forced ends of the start-up.
constexpr int kStartupFailed = -200; // the modules did not start; also a copy too many
constexpr int kDllModuleLoadFailed = -215;
constexpr int kDlgModuleLoadFailed = -220;

// The table text of a code the front end itself ends with; "NOT DEFINED
// ERROR" for any other.
const char* PimoExitCodeText(int code);

// The process exit status for a code: its low byte, as exit(code) gives;
// 255 for a non-zero code whose low byte is 0, so no failure reads as
// success.
int PimoExitStatus(int code);

// "pimo: exit code -302 (<text>)"; empty for 0.
std::string PimoExitLine(int code);

} // namespace vemo::pimo
