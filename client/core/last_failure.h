// Why the last call of the C interface on this thread failed, in words the
// user can act on ("COM5: time-out: no reply within 4000 ms", "... is held by
// process 812 (minicom)"). Each thread keeps its own, as the calls that fail
// run on the caller's thread; SARN_GetLastErrorText hands it out.
#pragma once

#include <string>

namespace vemo::sarn {

void noteFailure(std::string reason);
void clearFailure();
const std::string& lastFailure();

} // namespace vemo::sarn
