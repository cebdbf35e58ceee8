// The byte transport a running phone talks over: a pseudo-terminal's master
// in the program, a socket pair in tests. The runner's thread reads and
// writes; wake() may be called from any thread.
#pragma once

#include <cstddef>
#include <span>

#include "sim/bytes.h"
#include "sim/clock.h"

namespace vemo::sim {

class Link {
public:
    virtual ~Link() = default;

    enum class ReadStatus { Data, Timeout, Woken, Lost };
    struct ReadResult {
        ReadStatus status = ReadStatus::Timeout;
        std::size_t count = 0;
    };
    // Waits up to `timeout` for bytes and reads what is there.
    virtual ReadResult read(std::span<std::uint8_t> buffer, Milliseconds timeout) = 0;
    // Writes all of `bytes`; false when the other end is gone.
    virtual bool write(ByteView bytes) = 0;
    // Ends the current (or next) read with Woken. Thread-safe.
    virtual void wake() = 0;
    // Re-arms the wake-up after a Woken read.
    virtual void rearm() = 0;
    // The phone unplugs: the other end sees its device go.
    virtual void disconnect() = 0;
};

} // namespace vemo::sim
