// The settings of the NV-group stand-ins and their test controls, both read
// from the machine's settings store under "SOFTWARE\Tessovar\Vemo\NvGroups":
// "ReplyWait" (DWORD, ms per outstanding phone request, default 2000, read
// through the time scale). Test controls, under its subkey "Test" (not a
// product feature; see models/groups/README.md): "CallLog" (path of a file
// that gets one line per creation and call), "FailCreate<kind>" (an HRESULT
// that creation of that kind returns), "FailCall<kind>.<slot>" (an HRESULT
// that the method on that slot returns, contract methods 3 to 8 of
// IOrvelModelIntfLdSv counted as slots of their own interface, kind slots
// as slots of the kind's interface plus 100), "CmdFailCount<kind>" (what
// CmdFailCount reports). Every call reads the store anew, so a test may
// change them at any time. Thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "com/hresult.h"

namespace vemo::models::groups {

// The bound of one outstanding request's reply.
std::chrono::milliseconds replyWait();

std::optional<HRESULT> failCreate(int kind);
// `slot` as the header says: 3 to 8 contract, 100 + n kind slot n.
std::optional<HRESULT> failCall(int kind, int slot);
std::optional<short> cmdFailCountOverride(int kind);
// Appends "<kind> <text>" to the call log, when one is set.
void logCall(int kind, const std::string& text);

} // namespace vemo::models::groups
