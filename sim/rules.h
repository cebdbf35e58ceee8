// What a test scripts into the simulated phone: replies that replace the
// phone's own answer, patches to its answer, and fault knobs on the wire.
// Each rule applies to requests that begin with its `match` bytes (all
// requests when empty; for a data phone, the AT command line) and lasts
// `times` requests (negative: until cleared). Value types.
#pragma once

#include <chrono>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/bytes.h"

namespace vemo::sim {

// The request's answer is these packets (none: the phone stays silent),
// after `delay`; the phone's own handler does not run.
struct ScriptedReply {
    Bytes match;
    std::vector<Bytes> replies;
    std::chrono::milliseconds delay{0};
    int times = 1;
};

// The phone's own answer, with `bytes` written at `offset` (negative:
// counted from the reply's end, so -2 is the last 16-bit field).
struct ReplyPatch {
    Bytes match;
    long offset = 0;
    Bytes bytes;
    int times = 1;
};

enum class FaultKind {
    Drop, // no reply
    Delay, // the reply after `delay`
    CorruptCrc, // the reply's CRC bytes inverted
    Split, // the frame written in two writes, cut at `at` (0: the middle), `delay` apart
    Merge, // `packet` (default: a log packet) and the reply in one write
    Stale, // `packet` (default: an earlier reply of another command) written just before the reply
    WrongFirstByte, // the reply's first byte becomes `byte` (default: the request's XOR 0x80)
    Overlong, // the reply padded to `size` bytes (default 4200) before its CRC and flag
    Disconnect, // the phone unplugs instead of answering
    HangUp, // the phone's line goes dead instead of answering; its port stays in the map
};

const char* faultKindName(FaultKind kind);
std::optional<FaultKind> faultKindFromName(std::string_view name);

struct Fault {
    FaultKind kind = FaultKind::Drop;
    std::chrono::milliseconds delay{0};
    std::size_t at = 0;
    std::size_t size = 0;
    std::optional<std::uint8_t> byte;
    Bytes packet;
};

struct FaultRule {
    Fault fault;
    Bytes match;
    int times = 1;
};

// Whether `request` begins with `match`.
inline bool matches(ByteView request, const Bytes& match)
{
    return request.size() >= match.size() && std::equal(match.begin(), match.end(), request.begin());
}

} // namespace vemo::sim
