/*
 * Answers the flash programmer's streaming packets against the phone's FlashState. receivePacket()
 * ignores packets until programmerReady. Before any reply other than a streamed write's, it sends
 * a held write acknowledgement. The error knob may answer first; after that, the first byte picks
 * the handler. Hello resets the session and describes the flash. Open and multi-image open point
 * writes at linear flash or at an image partition. Writes, reads and hashes go through FlashStore,
 * and close, erase, reset and power-off persist it. The knobs in FlashKnobs drop, hold back or
 * fail replies.
 */
#include "sim/streaming_programmer.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "sim/command_codes.h"
#include "sim/reply_builder.h"

namespace vemo::sim {

namespace {

// Reads longer than this many bytes are refused with a too-large error.
constexpr std::size_t kLongestRead = 1024;

Bytes errorReply(std::uint32_t code, std::string_view text)
{
    ReplyBuilder reply;
    // The text is cut to 79 bytes, so a 100-byte message sends only its first 79.
    reply.appendU8(streaming::kError).appendU32(code).appendBytes(view(text.substr(0, 79)));
    return reply.take();
}

// A request shorter than its fields gets the bad-length error reply that
// names it ("<what> packet too short"); true when it was answered so.
bool tooShort(ByteView packet, std::size_t least, std::string_view what, Exchange& exchange)
{
    if (packet.size() >= least) {
        return false;
    }
    exchange.reply(errorReply(kErrorBadLength, std::string(what) + " packet too short"));
    return true;
}

bool sameText(ByteView bytes, std::string_view text)
{
    // Compares only the first text.size() bytes, ignoring case, so trailing bytes after the
    // expected text are accepted.
    return bytes.size() >= text.size()
        && std::equal(text.begin(), text.end(), bytes.begin(), [](char expected, std::uint8_t got) {
               return std::tolower(static_cast<unsigned char>(expected)) == std::tolower(got);
           });
}

Bytes helloReply(const FlashStore& store, const FlashKnobs& knobs)
{
    const FlashLayout& layout = store.layout();
    ReplyBuilder reply;
    reply.appendU8(streaming::kHelloReply).appendBytes(view(streaming::kTargetText));
    reply.appendU8(knobs.helloVersion).appendU8(knobs.compatibleVersion);
    reply.appendU32(knobs.blockSize).appendU32(layout.base);
    // The name length is sent as one byte, so at most 255 characters of the name go out.
    const std::string_view name = std::string_view(layout.deviceName).substr(0, 255);
    reply.appendU8(static_cast<std::uint8_t>(name.size())).appendBytes(view(name));
    reply.appendU16(knobs.window);
    // The sector count is a u16, so a layout with more than 65535 sectors lists only the first
    // 65535.
    const std::size_t sectors = std::min<std::size_t>(layout.sectors.size(), 0xFFFF);
    reply.appendU16(static_cast<std::uint16_t>(sectors));
    for (std::size_t i = 0; i < sectors; ++i) {
        reply.appendU32(layout.sectors[i]);
    }
    // The featureByte knob decides whether the trailing features byte is sent at all.
    if (knobs.featureByte) {
        reply.appendU8(knobs.features);
    }
    return reply.take();
}

// Sends a reordered acknowledgement that still waits, before any other reply.
void flushHeldAck(FlashState& flash, Exchange& exchange)
{
    if (flash.session.heldAck) {
        exchange.reply(std::move(*flash.session.heldAck));
        flash.session.heldAck.reset();
    }
}

// A write's acknowledgement, through the drop and reorder knobs.
void acknowledgeWrite(FlashState& flash, Bytes ack, Exchange& exchange)
{
    FlashKnobs& knobs = flash.knobs;
    // Dropping is checked before reordering, and the data was already stored, so only the
    // acknowledgement is lost.
    if (knobs.dropAcks > 0) {
        --knobs.dropAcks;
        return;
    }
    // Only one acknowledgement is held at a time. The next acknowledgement goes out directly and
    // the held one follows right after, so writes A then B are acknowledged B, A.
    if (knobs.reorderAcks > 0 && !flash.session.heldAck) {
        --knobs.reorderAcks;
        flash.session.heldAck = std::move(ack);
        return;
    }
    exchange.reply(std::move(ack));
    flushHeldAck(flash, exchange);
}

// Stores a write where the session points it; an error code or 0.
std::uint32_t store(FlashState& flash, std::uint32_t address, ByteView data)
{
    // After a multi-image open, the address is an offset into that partition. Otherwise it is
    // absolute: with base 0x1000, address 0x1200 writes at linear offset 0x200.
    if (flash.session.imagePartition >= 0) {
        if (!flash.store.writePartition(flash.session.imagePartition, address, data)) {
            return kErrorBadAddress;
        }
        flash.session.wroteImage = true;
        return 0;
    }
    const std::uint32_t base = flash.store.layout().base;
    // Testing address < base first keeps the unsigned subtraction from wrapping around.
    if (address < base || !flash.store.writeLinear(address - base, data)) {
        return kErrorBadAddress;
    }
    return 0;
}

// The error knob: true when it answered this request.
bool answeredByErrorKnob(FlashKnobs& knobs, std::uint8_t code, Exchange& exchange)
{
    // An errorCommand of 0 targets every command except nop and hello.
    const bool applies = knobs.errorCommand == 0 ? code != streaming::kNop && code != streaming::kHello
                                                 : code == knobs.errorCommand;
    if (!applies || !takeKnobUse(knobs.errorTimes)) {
        return false;
    }
    exchange.reply(errorReply(knobs.errorCode, "simulated failure"));
    return true;
}

void write(ByteView packet, Exchange& exchange, bool streamed)
{
    FlashState& flash = exchange.phone().flash;
    if (tooShort(packet, 5, "Write", exchange)) {
        return;
    }
    const std::uint32_t address = getU32(packet, 1);
    const ByteView data = packet.subspan(5);
    // The max with 2 means a block-size knob of 0 or 1 still accepts writes of 2 bytes.
    if (data.size() > std::max<std::uint32_t>(flash.knobs.blockSize, 2)) {
        exchange.reply(errorReply(kErrorTooLarge, "Write larger than the block size"));
        return;
    }
    // failing is set by a multi-image open of the image that failImage names, and it lasts until
    // close or hello.
    if (flash.session.failing) {
        exchange.reply(errorReply(kErrorWriteFailed, "Flash write failed"));
        return;
    }
    if (const std::uint32_t error = store(flash, address, data); error != 0) {
        exchange.reply(errorReply(error, "Write outside the flash"));
        return;
    }
    // Both write kinds are acknowledged with the request code plus one, followed by the address.
    Bytes ack{static_cast<std::uint8_t>(packet[0] + 1)};
    appendU32(ack, address);
    // Only streamed writes go through the drop and reorder knobs; a simple write is always
    // acknowledged at once.
    if (streamed) {
        acknowledgeWrite(flash, std::move(ack), exchange);
    } else {
        exchange.reply(std::move(ack));
    }
}

void read(ByteView packet, Exchange& exchange)
{
    FlashState& flash = exchange.phone().flash;
    if (tooShort(packet, 7, "Read", exchange)) {
        return;
    }
    const std::uint32_t address = getU32(packet, 1);
    const std::uint16_t length = getU16(packet, 5);
    if (length > kLongestRead) {
        exchange.reply(errorReply(kErrorTooLarge, "Read too long"));
        return;
    }
    const std::uint32_t base = flash.store.layout().base;
    // An address below base is refused before readLinear, so the subtraction cannot wrap.
    const auto bytes = address < base ? std::nullopt : flash.store.readLinear(address - base, length);
    if (!bytes) {
        exchange.reply(errorReply(kErrorBadAddress, "Read outside the flash"));
        return;
    }
    Bytes reply{streaming::kRead + 1};
    appendU32(reply, address);
    reply.insert(reply.end(), bytes->begin(), bytes->end());
    exchange.reply(std::move(reply));
}

void multiImageOpen(ByteView packet, Exchange& exchange)
{
    FlashState& flash = exchange.phone().flash;
    if (tooShort(packet, 2, "Open", exchange)) {
        return;
    }
    const std::uint8_t mode = packet[1];
    const auto target = openTarget(mode);
    if (!target) {
        exchange.reply(errorReply(kErrorBadMode, "Unknown image mode"));
        return;
    }
    FlashKnobs& knobs = flash.knobs;
    // An openStatusMode of 0 applies the status to every mode. A refused open leaves the session
    // untouched.
    if (knobs.openStatus != 0 && (knobs.openStatusMode == 0 || knobs.openStatusMode == mode)) {
        exchange.reply(Bytes{streaming::kMultiImageOpen + 1, knobs.openStatus});
        return;
    }
    // The bytes after the mode go to the header partition when the target has one, and the image
    // partition is emptied for the new writes.
    if (target->headerPartition >= 0) {
        flash.store.setPartition(target->headerPartition, packet.subspan(2));
    }
    flash.store.setPartition(target->imagePartition, {});
    // imagesOpened counts opens since the last hello, so failImage 2 makes writes to the second
    // image opened fail.
    ++flash.session.imagesOpened;
    flash.session.failing = knobs.failImage != 0 && flash.session.imagesOpened == knobs.failImage
        && takeKnobUse(knobs.failImageTimes);
    flash.session.open = true;
    flash.session.multiImage = true;
    flash.session.mode = mode;
    flash.session.imagePartition = target->imagePartition;
    exchange.reply(Bytes{streaming::kMultiImageOpen + 1, 0});
}

void hash(ByteView packet, Exchange& exchange)
{
    FlashState& flash = exchange.phone().flash;
    if (tooShort(packet, 2, "Hash", exchange)) {
        return;
    }
    const std::uint8_t number = packet[1];
    const Bytes* bytes = flash.store.partition(number);
    // A missing or empty partition is answered with status 1 and an all-zero digest.
    const bool held = bytes != nullptr && !bytes->empty();
    ReplyBuilder reply;
    reply.appendU8(streaming::kHash + 1)
        .appendU8(number)
        .appendU8(held ? 0 : 1)
        .appendU16(flash.store.layout().pageSize);
    Sha1Digest digest{};
    if (held) {
        digest = flash.store.paddedHash(*bytes);
    }
    // Four zero bytes follow the digest.
    reply.appendBytes(digest).appendU32(0);
    exchange.reply(reply.take());
}

} // namespace

void StreamingProgrammer::receivePacket(ByteView packet, Exchange& exchange)
{
    FlashState& flash = exchange.phone().flash;
    // Packets that arrive before programmerReady get no answer and leave any held acknowledgement
    // waiting.
    if (exchange.now() < flash.programmerReady) {
        return; // still starting: nothing is heard yet
    }
    const std::uint8_t code = packet[0];
    // Streamed writes skip the flush, so a held acknowledgement can follow a later write's; any
    // other packet releases it first.
    if (code != streaming::kStreamWrite) {
        flushHeldAck(flash, exchange);
    }
    // The error knob answers before any length or content check, so even a malformed packet can
    // get the simulated error.
    if (answeredByErrorKnob(flash.knobs, code, exchange)) {
        return;
    }
    switch (code) {
    case streaming::kHello:
        if (!sameText(packet.subspan(1), streaming::kHostText)) {
            exchange.reply(errorReply(kErrorBadHello, "Invalid hello"));
            return;
        }
        // A valid hello starts a fresh session, which clears the open state, any held
        // acknowledgement and the failing flag.
        flash.session = FlashSession{};
        exchange.reply(helloReply(flash.store, flash.knobs));
        return;
    case streaming::kRead: read(packet, exchange); return;
    case streaming::kSimpleWrite: write(packet, exchange, false); return;
    case streaming::kStreamWrite: write(packet, exchange, true); return;
    case streaming::kNop: exchange.reply(Bytes{streaming::kNop + 1}); return;
    case streaming::kReset:
        // The resetReplyEleven knob answers with the reset code itself instead of the reset reply
        // code.
        exchange.reply(Bytes{flash.knobs.resetReplyEleven ? streaming::kReset : streaming::kResetReply});
        // The store is persisted before the session is cleared, so written data survives the
        // reboot.
        flash.persist();
        // With freshAfterImage, a reset after an image write restores NV to freshNv and starts an
        // empty EFS of efsTotalBlocks blocks.
        if (flash.session.wroteImage && exchange.phone().config.freshAfterImage) {
            PhoneState& phone = exchange.phone();
            phone.nv = phone.config.freshNv;
            Efs2Capacity capacity;
            capacity.totalBlocks = phone.config.efsTotalBlocks;
            phone.efs = Efs2FileSystem(capacity);
        }
        flash.session = FlashSession{};
        // The stayOffAfterReset knob leaves the phone off instead of rebooting it.
        if (flash.knobs.stayOffAfterReset) {
            exchange.switchMode(PhoneMode::Off);
        } else {
            exchange.reboot();
        }
        return;
    case streaming::kUnlock: exchange.reply(Bytes{streaming::kUnlock + 1}); return;
    case streaming::kPowerOff:
        exchange.reply(Bytes{streaming::kPowerOff + 1});
        flash.persist();
        exchange.switchMode(PhoneMode::Off);
        return;
    case streaming::kOpen:
        if (tooShort(packet, 2, "Open", exchange)) {
            return;
        }
        flash.session.open = true;
        flash.session.multiImage = false;
        flash.session.mode = packet[1];
        // A plain open sends writes to absolute linear-flash addresses, so no image partition is
        // set.
        flash.session.imagePartition = -1;
        exchange.reply(Bytes{streaming::kOpen + 1});
        return;
    case streaming::kClose:
        flash.session.open = false;
        flash.session.failing = false;
        flash.session.multiImage = false;
        flash.session.imagePartition = -1;
        flash.persist();
        exchange.reply(Bytes{streaming::kClose + 1});
        return;
    case streaming::kSecurityMode:
        if (tooShort(packet, 2, "Security mode", exchange)) {
            return;
        }
        flash.session.securityMode = packet[1];
        exchange.reply(Bytes{streaming::kSecurityMode + 1});
        return;
    case streaming::kPartitionTable:
        if (tooShort(packet, 2, "Partition table", exchange)) {
            return;
        }
        // A nonzero partitionStatus is returned without storing the table.
        if (flash.knobs.partitionStatus == 0) {
            flash.store.setPartitionTable(packet.subspan(2));
        }
        exchange.reply(Bytes{streaming::kPartitionTable + 1, flash.knobs.partitionStatus});
        return;
    case streaming::kMultiImageOpen: multiImageOpen(packet, exchange); return;
    case streaming::kEraseFlash:
        flash.store.eraseAll();
        flash.persist();
        exchange.reply(Bytes{streaming::kEraseFlash + 1});
        return;
    case streaming::kHash: hash(packet, exchange); return;
    default: exchange.reply(errorReply(kErrorInvalidCommand, "Invalid command")); return;
    }
}

} // namespace vemo::sim
