/*
 * Answers boot-loader requests by their first byte. Writes copy their payload into the flash
 * store's RAM; erase and nop only acknowledge. Go records the start address and, unless the
 * programmer knob is set, hands the phone to programmer mode. The parameter request reports knob
 * values, and reset reboots. The knobs in FlashKnobs can refuse writes and erases with a chosen
 * reason, and a refusal is always a three-byte negative acknowledgement.
 */
#include "sim/kelb_boot_loader.h"

#include "sim/command_codes.h"

namespace vemo::sim {

namespace {

std::uint32_t bigEndian(ByteView bytes, std::size_t offset, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Most significant byte first: bytes 0x12 0x34 0x56 read with width 3 give 0x123456.
        value = value << 8 | bytes[offset + i];
    }
    return value;
}

Bytes nak(std::uint8_t reason)
{
    return Bytes{loader::kNak, 0x00, reason};
}

// The fault knob: true when this write or erase is refused.
bool refusedByKnob(FlashKnobs& knobs)
{
    // A reason of 0 turns the knob off, and then no use of it is taken.
    return knobs.nakReason != 0 && takeKnobUse(knobs.nakTimes);
}

void write(ByteView packet, std::size_t addressWidth, Exchange& exchange)
{
    FlashState& flash = exchange.phone().flash;
    // Command byte, address and a two-byte length: 6 bytes for the 24-bit write, 7 for the 32-bit
    // one.
    const std::size_t header = 1 + addressWidth + 2;
    if (packet.size() < header) {
        exchange.reply(nak(loader::kNakBadLength));
        return;
    }
    const std::uint32_t address = bigEndian(packet, 1, addressWidth);
    const std::size_t length = bigEndian(packet, 1 + addressWidth, 2);
    // The declared length must match the payload exactly, so extra or missing bytes are both
    // refused.
    if (packet.size() != header + length) {
        exchange.reply(nak(loader::kNakBadLength));
        return;
    }
    if (length > flash.knobs.kelbMaxWrite) {
        exchange.reply(nak(loader::kNakTooLarge));
        return;
    }
    if (refusedByKnob(flash.knobs)) {
        exchange.reply(nak(flash.knobs.nakReason));
        return;
    }
    // The length and knob checks come first, so a refused write leaves RAM untouched.
    if (!flash.store.writeRam(address, packet.subspan(header))) {
        exchange.reply(nak(loader::kNakBadAddress));
        return;
    }
    exchange.reply(Bytes{loader::kAck});
}

} // namespace

void KelbBootLoader::receivePacket(ByteView packet, Exchange& exchange)
{
    FlashState& flash = exchange.phone().flash;
    switch (packet[0]) {
    case loader::kWrite: write(packet, 3, exchange); return;
    case loader::kWrite32: write(packet, 4, exchange); return;
    case loader::kErase:
        if (packet.size() != 7) {
            exchange.reply(nak(loader::kNakBadLength));
        } else if (refusedByKnob(flash.knobs)) {
            exchange.reply(nak(flash.knobs.nakReason));
        } else {
            exchange.reply(Bytes{loader::kAck});
        }
        return;
    case loader::kGo:
        if (packet.size() != 5) {
            exchange.reply(nak(loader::kNakBadLength));
            return;
        }
        // Two 16-bit halves: bytes 12 34 56 78 give the address 0x12345678.
        flash.store.goAddress = bigEndian(packet, 1, 2) << 16 | bigEndian(packet, 3, 2);
        exchange.reply(Bytes{loader::kAck});
        // With this knob set, go only acknowledges, and the boot loader keeps answering.
        if (flash.knobs.kelbProgrammer) {
            return;
        }
        // The programmer runs from here on and waits for its hello.
        flash.session = FlashSession{};
        // The session is cleared and the programmer counts as ready only after its start delay
        // from now.
        flash.programmerReady = exchange.now() + Milliseconds(flash.knobs.programmerStartMs);
        exchange.switchMode(PhoneMode::Programmer);
        return;
    case loader::kNop: exchange.reply(Bytes{loader::kAck}); return;
    case loader::kParameterRequest: {
        const FlashKnobs& knobs = flash.knobs;
        exchange.reply(Bytes{loader::kParameters, knobs.kelbVersion, 0x00,
            static_cast<std::uint8_t>(knobs.kelbMaxWrite >> 8), static_cast<std::uint8_t>(knobs.kelbMaxWrite),
            knobs.familyModel, knobs.flashSizeCode, knobs.flashDeviceCode});
        return;
    }
    case loader::kReset:
        exchange.reply(Bytes{loader::kAck});
        exchange.reboot();
        return;
    default: exchange.reply(nak(loader::kNakInvalidCommand)); return;
    }
}

} // namespace vemo::sim
