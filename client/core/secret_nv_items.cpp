/*
 * Decides byte by byte which bytes of a diagnostic packet carry secret NV data, so a hex dump can
 * mask them as it writes. SecretStream strips AHDLC framing and feeds unescaped bytes to a
 * SecretBytes, which follows one packet from its first byte. Before each byte, masksNext must be
 * asked and only then take called, since the decision rests on bytes already taken.
 */
#include "client/core/secret_nv_items.h"

#include <algorithm>
#include <array>

#include "ahdlc/ahdlc.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::sarn {
namespace {

// The one list of secret items. Sorted.
constexpr std::array<std::uint16_t, 10> kSecretItems = {
    25, // NV_A_KEY_I
    27, // NV_SSD_A_I
    29, // NV_SSD_B_I
    82, // NV_LOCK_CODE_I
    85, // NV_SEC_CODE_I
    319, // NV_PAP_PASSWORD_I
    580, // NV_HDR_AN_AUTH_PASSWORD_I
    906, // NV_PPP_PASSWORD_I
    920, // NV_HDR_AN_PPP_PASSWORD_I
    1311, // NV_SEC_DEVICE_KEY_I
};
// binary_search in isSecretNvItem needs this order.
static_assert(std::is_sorted(kSecretItems.begin(), kSecretItems.end()));

constexpr std::uint8_t kTunnel = 0x6F; // 6F 00 00 00 addresses the second processor
constexpr std::size_t kTunnelLength = 4;
constexpr std::uint8_t kNvRead = vemo::protocol::DIAG_NV_READ_F;
constexpr std::uint8_t kNvWrite = vemo::protocol::DIAG_NV_WRITE_F;
constexpr std::size_t kNvData = vemo::protocol::nv::kData; // command, item
constexpr std::size_t kNvDataLength = vemo::protocol::nv::kDataSize;
// The batch write: 4B 30 00 00, count, payload size, reserved; then per item
// its length, id, status byte and data.
constexpr std::uint8_t kSubsystem = vemo::protocol::DIAG_SUBSYS_CMD_F;
constexpr std::uint8_t kNvSubsystem = 0x30;
constexpr std::size_t kBatchHeader = 10;
constexpr std::size_t kBatchItemHeader = 4;

} // namespace

bool isSecretNvItem(std::uint16_t item)
{
    return std::binary_search(kSecretItems.begin(), kSecretItems.end(), item);
}

bool SecretBytes::masksNext() const
{
    // The command byte and the two item-id bytes are never masked.
    if (position_ < base_ + kNvData) {
        return false;
    }
    const std::size_t at = position_ - base_;
    const std::uint8_t command = header_[0];
    if (command == kNvRead || command == kNvWrite) {
        // The item id is read little-endian from header bytes 1 and 2, so the data region is known
        // before its first byte arrives.
        return at < kNvData + kNvDataLength && isSecretNvItem(vemo::protocol::loadU16(header_ + 1));
    }
    if (command == kSubsystem && header_[1] == kNvSubsystem && header_[2] == 0 && header_[3] == 0 && at >= kBatchHeader
        && at >= itemStart_ + kBatchItemHeader) {
        return isSecretNvItem(itemId_);
    }
    return false;
}

void SecretBytes::take(std::uint8_t byte)
{
    const std::size_t position = position_++;
    // A leading 0x6F shifts every later offset by the four tunnel bytes.
    if (position == 0 && byte == kTunnel) {
        base_ = kTunnelLength;
    }
    if (position < base_) {
        return;
    }
    const std::size_t at = position - base_;
    if (at < kHeaderRoom) {
        header_[at] = byte;
    }
    if (header_[0] != kSubsystem || at < kBatchHeader) {
        return;
    }
    if (at == kBatchHeader) {
        itemStart_ = at;
    }
    // Each batch item header is length, id low, id high, status. For example, length 2 at offset
    // 10 gives id at 11–12, status at 13 and data at 14–15; at 15, inItem 5 plus one reaches 6, so
    // the next item starts at 16.
    const std::size_t inItem = at - itemStart_;
    if (inItem == 0) {
        itemLength_ = byte;
    } else if (inItem == 1) {
        itemId_ = byte;
    } else if (inItem == 2) {
        itemId_ = static_cast<std::uint16_t>(itemId_ | byte << 8);
    }
    if (inItem + 1 >= kBatchItemHeader + itemLength_) {
        itemStart_ = at + 1;
    }
}

bool SecretStream::masksNext(std::uint8_t raw) const
{
    // Flags are never masked. Until a flag resynchronises the stream, every other byte is masked.
    return raw != ahdlc::kFlag && (!synchronised_ || packet_.masksNext());
}

void SecretStream::take(std::uint8_t raw)
{
    // As the receive thread unframes: a flag ends the packet, an escape
    // turns the next byte.
    if (raw == ahdlc::kFlag) {
        packet_.reset();
        synchronised_ = true;
    } else if (raw == ahdlc::kEscape) {
        escaped_ = true;
    } else {
        // An escape byte is not taken, so the packet's position is unchanged and the escape gets
        // the same masking decision as the byte it stuffs.
        packet_.take(escaped_ ? static_cast<std::uint8_t>(raw ^ ahdlc::kEscapeXor) : raw);
        escaped_ = false;
    }
}

} // namespace vemo::sarn
