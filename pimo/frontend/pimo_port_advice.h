// What a run says when its connection on a named port fails and the phone
// server cannot serve that port: the port is not in the port map, or the
// server's port configuration does not list it (or lists it disabled);
// each with the commands that add it. The lines go to standard error
// whole, beside the run's own lines: each command on a line of its own,
// as it is pasted into a shell. Reads the port map and the settings store;
// any thread.
#pragma once

#include <string>
#include <vector>

namespace vemo::pimo {

// The machine hive's list of the ports the phone server serves, one value
// "COMn" each, and the list of those it keeps disabled.
inline constexpr const char* kServedPortsKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Ports";
inline constexpr const char* kDisabledPortsKey = "SOFTWARE\\Tessovar\\Vemo\\2.0\\Server\\PortConfig\\Disabled Ports";

// The lines for `port`, the run's port text ("5"): what is missing, then
// the commands, one a line; none when the server serves the port, or when
// the text is no number of the port map (1 to 100).
std::vector<std::string> UnservedPortLines(const std::string& port);

} // namespace vemo::pimo
