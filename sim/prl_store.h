// The simulated phone's roaming lists: one list per NAM, kept in the one
// format the phone uses, and the list a client is writing chunk by chunk.
// The phone's own small store, apart from the product's PRL code, so that a
// fault the two shared could not pass the tests. Owned by the phone state;
// one thread at a time (the engine's lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "sim/bytes.h"

namespace vemo::sim {

// The list format a phone keeps; None: the phone has no PRL transfer.
enum class PrlKind : std::uint8_t { None = 0, Compact = 1, Is683A = 2 };

// CRC-16/GENIBUS over whole bytes, as an IS-683-A list ends with (high byte first).
std::uint16_t prlCrc(ByteView bytes);

// Whether a list written to the phone is whole: an IS-683-A list gives its
// own size in its first two bytes and ends in its CRC; a compact list,
// which has neither, only has to be there.
bool prlListIsWhole(ByteView list, PrlKind kind);

class PrlStore {
public:
    // Most bytes a list may have (an IS-683-A list says its size in 16 bits).
    static constexpr std::size_t kMaxList = 0xFFFF;

    const Bytes* list(std::uint8_t nam) const;
    void setList(std::uint8_t nam, Bytes list);
    void eraseList(std::uint8_t nam);

    // The list being written: chunk 0 starts it; each further chunk must
    // carry the next sequence number for the same NAM.
    enum class Take { Taken, OutOfStep, TooLong };
    Take takeChunk(std::uint8_t nam, std::uint8_t sequence, ByteView chunk);
    // Ends the write and hands over what it gathered.
    Bytes finishWrite();
    void abandonWrite() { upload_.reset(); }

    // Chunks answered "send again" before the phone takes one (a phone busy
    // writing its memory); set by tests and the control channel.
    unsigned busyChunks = 0;

private:
    struct Upload {
        std::uint8_t nam = 0;
        std::uint8_t nextSequence = 0;
        Bytes data;
    };

    std::map<std::uint8_t, Bytes> lists_;
    std::optional<Upload> upload_;
};

} // namespace vemo::sim
