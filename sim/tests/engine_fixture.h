// A phone engine on a manual clock, with helpers that frame a request,
// feed it, and decode what the phone writes back.
#pragma once

#include <gtest/gtest.h>

#include "sim/hdlc_decoder.h"
#include "sim/hdlc_encoder.h"
#include "sim/reply_builder.h"
#include "sim/phone_engine.h"

namespace vemo::sim::testing {

struct Wire {
    std::vector<Bytes> writes; // each write as the transport would make it
    std::vector<Bytes> packets; // every frame in them, decoded
    std::vector<bool> crcOk;
    bool disconnected = false;
};

class EngineTest : public ::testing::Test {
protected:
    explicit EngineTest(PhoneConfig config = {}, NvStore nv = NvStore::defaults())
        : engine_(std::move(config), std::move(nv), clock_)
    {
    }

    Wire collect()
    {
        Wire wire;
        for (auto& output : engine_.takeDue()) {
            if (output.disconnect) {
                wire.disconnected = true;
                continue;
            }
            decoder_.push(output.bytes, [&](const DecodedFrame& frame) {
                wire.packets.emplace_back(frame.packet.begin(), frame.packet.end());
                wire.crcOk.push_back(frame.crcOk);
                return true;
            });
            wire.writes.push_back(std::move(output.bytes));
        }
        return wire;
    }

    // Sends a framed request and returns what is written at once.
    Wire send(const Bytes& request)
    {
        engine_.receive(encodeFrame(request));
        return collect();
    }

    // The one reply to a request.
    Bytes ask(const Bytes& request)
    {
        Wire wire = send(request);
        EXPECT_EQ(wire.packets.size(), 1u);
        return wire.packets.empty() ? Bytes{} : wire.packets.front();
    }

    void advance(Milliseconds step) { clock_.advance(step); }

    ManualClock clock_;
    PhoneEngine engine_;
    HdlcDecoder decoder_;
};

} // namespace vemo::sim::testing
