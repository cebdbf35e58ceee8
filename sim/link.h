// The byte transport a running phone talks over: a pseudo-terminal's master
// in the program, a socket pair in tests. The runner's thread reads and
// writes; wake() may be called from any thread.
#pragma once

#include <cstddef>
#include <span>

#include "platform/io_result.h"
#include "platform/tick.h"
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
    // The phone's line goes dead as a device that drops off the bus: the
    // other end sees its device go, but whatever lists the device (the port
    // map) still does until disconnect(). Links without such a list unplug.
    virtual void hangUp() { disconnect(); }
    // The line rate the host set (bits per second), 0 when the link has none.
    virtual std::uint32_t lineRate() { return 0; }
    // The phone agreed to a new line rate: a link that hears only one rate
    // hears this one from now on.
    virtual void switchLineRate(std::uint32_t) { }

protected:
    // A platform read's outcome as a link's.
    static ReadResult fromIo(const platform::IoResult& io)
    {
        switch (io.status) {
        case platform::IoStatus::Ok: return {io.count > 0 ? ReadStatus::Data : ReadStatus::Timeout, io.count};
        case platform::IoStatus::Timeout: return {ReadStatus::Timeout, 0};
        case platform::IoStatus::Cancelled: return {ReadStatus::Woken, 0};
        case platform::IoStatus::DeviceLost:
        case platform::IoStatus::Failed: break;
        }
        return {ReadStatus::Lost, 0};
    }
    // Writes all of `bytes` through `writeAll` (a device's or a socket's),
    // which a wake() cancels as it cancels a read. A wake-up is meant for
    // the runner's next read, never for a frame on its way out: the write
    // goes on with the rest of the bytes and the wake-up is passed on.
    template <typename WriteAll> bool writeThroughWakes(ByteView bytes, WriteAll&& writeAll)
    {
        const platform::Deadline deadline(Milliseconds(2000));
        bool woken = false;
        for (;;) {
            const platform::IoResult io = writeAll(bytes, deadline.remaining());
            bytes = bytes.subspan(io.count);
            if (io.status != platform::IoStatus::Cancelled) {
                if (woken) {
                    wake();
                }
                return usable(io);
            }
            woken = true;
            rearm();
        }
    }

    // Whether a write's outcome leaves the link usable: a host that stops
    // reading fills the line and loses bytes, as it would with a phone.
    static bool usable(const platform::IoResult& io)
    {
        return io.status != platform::IoStatus::DeviceLost && io.status != platform::IoStatus::Failed;
    }
};

} // namespace vemo::sim
