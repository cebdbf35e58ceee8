#include "secrets/secret_bytes.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "ahdlc/ahdlc.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::secrets {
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
// SIM (GSDI) packets: 80 21 48 00, then in a request the value 1 (u32), the
// GSDI command (u32), slot, application id length and id (16 bytes), then
// for a root-key write or secure store the data length (u32) and the data;
// in a reply the status (u32), the delayed response id and count (u16
// each), and in a delayed response the GSDI status at 20, the data length
// at 24 and the data from 28.
constexpr std::uint8_t kGsdiHeader[] = {vemo::protocol::kDiagDelayedResponse, 33, 72, 0};
constexpr std::uint32_t kGsdiSecureStore = 87;
constexpr std::uint32_t kGsdiRootKeyWrite = 88;
constexpr std::size_t kGsdiCommand = 8;
constexpr std::size_t kGsdiResponseCount = 10;
constexpr std::size_t kGsdiRequestData = 34;
constexpr std::size_t kGsdiResponseData = 28;

} // namespace

bool isSecretNvItem(std::uint16_t item)
{
    return std::binary_search(kSecretItems.begin(), kSecretItems.end(), item);
}

bool SecretBytes::masksNext() const
{
    if (position_ < base_ + kNvData) {
        return false;
    }
    const std::size_t at = position_ - base_;
    const std::uint8_t command = header_[0];
    if (command == kNvRead || command == kNvWrite) {
        return at < kNvData + kNvDataLength && isSecretNvItem(vemo::protocol::loadU16(header_ + 1));
    }
    if (command == kSubsystem && header_[1] == kNvSubsystem && header_[2] == 0 && header_[3] == 0 && at >= kBatchHeader
        && at >= itemStart_ + kBatchItemHeader) {
        return isSecretNvItem(itemId_);
    }
    return gsdiMasks(at);
}

bool SecretBytes::gsdiMasks(std::size_t at) const
{
    if (at < kHeaderRoom || !std::equal(std::begin(kGsdiHeader), std::end(kGsdiHeader), header_)) {
        return false;
    }
    // A delayed response counts from 1; a request's command is below 65536,
    // so its bytes 10-11 (where a response has its count) are 0.
    if (vemo::protocol::loadU16(header_ + kGsdiResponseCount) != 0) {
        return at >= kGsdiResponseData;
    }
    const std::uint32_t command = vemo::protocol::loadU32(header_ + kGsdiCommand);
    return (command == kGsdiSecureStore || command == kGsdiRootKeyWrite) && at >= kGsdiRequestData;
}

void SecretBytes::take(std::uint8_t byte)
{
    const std::size_t position = position_++;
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
        packet_.take(escaped_ ? static_cast<std::uint8_t>(raw ^ ahdlc::kEscapeXor) : raw);
        escaped_ = false;
    }
}

} // namespace vemo::secrets
