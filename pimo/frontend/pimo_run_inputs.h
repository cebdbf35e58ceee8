// The files a run reads, checked before the run touches the phone: a file
// its command line names that does not open for reading as a regular file
// (or a path it left out) would otherwise fail its step only after the
// connection, and a CEFS run would have reset the phone for nothing. Reads
// the file system; any thread.
#pragma once

#include <string>
#include <vector>

#include "pimo/frontend/pimo_command_line.h"

namespace vemo::pimo {

// An input the run cannot read: the engine's words for it ("Cannot read the
// CEFS image "x.mbn": No such file or directory") and the table code its
// step fails with when it meets it (-560 for the CEFS image).
struct RefusedRunInput {
    std::string text;
    int code;
    bool operator==(const RefusedRunInput&) const = default;
};

// Every input of the keyword's run that cannot be read, in the order its
// steps read them (the product script before the plain ini, as the
// conversion loads it first); empty when all can be. Outputs (the pm file
// CONV_SAVE writes, the NV content file, the unpack folders) are not
// checked. `settings` comes from an accepted command line.
std::vector<RefusedRunInput> CheckRunInputs(const CPimoRunSettings& settings);

} // namespace vemo::pimo
