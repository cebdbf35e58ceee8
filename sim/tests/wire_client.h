// The host's end of a running simulated phone in tests: frames requests
// with the phone's codec, reads until whole frames arrive, and keeps what
// came. The transport is given as two functions, so the same client works
// on a socket pair and on a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/tick.h"
#include "sim/clock.h"
#include "sim/hdlc_decoder.h"
#include "sim/hdlc_encoder.h"

namespace vemo::sim::testing {

struct ClientRead {
    std::size_t count = 0;
    bool lost = false; // the phone went away
};

class WireClient {
public:
    using Reader = std::function<ClientRead(std::span<std::uint8_t>, Milliseconds)>;
    using Writer = std::function<bool(ByteView)>;

    WireClient(Reader reader, Writer writer)
        : reader_(std::move(reader))
        , writer_(std::move(writer))
    {
    }

    bool sendRaw(ByteView bytes) { return writer_(bytes); }
    // Drops what was read of a frame, as a host does after the AT switch.
    void resetDecoder() { decoder_.reset(); }
    bool send(const Bytes& packet) { return writer_(encodeFrame(packet)); }

    // Reads until `count` frames have come (true) or the time is up.
    bool waitFrames(std::size_t count, Milliseconds timeout = Milliseconds(5000))
    {
        platform::Deadline deadline(timeout);
        while (frames.size() < count && !deadline.expired() && !lost) {
            readOnce(deadline.remaining());
        }
        return frames.size() >= count;
    }
    // Reads until `text` is among the raw bytes.
    bool waitText(const std::string& text, Milliseconds timeout = Milliseconds(5000))
    {
        platform::Deadline deadline(timeout);
        while (raw.find(text) == std::string::npos && !deadline.expired() && !lost) {
            readOnce(deadline.remaining());
        }
        return raw.find(text) != std::string::npos;
    }
    bool waitLost(Milliseconds timeout = Milliseconds(5000))
    {
        platform::Deadline deadline(timeout);
        while (!lost && !deadline.expired()) {
            readOnce(deadline.remaining());
        }
        return lost;
    }

    // One exchange: the next frame after the request.
    Bytes ask(const Bytes& packet, Milliseconds timeout = Milliseconds(5000))
    {
        const std::size_t before = frames.size();
        EXPECT_TRUE(send(packet));
        if (!waitFrames(before + 1, timeout)) {
            ADD_FAILURE() << "no reply to " << toHex(packet);
            return {};
        }
        return frames[before];
    }

    // Reads once, up to `timeout`; the number of bytes read.
    std::size_t readOnce(Milliseconds timeout)
    {
        std::uint8_t buffer[8192];
        const ClientRead result = reader_(buffer, timeout);
        if (result.lost) {
            lost = true;
            return 0;
        }
        const ByteView bytes(buffer, result.count);
        raw.append(reinterpret_cast<const char*>(buffer), result.count);
        chunks.push_back(result.count);
        decoder_.push(bytes, [&](const DecodedFrame& frame) {
            frames.emplace_back(frame.packet.begin(), frame.packet.end());
            crcOk.push_back(frame.crcOk);
            return true;
        });
        return result.count;
    }

    std::vector<Bytes> frames;
    std::vector<bool> crcOk;
    std::vector<std::size_t> chunks; // sizes of the reads that brought bytes
    std::string raw;
    bool lost = false;

private:
    Reader reader_;
    Writer writer_;
    HdlcDecoder decoder_;
};

} // namespace vemo::sim::testing
