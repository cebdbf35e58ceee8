// What a run says of an input file it cannot read: the engine in its
// messages when a step meets the file, the main program on standard error
// when it checks the files its command line names before the phone is
// touched. Pure functions of the file system; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vemo::pimo {

// Why `path` does not open for reading as a regular file ("it is a folder",
// "it is not a regular file", the system's words); empty when it does. A
// pipe in the file's place is not waited on.
std::string unreadableReason(const std::string& path);

// "Cannot read the <what> "<path>": <reason>"; for an empty path, which the
// command line did not give, "Cannot read the <what>: no path was given".
std::string unreadableInputText(std::string_view what, const std::string& path, const std::string& reason);

} // namespace vemo::pimo
