// The radio test mode's steps (ber_test_mode.h). A request is answered with
// itself, at least 12 bytes, its status byte at offset 10 (GSM, EGPRS,
// WCDMA) or 11 (HSDPA); an accepted step changes the phone's state and is
// confirmed by its sub-log: byte 18 of the log packet the sub-log id, then
// its values.
//
// Knobs, by the step's name (table below), in FactoryTestState values:
//   ber_refuse_<step>   the reply's status (default 0: accepted)
//   ber_late_<step>     ms before the confirmation (default log_delay_ms, 20)
//   ber_silent_<step>   1: no confirmation
//   ber_fail_<step>     1: the confirmation carries a failing value (BCCH not
//                       found, assignment status 1, acquire/set-up status 0)
//   ber_cut_<step>      bytes cut from the confirmation's end
//   wcdma_start_failures  how many WCDMA starts go unconfirmed (counted down)
// Values: gsm_rxlev (40), gsm_rxqual (2), gsm_sch_data (0x5A),
// gsm_channel_type (1), gsm_crc_pass (1), egprs_rxlev (35),
// wcdma_scr_code (7), srb_uplink_indication (1; 0: the SRB loopback
// confirms the downlink flow only), report_interval_ms (20; dedicated reports, PH data
// and serving measurements), agc_interval_ms (20), agc_bytes (14: the AGC
// record's bytes after its id), secondary_chain_status (0).
#include "sim/ber_test_mode.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/async_packets.h"
#include "sim/command_codes.h"
#include "sim/exchange.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::uint16_t kSecondaryChainCommand = 120;

// The steps by command group and command: the name their knobs carry.
struct Step {
    std::uint16_t group;
    std::uint16_t command;
    const char* name;
};
constexpr Step kSteps[] = {
    {ftm::kGsm, 0, "gsm_start"},
    {ftm::kGsm, 1, "gsm_bcch"},
    {ftm::kGsm, 2, "gsm_idle"},
    {ftm::kGsm, 3, "gsm_loopback"},
    {ftm::kGsm, 4, "gsm_assign"},
    {ftm::kGsm, 5, "gsm_release"},
    {ftm::kGsm, 6, "gsm_stop"},
    {ftm::kGsm, 7, "gsm_handover"},
    {ftm::kGsm, 256, "egprs_idle"},
    {ftm::kGsm, 257, "egprs_srb"},
    {ftm::kGsm, 258, "egprs_dl"},
    {ftm::kGsm, 259, "egprs_ul"},
    {ftm::kGsm, 260, "egprs_release_all"},
    {ftm::kGsm, 261, "egprs_release_ul"},
    {ftm::kWcdma, 0, "wcdma_start"},
    {ftm::kWcdma, 1, "wcdma_stop"},
    {ftm::kWcdma, 2, "wcdma_idle"},
    {ftm::kWcdma, 3, "wcdma_acquire"},
    {ftm::kWcdma, 4, "wcdma_rmc"},
    {ftm::kWcdma, 5, "wcdma_handover"},
    {ftm::kWcdma, 256, "hs_start"},
    {ftm::kWcdma, 257, "hs_stop"},
    {ftm::kWcdma, 258, "hs_reconfig"},
    {ftm::kWcdma, 259, "hs_pdsch"},
    {ftm::kWcdma, 260, "hs_scch"},
    {ftm::kWcdma, 261, "hs_dsch"},
    {ftm::kWcdma, 262, "hs_dpcch"},
};

const char* stepName(std::uint16_t group, std::uint16_t command)
{
    const auto found = std::find_if(std::begin(kSteps), std::end(kSteps),
        [&](const Step& step) { return step.group == group && step.command == command; });
    return found == std::end(kSteps) ? nullptr : found->name;
}

// One request's answer and confirmations.
class StepRun {
public:
    StepRun(Exchange& exchange, const char* name)
        : exchange_(exchange)
        , state_(exchange.phone().factoryTest)
        , name_(name)
    {
    }
    std::uint32_t knob(const char* what, std::uint32_t fallback = 0) const
    {
        return state_.valueOr(std::string("ber_") + what + "_" + name_, fallback);
    }
    bool fails() const { return knob("fail") != 0; }
    std::uint32_t value(const char* name, std::uint32_t fallback) const { return state_.valueOr(name, fallback); }

    // Sends a sub-log of `log` (its id and values) after the step's delay,
    // unless the step is silent; the cut knob shortens it. Several
    // confirmations of one step keep their order.
    void confirm(std::uint16_t log, Bytes record)
    {
        if (knob("silent") != 0) {
            return;
        }
        if (!state_.sendsFtmLogs(exchange_.phone().logging)) {
            return;
        }
        const std::size_t cut = std::min<std::size_t>(knob("cut"), record.size());
        record.erase(record.end() - static_cast<std::ptrdiff_t>(cut), record.end());
        const Milliseconds delay(knob("late", state_.valueOr("log_delay_ms", 20)) + confirmations_++);
        exchange_.sendLater(makeFtmLogPacket(log, record), delay);
    }

private:
    Exchange& exchange_;
    const FactoryTestState& state_;
    std::string name_;
    std::uint32_t confirmations_ = 0;
};

// A GSM report stream, FTM log 4101 sub-logs every report_interval_ms
// (20), while the state flag `on` holds in the generation it was started
// in: the flag going down or a new start ends it.
void startGsmReports(Exchange& exchange, bool BerTestMode::*on, std::uint32_t BerTestMode::*generationOf,
    std::vector<Bytes> (*records)(const FactoryTestState& state))
{
    FactoryTestState& state = exchange.phone().factoryTest;
    const std::uint32_t generation = ++(state.ber.*generationOf);
    const Milliseconds interval(std::max<std::uint32_t>(1, state.valueOr("report_interval_ms", 20)));
    exchange.repeatLater(interval, [=](PhoneState& phone, std::vector<Bytes>& out) {
        const BerTestMode& now = phone.factoryTest.ber;
        if (!(now.*on) || now.*generationOf != generation) {
            return Milliseconds(0);
        }
        if (phone.factoryTest.sendsFtmLogs(phone.logging)) {
            for (const Bytes& record : records(phone.factoryTest)) {
                out.push_back(makeFtmLogPacket(ftm::kGsmBer, record));
            }
        }
        return interval;
    });
}

// Dedicated reports and PH data indications, while the traffic channel is up.
std::vector<Bytes> trafficReports(const FactoryTestState& state)
{
    return std::vector<Bytes>{
        {6, static_cast<std::uint8_t>(state.valueOr("gsm_channel_type", 1)),
            static_cast<std::uint8_t>(state.valueOr("gsm_crc_pass", 1))},
        {7, static_cast<std::uint8_t>(state.valueOr("gsm_rxlev", 40)),
            static_cast<std::uint8_t>(state.valueOr("gsm_rxqual", 2))},
    };
}

// Serving-cell measurements, in packet idle mode.
std::vector<Bytes> servingMeasurements(const FactoryTestState& state)
{
    return std::vector<Bytes>{{66, static_cast<std::uint8_t>(state.valueOr("egprs_rxlev", 35))}};
}

void startAgcLog(Exchange& exchange)
{
    BerTestMode& ber = exchange.phone().factoryTest.ber;
    const std::uint32_t generation = ++ber.agcGeneration;
    const Milliseconds interval(
        std::max<std::uint32_t>(1, exchange.phone().factoryTest.valueOr("agc_interval_ms", 20)));
    exchange.repeatLater(interval, [generation, interval](PhoneState& phone, std::vector<Bytes>& out) {
        BerTestMode& now = phone.factoryTest.ber;
        if (now.agcGeneration != generation) {
            return Milliseconds(0);
        }
        if (phone.logging.enabled(logcode::kFtm)) {
            // A counter, then bytes counting on from it: 14 bytes after the id.
            const std::uint32_t sequence = now.agcSequence++;
            Bytes record(std::min<std::uint32_t>(phone.factoryTest.valueOr("agc_bytes", 14), 64));
            for (std::size_t i = 0; i < record.size(); ++i) {
                record[i] = static_cast<std::uint8_t>(sequence + i);
            }
            out.push_back(makeFtmLogPacket(ftm::kWcdmaAgc, record));
        }
        return interval;
    });
}

// The reply: the request, at least 12 bytes, with its status at `at`.
void answer(ByteView request, Exchange& exchange, std::size_t at, std::uint8_t status)
{
    ReplyBuilder reply(request);
    reply.resize(std::max<std::size_t>(request.size(), 12));
    reply.u8(at, status);
    exchange.reply(reply.take());
}

void runGsmStep(std::uint16_t command, ByteView request, StepRun& step, Exchange& exchange)
{
    BerTestMode& ber = exchange.phone().factoryTest.ber;
    const bool fail = step.fails();
    switch (command) {
    case 0:
        ber.gsm = true;
        step.confirm(ftm::kGsmBer, {0});
        break;
    case 1:
        step.confirm(ftm::kGsmBer,
            {1, static_cast<std::uint8_t>(fail ? 0 : 1), static_cast<std::uint8_t>(step.value("gsm_sch_data", 0x5A))});
        break;
    case 2:
        ber.gsmIdle = true;
        step.confirm(ftm::kGsmBer, {2});
        break;
    case 4:
    case 7:
        // A channel assignment or a handover: a new traffic channel.
        ber.gsmTraffic = !fail;
        step.confirm(ftm::kGsmBer, {3, static_cast<std::uint8_t>(fail ? 1 : 0)});
        if (!fail) {
            startGsmReports(exchange, &BerTestMode::gsmTraffic, &BerTestMode::trafficGeneration, trafficReports);
        }
        break;
    case 5:
        ber.gsmTraffic = false;
        step.confirm(ftm::kGsmBer, {4});
        break;
    case 6:
        ber.gsm = ber.gsmIdle = ber.gsmTraffic = ber.egprsIdle = false;
        step.confirm(ftm::kGsmBer, {5});
        break;
    case 256:
        ber.egprsIdle = true;
        step.confirm(ftm::kGsmBer, {2});
        startGsmReports(exchange, &BerTestMode::egprsIdle, &BerTestMode::measurementGeneration, servingMeasurements);
        break;
    case 257:
        // The downlink flow, then the uplink one: both established.
        step.confirm(ftm::kGsmBer, {64, 0, 0});
        if (step.value("srb_uplink_indication", 1) != 0) {
            step.confirm(ftm::kGsmBer, {64, 1, 0});
        }
        break;
    case 260:
        step.confirm(ftm::kGsmBer, {64, 0, 1});
        step.confirm(ftm::kGsmBer, {64, 1, 1});
        break;
    case 261: step.confirm(ftm::kGsmBer, {64, 1, 1}); break;
    default: break; // the loopback type and the flows' configurations: the status only
    }
    (void)request;
}

void runWcdmaStep(std::uint16_t command, ByteView request, StepRun& step, Exchange& exchange)
{
    FactoryTestState& state = exchange.phone().factoryTest;
    BerTestMode& ber = state.ber;
    const bool fail = step.fails();
    switch (command) {
    case 0:
        if (const std::uint32_t failures = state.valueOr("wcdma_start_failures", 0); failures > 0) {
            state.values["wcdma_start_failures"] = failures - 1;
            break;
        }
        ber.wcdma = true;
        step.confirm(ftm::kWcdmaBer, {0});
        break;
    case 1:
        ber.wcdma = ber.wcdmaIdle = ber.wcdmaChannel = ber.hsdpa = false;
        step.confirm(ftm::kWcdmaBer, {1});
        break;
    case 2:
        ber.wcdmaIdle = true;
        step.confirm(ftm::kWcdmaBer, {2});
        break;
    case 3: {
        // Status, the channel's low byte as the frequency, a spare byte, the
        // scrambling code.
        const std::uint16_t channel = getU16OrZero(request, ftm::kHeaderSize + 2);
        step.confirm(ftm::kWcdmaBer,
            {3, static_cast<std::uint8_t>(fail ? 0 : 1), static_cast<std::uint8_t>(channel), 0,
                static_cast<std::uint8_t>(step.value("wcdma_scr_code", 7))});
        break;
    }
    case 4:
    case 5:
        ber.wcdmaChannel = !fail;
        step.confirm(ftm::kWcdmaBer, {4, static_cast<std::uint8_t>(fail ? 0 : 1)});
        step.confirm(ftm::kWcdmaBer, {5, static_cast<std::uint8_t>(fail ? 0 : 1)});
        break;
    case 256:
        ber.hsdpa = true;
        step.confirm(ftm::kWcdmaBer, {64, 0});
        break;
    case 257:
        ber.hsdpa = false;
        step.confirm(ftm::kWcdmaBer, {65, 0});
        break;
    case 258: step.confirm(ftm::kWcdmaBer, {66, 0}); break;
    default: break; // the HSDPA channel configurations: the status only
    }
}

} // namespace

bool answerBerTestMode(ByteView request, std::uint16_t group, std::uint16_t command, Exchange& exchange)
{
    FactoryTestState& state = exchange.phone().factoryTest;
    if (group == ftm::kLogSwitch) {
        // The FTM log switches (operation 0 on, 1 off) of the AGC log; the
        // factory-test handler answers them.
        if (getU16OrZero(request, ftm::kHeaderSize) == ftm::kWcdmaAgc) {
            if (command == 0) {
                startAgcLog(exchange);
            } else if (command == 1) {
                ++state.ber.agcGeneration;
            }
        }
        return false;
    }
    if (group == ftm::kSecondaryChain && command == kSecondaryChainCommand) {
        ReplyBuilder reply(request);
        reply.appendU16(static_cast<std::uint16_t>(state.valueOr("secondary_chain_status", 0)));
        exchange.reply(reply.take());
        return true;
    }
    const char* name = stepName(group, command);
    if (name == nullptr || request.size() < ftm::kHeaderSize) {
        return false;
    }
    StepRun step(exchange, name);
    const bool hsdpa = group == ftm::kWcdma && command >= 256;
    const auto status = static_cast<std::uint8_t>(step.knob("refuse"));
    answer(request, exchange, hsdpa ? 11 : 10, status);
    if (status != 0) {
        return true;
    }
    if (group == ftm::kGsm) {
        runGsmStep(command, request, step, exchange);
    } else {
        runWcdmaStep(command, request, step, exchange);
    }
    return true;
}

} // namespace vemo::sim
