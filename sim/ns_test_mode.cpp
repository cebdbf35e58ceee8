// The non-signalling test mode (ns_test_mode.h).
//
// Knobs (FactoryTestState values):
//   ns_refuse_<id>      a request id (100 to 118) the phone refuses: CDMA2000
//                       answers with the bad-command reply (19), EVDO with
//                       this value as its status
//   ns_never_acquire    1: acquisitions leave the searcher state
//   ns_interval_ms      the logs' period (20)
//   ns_rda_mask         the RDA log's channel mask (1: FCH)
//   ns_rda_flags        its record flags (2: FCH records)
//   ns_rda_frames       frames per RDA log (1)
//   ns_rda_entries      the entry count claimed (default: frames times the
//                       entries per frame; 255 runs past the packet)
//   ns_fch_rate         the decoded FCH rate (4); ns_fch_errors its symbol
//                       errors (3, plus the log's sequence mod 4)
//   ns_agc_rx, ns_agc_tx  raw levels of the AGC logs (signed 16 bits;
//                       -100, 50), plus the sequence mod 8
//   ns_c2i_entries      EVDO finger entries (3, at most 20); ns_c2i their
//                       C/I values (2048)
//   ns_per_value        the packet-error log's raw value (1638)
#include "sim/ns_test_mode.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/async_packets.h"
#include "sim/command_codes.h"
#include "sim/exchange.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

// Byte 8 carries the searcher state passed in, ns.cdmaState from emit; the rest of the payload is
// fixed.
Bytes cdmaFinger(std::uint8_t state)
{
    return makeLogPacket(logcode::kCdma2000Finger, Bytes{0, 1, 0, 0, 1, 0, 8, 0, state, 0, 0, 0});
}

// The payload is a 4-byte head (mask low byte, mask high byte, flags, entry count), then per frame
// an FCH block of 32 bytes, an SCH block of 20 and a DCCH block of 18, each only when its flag bit
// (0x02, 0x08, 0x04) is set, always in that order; the defaults give 4 + 32 = 36 bytes.
Bytes rdaLog(const FactoryTestState& state, std::uint32_t sequence)
{
    const auto mask = static_cast<std::uint16_t>(state.valueOr("ns_rda_mask", 1));
    const auto flags = static_cast<std::uint8_t>(state.valueOr("ns_rda_flags", 2));
    const std::uint32_t frames = std::min<std::uint32_t>(state.valueOr("ns_rda_frames", 1), 20);
    // Any of mask bits 0 to 2 adds 4 entries per frame, any of bits 3 to 5 adds 1 and any of bits
    // 6 to 8 adds 1, so mask 1 gives 4 and 0x1FF gives 6; with frames capped at 20 the derived
    // count stays at most 120.
    const std::uint32_t perFrame = ((mask & 0x007) != 0 ? 4 : 0) + ((mask & 0x038) != 0 ? 1 : 0)
        + ((mask & 0x1C0) != 0 ? 1 : 0);
    // Only the low 8 bits of the knob or derived count are kept, and they are written without
    // being checked against the blocks appended.
    const auto entries = static_cast<std::uint8_t>(state.valueOr("ns_rda_entries", frames * perFrame));
    const auto rate = static_cast<std::uint8_t>(state.valueOr("ns_fch_rate", 4));
    // With the default 3 the errors cycle 3, 4, 5, 6 as the sequence advances, and every block of
    // one log carries the same value.
    const std::uint32_t errors = state.valueOr("ns_fch_errors", 3) + sequence % 4;
    Bytes payload = {static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8), flags, entries};
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        if ((flags & 0x02) != 0) {
            Bytes fch(32, 0);
            // The rate picks the FCH entry holding errors and rate: rate 1 at offset 24, 2 at 16,
            // 3 at 8, any other at 0. Rate 2 fills bytes 20 to 22; byte 6 gets the rate as well,
            // which for rates outside 1 to 3 is the entry's own rate byte.
            const std::size_t entry = rate == 1 ? 24 : rate == 2 ? 16 : rate == 3 ? 8 : 0;
            putU16(fch, entry + 4, errors);
            fch[entry + 6] = rate;
            fch[6] = rate;
            payload.insert(payload.end(), fch.begin(), fch.end());
        }
        if ((flags & 0x08) != 0) {
            Bytes sch(20, 0);
            putU16(sch, 6, errors);
            sch[8] = 3;
            putU16(sch, 16, 2);
            payload.insert(payload.end(), sch.begin(), sch.end());
        }
        if ((flags & 0x04) != 0) {
            Bytes dcch(18, 0);
            putU16(dcch, 12, errors);
            dcch[14] = rate;
            payload.insert(payload.end(), dcch.begin(), dcch.end());
        }
    }
    return makeLogPacket(logcode::kCdma2000Rda, payload);
}

// The data of an AGC log after its id: bytes 18 to 39 of the packet.
Bytes agcData(const FactoryTestState& state, std::uint32_t sequence)
{
    // Each byte starts as sequence times 7 plus its index, low 8 bits kept, so the bytes the
    // levels below leave alone (8 to 18 and 21) change from period to period.
    Bytes data(22);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(sequence * 7 + i);
    }
    const auto rx = static_cast<std::int16_t>(state.valueOr("ns_agc_rx", static_cast<std::uint32_t>(-100)));
    const auto tx = static_cast<std::int16_t>(state.valueOr("ns_agc_tx", 50));
    // With the defaults at sequence 10 (10 mod 8 = 2) the fields hold rx -98 and tx 52, bytes 4
    // and 6 get 47 and 55, and bytes 19 and 20 get -104, each as its 16-bit two's complement
    // pattern.
    putU16(data, 0, static_cast<std::uint16_t>(rx + static_cast<int>(sequence % 8)));
    putU16(data, 2, static_cast<std::uint16_t>(tx + static_cast<int>(sequence % 8)));
    putU16(data, 4, static_cast<std::uint16_t>(tx - 3));
    putU16(data, 6, static_cast<std::uint16_t>(tx + 5));
    putU16(data, 19, static_cast<std::uint16_t>(rx - 4));
    return data;
}

// A 10-byte head carries the searcher state at byte 0 and the entry count at byte 9, then 14 bytes
// per entry; from 2048 the first entry holds 2048, 1024 and 4096 at offsets 6, 10 and 12, and each
// later entry one more in each.
Bytes evdoFinger(const FactoryTestState& state, std::uint8_t searcher)
{
    const std::uint32_t count = std::min<std::uint32_t>(state.valueOr("ns_c2i_entries", 3), 20);
    const std::uint32_t c2i = state.valueOr("ns_c2i", 2048);
    Bytes payload(10, 0);
    payload[0] = searcher;
    putU16(payload, 7, 5);
    payload[9] = static_cast<std::uint8_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Bytes entry(14, 0);
        putU16(entry, 0, 5);
        putU16(entry, 6, c2i + i);
        entry[8] = 1;
        putU16(entry, 10, c2i / 2 + i);
        putU16(entry, 12, c2i * 2 + i);
        payload.insert(payload.end(), entry.begin(), entry.end());
    }
    return makeLogPacket(logcode::kEvdoFinger, payload);
}

Bytes perLog(const FactoryTestState& state, std::uint32_t sequence)
{
    // The sequence goes at offset 0 and the configured raw value at 77; all other bytes stay zero.
    Bytes payload(79, 0);
    putU16(payload, 0, sequence);
    putU16(payload, 77, state.valueOr("ns_per_value", 1638));
    return makeLogPacket(logcode::kEvdoPer, payload);
}

// The logs of one period; false when nothing the mode logs is on.
bool emit(PhoneState& phone, std::vector<Bytes>& out)
{
    // The FTM code counts only while some AGC bit is set. True is returned even when the pilot and
    // state gates below send nothing, which keeps the stream alive until an acquisition; false
    // lets startStream's callback end it.
    FactoryTestState& state = phone.factoryTest;
    NsTestMode& ns = state.ns;
    const LogSettings& logging = phone.logging;
    const bool ftmLogs = logging.enabled(logcode::kFtm) && ns.agcLogs != 0;
    const bool any = ftmLogs || logging.enabled(logcode::kCdma2000Finger) || logging.enabled(logcode::kCdma2000Rda)
        || logging.enabled(logcode::kEvdoFinger) || logging.enabled(logcode::kEvdoPer);
    if (!any) {
        return false;
    }
    // One number per active period, shared by that period's RDA, packet-error and AGC logs.
    const std::uint32_t sequence = ns.sequence++;
    if (logging.enabled(logcode::kCdma2000Finger) && ns.cdmaPilot) {
        out.push_back(cdmaFinger(ns.cdmaState));
    }
    // The RDA log follows only state 8, set by request 102, and does not wait for the pilot flag.
    if (logging.enabled(logcode::kCdma2000Rda) && ns.cdmaState == 8) {
        out.push_back(rdaLog(state, sequence));
    }
    if (logging.enabled(logcode::kEvdoFinger) && ns.evdoPilot) {
        out.push_back(evdoFinger(state, ns.evdoState));
    }
    if (logging.enabled(logcode::kEvdoPer) && (ns.evdoState == 3 || ns.evdoState == 4)) {
        out.push_back(perLog(state, sequence));
    }
    if (ftmLogs) {
        // Ids 4 to 7 use bits 0 to 3 of agcLogs; ids 5 and 7 wait for the EVDO pilot, 4 and 6 for
        // the CDMA2000 one, so agcLogs 0b0101 with only the CDMA2000 pilot sends logs 4 and 6.
        for (std::uint16_t id = 4; id <= 7; ++id) {
            const bool evdo = id == 5 || id == 7;
            if ((ns.agcLogs >> (id - 4) & 1) != 0 && (evdo ? ns.evdoPilot : ns.cdmaPilot)) {
                out.push_back(makeFtmLogPacket(id, agcData(state, sequence)));
            }
        }
    }
    return true;
}

void startStream(Exchange& exchange)
{
    NsTestMode& ns = exchange.phone().factoryTest.ns;
    // While the flag is set, further calls do nothing. The interval is read once below and raised
    // to 1 ms when the knob is 0, so a changed ns_interval_ms applies only to the next stream.
    if (ns.streaming) {
        return;
    }
    ns.streaming = true;
    const Milliseconds interval(std::max<std::uint32_t>(1, exchange.phone().factoryTest.valueOr("ns_interval_ms", 20)));
    exchange.repeatLater(interval, [interval](PhoneState& phone, std::vector<Bytes>& out) {
        if (!emit(phone, out)) {
            // Clearing the flag lets the next accepted request or log switch start a new stream.
            phone.factoryTest.ns.streaming = false;
            return Milliseconds(0);
        }
        return interval;
    });
}

} // namespace

bool answerNsTestMode(ByteView request, std::uint16_t mode, std::uint16_t command, Exchange& exchange)
{
    FactoryTestState& state = exchange.phone().factoryTest;
    NsTestMode& ns = state.ns;
    if (mode == ftm::kLogSwitch) {
        // The FTM log switches (operation 0 on, 1 off) of the AGC logs; the
        // factory-test handler answers them.
        const std::uint16_t id = getU16OrZero(request, ftm::kHeaderSize);
        // A request too short to hold the id reads as 0 and changes nothing. Operation 0 sets the
        // id's bit and starts the stream; any other operation only clears the bit.
        if (id >= 4 && id <= 7) {
            const auto bit = static_cast<std::uint8_t>(1u << (id - 4));
            ns.agcLogs = command == 0 ? (ns.agcLogs | bit) : (ns.agcLogs & ~bit);
            if (command == 0) {
                startStream(exchange);
            }
        }
        return false;
    }
    if (mode != ftm::kCdma2000 && mode != ftm::kEvdo) {
        return false;
    }
    // Refusals are set per command: ns_refuse_105 set to 7 refuses request 105, while 0 or no knob
    // accepts it.
    const std::uint32_t refusal = state.valueOr("ns_refuse_" + std::to_string(command), 0);
    ReplyBuilder reply(request);
    if (mode == ftm::kCdma2000 && refusal != 0) {
        // A refused CDMA2000 request is answered with the bad-command code followed by the whole
        // request, and changes no state.
        Bytes bad(request.size() + 1);
        bad[0] = static_cast<std::uint8_t>(kBadCommand);
        std::copy(request.begin(), request.end(), bad.begin() + 1);
        exchange.reply(bad);
        return true;
    }
    if (mode == ftm::kEvdo) {
        // Padding to 10 bytes makes sure byte 6 exists for the refusal's low byte, which is 0 when
        // the request is accepted.
        reply.resize(std::max<std::size_t>(request.size(), 10));
        reply.u8(6, static_cast<std::uint8_t>(refusal));
    }
    exchange.reply(reply.take());
    if (refusal != 0) {
        return true;
    }
    // Set by requests 100 and 113, never cleared here, and set even while ns_never_acquire holds
    // the states still.
    ns.cdmaPilot = ns.cdmaPilot || command == 100;
    ns.evdoPilot = ns.evdoPilot || command == 113;
    if (state.valueOr("ns_never_acquire", 0) == 0) {
        switch (command) {
        case 100: ns.cdmaState = 3; break;
        case 101: ns.cdmaState = 4; break;
        case 102: ns.cdmaState = 8; break;
        case 108: ns.cdmaState = 0; break;
        case 113: ns.evdoState = 2; break;
        case 114: ns.evdoState = 3; break;
        case 117: ns.evdoState = 4; break;
        case 118: ns.evdoState = 0; break;
        default: break;
        }
    }
    startStream(exchange);
    return true;
}

} // namespace vemo::sim
