// A data phone: it reads AT command lines (ended by CR) and answers them
// unframed. "AT$ZRDMG" answers OK and switches the phone to the diagnostic
// protocol; other AT commands get OK or ERROR; flag bytes and anything that
// is not an AT command are ignored. Owned by the engine; under its lock.
#pragma once

#include <string>
#include <string_view>

#include "sim/personality.h"

namespace vemo::sim {

class DataPersonality final : public Personality {
public:
    bool framed() const override { return false; }
    std::size_t receiveRaw(ByteView bytes, Exchange& exchange) override;
    void receivePacket(ByteView, Exchange&) override { }
    void enter() override { line_.clear(); }

    // Longest command line kept; longer input is dropped up to its CR.
    static constexpr std::size_t kMaxLine = 256;

private:
    // True when the line switched the phone to another personality.
    bool command(std::string_view line, Exchange& exchange);

    std::string line_;
    bool overflow_ = false;
};

} // namespace vemo::sim
