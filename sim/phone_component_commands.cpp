// The requests the phone component makes of a phone beyond the basic
// ones: the feature query, the antenna RSSI, NV peek (refused while the
// phone's security switch is on), the serial change that leaves
// diagnostic mode for data mode, dynamic features (subsystem 30) and the
// second processor reached behind the tunnel prefix 6F 00 00 00.
#include <algorithm>

#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::size_t kPeekMaximum = 32;

// 0x51: command, mask length, the mask.
void featureQuery(ByteView request, Exchange& exchange)
{
    const Bytes& mask = exchange.phone().config.featureMask;
    auto reply = ReplyBuilder::header(request, 1);
    reply.appendU16(static_cast<std::uint16_t>(mask.size())).appendBytes(mask);
    exchange.reply(reply.take());
}

// 0x45: command and the 16-bit RSSI.
void rssi(ByteView request, Exchange& exchange)
{
    auto reply = ReplyBuilder::header(request, 1);
    reply.appendU16(exchange.phone().config.rssi);
    exchange.reply(reply.take());
}

// 0x11, address u16, count: the request and 32 bytes of memory from the
// address (the unused tail zero).
void nvPeek(ByteView request, Exchange& exchange)
{
    if (request.size() != 4) {
        exchange.reply(refusal(kBadLength, request));
        return;
    }
    PhoneState& phone = exchange.phone();
    if (phone.config.nvPeekSecured) {
        exchange.reply(refusal(kBadSecurityMode, request));
        return;
    }
    const std::size_t count = request[3];
    if (count > kPeekMaximum) {
        exchange.reply(refusal(kBadParameters, request));
        return;
    }
    Bytes reply = echo(request);
    Bytes data = phone.memory.read(getU16(request, 1), count);
    data.resize(kPeekMaximum, 0);
    reply.insert(reply.end(), data.begin(), data.end());
    exchange.reply(std::move(reply));
}

// 0x44: echoed, then the phone talks AT commands again.
void serialChange(ByteView request, Exchange& exchange)
{
    exchange.reply(echo(request));
    exchange.switchMode(PhoneMode::Data);
}

// 4B 1E command u16 ...: 0 stores an 18-byte record, 1 reads it back, 7
// lists the items, 8 verifies one (its dependencies), 9 writes items.
void dynamicFeature(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    Bytes reply(request.begin(), request.begin() + 4);
    switch (getU16(request, 2)) {
    case 0:
        if (request.size() < 4 + 16) {
            exchange.reply(refusal(kBadLength, request));
            return;
        }
        if (phone.dynamicPutResult == 0) {
            phone.dynamicFeature.assign(request.begin() + 4,
                request.begin() + std::min<std::size_t>(request.size(), 22));
            phone.dynamicFeature.resize(18, 0);
        }
        reply.push_back(phone.dynamicPutResult);
        break;
    case 1:
        reply.push_back(1);
        reply.insert(reply.end(), phone.dynamicFeature.begin(), phone.dynamicFeature.end());
        break;
    case 7:
        reply.push_back(0);
        reply.insert(reply.end(), phone.dynamicItems.begin(), phone.dynamicItems.end());
        break;
    case 8:
        if (request.size() != 7) {
            exchange.reply(refusal(kBadLength, request));
            return;
        }
        reply.push_back(0);
        reply.push_back(request[4]); // an item depends on itself only
        break;
    case 9:
        phone.dynamicItems.assign(request.begin() + 4, request.end());
        reply.push_back(0);
        break;
    default: exchange.reply(refusal(kBadCommand, request)); return;
    }
    exchange.reply(std::move(reply));
}

// 6F 00 00 00 and a request for the second processor: its answer behind
// the same four bytes. It knows version, status, mode control, error
// clear and the download switch; anything else it refuses.
void secondProcessor(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    if (!phone.config.secondProcessor || request.size() < 5 || request[1] != 0 || request[2] != 0 || request[3] != 0) {
        exchange.reply(refusal(kBadCommand, request));
        return;
    }
    const ByteView inner = request.subspan(4);
    Bytes answer;
    switch (inner[0]) {
    case diag::kVersion: answer = versionRecord(phone.config.secondProcessorVersion); break;
    case diag::kStatus: answer = statusRecord(phone, phone.secondOnline); break;
    case diag::kControl:
        if (inner.size() != 3) {
            answer = refusal(kBadLength, inner);
            break;
        }
        answer = echo(inner);
        if (getU16(inner, 1) == diag::kOffline) {
            phone.secondOnline = false;
        } else if (getU16(inner, 1) == diag::kReset) {
            phone.secondOnline = true;
            phone.secondDownload = false;
        }
        break;
    case diag::kErrorClear: answer = echo(inner); break;
    case diag::kDownload:
        answer = echo(inner);
        phone.secondDownload = true;
        break;
    default: answer = refusal(kBadCommand, inner); break;
    }
    Bytes reply(request.begin(), request.begin() + 4);
    reply.insert(reply.end(), answer.begin(), answer.end());
    exchange.reply(std::move(reply));
}

} // namespace

Bytes defaultFeatureMask()
{
    Bytes mask(24, 0);
    mask[0] = 0x07;
    mask[21] = 0x08; // the newer roaming-list format
    return mask;
}

void installPhoneComponentCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setCommand(diag::kFeatureQuery, featureQuery);
    diagnostic.setCommand(diag::kRssi, rssi);
    diagnostic.setCommand(diag::kNvPeek, nvPeek);
    diagnostic.setCommand(diag::kSerialChange, serialChange);
    diagnostic.setCommand(diag::kTunnel, secondProcessor);
    diagnostic.setSubsystem(subsystem::kDynamicFeature, dynamicFeature);
}

} // namespace vemo::sim
