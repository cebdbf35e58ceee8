// The SIM interface (GSDI, 128 33 72) and the display capture (128 16 2),
// both answered as delayed-response exchanges: an immediate reply that
// announces a response id with count 0, then one delayed response (count
// 1) with the same header. A GSDI delayed response carries the GSDI status
// at byte 20, a data length at 24 and the data from 28; the on-chip SIM
// activation (97) is answered at once. The knobs are SimCard's and
// DisplayState's (sim_card.h).
#include <algorithm>
#include <optional>
#include <string>

#include "sim/command_codes.h"
#include "sim/diagnostic_personality.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

constexpr std::uint16_t kGsdiCommand = 72;
enum GsdiCommand : std::uint32_t {
    kSecureDeviceInfo = 86,
    kSimSecureStore = 87,
    kRootKeyWrite = 88,
    kRootKeyRead = 89,
    kSimSecureRead = 90,
    kActivateOnChipSim = 97,
};
// 128 33 72 (u16), 1 (u32), the command (u32), slot, id length, the id (16).
constexpr std::size_t kGsdiHeaderLength = 30;
constexpr std::size_t kGsdiStatusAt = 20;
constexpr std::size_t kGsdiResponseHead = 28;

constexpr std::uint16_t kDisplayCapture = 2;
// 128 16 2 (u16), display id, row, column, height, width (u16 each), name.
constexpr std::size_t kCaptureHeaderLength = 13;

Bytes gsdiResponse(ByteView request, std::uint16_t id, std::uint16_t count, const SimCard& sim, const Bytes* data)
{
    ReplyBuilder reply(delayedHeader(request, 0, id, count));
    reply.u32(kGsdiStatusAt, sim.gsdiStatus);
    const std::uint32_t length = data != nullptr ? static_cast<std::uint32_t>(data->size()) : 0;
    reply.u32(24, length + (data != nullptr ? sim.lengthExcess : 0));
    if (data != nullptr) {
        reply.bytes(kGsdiResponseHead, *data);
    }
    return reply.take();
}

// The data a store request carries after its length, which must match.
std::optional<Bytes> storedData(ByteView request)
{
    if (request.size() < kGsdiHeaderLength + 4) {
        return std::nullopt;
    }
    const std::uint32_t length = getU32(request, kGsdiHeaderLength);
    if (length != request.size() - kGsdiHeaderLength - 4) {
        return std::nullopt;
    }
    return Bytes(request.begin() + kGsdiHeaderLength + 4, request.end());
}

void gsdi(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    SimCard& sim = phone.sim;
    if (request.size() < kGsdiHeaderLength || getU16(request, 2) != kGsdiCommand) {
        exchange.reply(refusal(request.size() < kGsdiHeaderLength ? kBadLength : kBadCommand, request));
        return;
    }
    const std::uint32_t command = getU32(request, 8);
    if (command == kActivateOnChipSim) {
        sim.onChipActive = true;
        ++sim.gsdiRequests;
        ReplyBuilder reply = ReplyBuilder::header(request, 4);
        reply.u32(4, 0).u32(kGsdiStatusAt, sim.gsdiStatus);
        exchange.reply(reply.take());
        return;
    }
    const Bytes* data = nullptr;
    switch (command) {
    case kSecureDeviceInfo: break;
    case kSimSecureStore:
    case kRootKeyWrite: {
        std::optional<Bytes> stored = storedData(request);
        if (!stored) {
            exchange.reply(refusal(kBadLength, request));
            return;
        }
        if (sim.gsdiStatus == 0) {
            (command == kRootKeyWrite ? sim.rootKey : sim.secureData) = std::move(*stored);
        }
        break;
    }
    case kRootKeyRead: data = &sim.rootKey; break;
    case kSimSecureRead: data = &sim.secureData; break;
    default: exchange.reply(refusal(kBadCommand, request)); return;
    }
    ++sim.gsdiRequests;
    if (sim.zeroResponseId) {
        exchange.reply(delayedHeader(request, 0, 0, 0));
        return;
    }
    const std::uint16_t id = nextResponseId(phone);
    exchange.reply(delayedHeader(request, 0, id, 0));
    if (sim.missingResponse) {
        return;
    }
    if (sim.countTwoFirst) {
        exchange.sendLater(gsdiResponse(request, id, 2, sim, data), sim.responseTime);
    }
    exchange.sendLater(gsdiResponse(request, id, 1, sim, data), sim.responseTime * (sim.countTwoFirst ? 2 : 1));
}

// The region as a 24-bit bottom-up BMP: file header, information header,
// rows of blue, green, red padded to four bytes.
Bytes bitmap(std::uint16_t row, std::uint16_t column, std::uint16_t height, std::uint16_t width)
{
    const std::size_t stride = (std::size_t{width} * 3 + 3) & ~std::size_t{3};
    const std::uint32_t imageSize = static_cast<std::uint32_t>(stride * height);
    Bytes file = {'B', 'M'};
    appendU32(file, 54 + imageSize);
    appendU32(file, 0);
    appendU32(file, 54);
    for (const std::uint32_t value : {40u, std::uint32_t{width}, std::uint32_t{height}}) {
        appendU32(file, value);
    }
    file.insert(file.end(), {1, 0, 24, 0});
    for (const std::uint32_t value : {0u, imageSize, 2835u, 2835u, 0u, 0u}) {
        appendU32(file, value);
    }
    for (unsigned line = height; line-- > 0;) {
        const std::size_t start = file.size();
        for (unsigned x = 0; x < width; ++x) {
            const Rgb pixel = displayPixel(row + line, column + x);
            file.insert(file.end(), {pixel.blue, pixel.green, pixel.red});
        }
        file.resize(start + stride, 0);
    }
    return file;
}

// The capture: a region inside the display and a terminated file name are
// written as a BMP file; otherwise the delayed response's status is 1.
void displayCapture(ByteView request, Exchange& exchange)
{
    PhoneState& phone = exchange.phone();
    if (request.size() < kCaptureHeaderLength + 1 || getU16(request, 2) != kDisplayCapture) {
        exchange.reply(refusal(request.size() < kCaptureHeaderLength + 1 ? kBadLength : kBadCommand, request));
        return;
    }
    const std::uint16_t row = getU16(request, 5);
    const std::uint16_t column = getU16(request, 7);
    const std::uint16_t height = getU16(request, 9);
    const std::uint16_t width = getU16(request, 11);
    const auto nameStart = request.begin() + kCaptureHeaderLength;
    const auto terminator = std::find(nameStart, request.end(), 0);
    std::uint32_t status = phone.display.captureStatus;
    const bool inside = height != 0 && width != 0 && row + height <= phone.display.height
        && column + width <= phone.display.width;
    if (status == 0
        && (!inside || terminator == request.end() || terminator == nameStart
            || phone.efs.putFile(std::string(nameStart, terminator), bitmap(row, column, height, width)) != 0)) {
        status = 1;
    }
    if (status == 0) {
        ++phone.display.captures;
    }
    const std::uint16_t id = nextResponseId(phone);
    exchange.reply(delayedHeader(request, 0, id, 0));
    exchange.sendLater(delayedHeader(request, status, id, 1), phone.config.delayedResponseTime);
}

} // namespace

void installSimCommands(DiagnosticPersonality& diagnostic)
{
    diagnostic.setSubsystemV2(subsystem::kGsdi, gsdi);
    diagnostic.setSubsystemV2(subsystem::kDisplay, displayCapture);
}

} // namespace vemo::sim
