/*
 * Turns a request into the bytes the port writes, answers questions about the request from those
 * bytes, and settles its completion once. encode frames the data with AHDLC or copies it as text,
 * and the queries read from encoded. complete and abandon change the state only from Pending,
 * under lock_, so whichever runs first wins and the other returns false. complete also wakes
 * wait().
 */
#include "port/CDiagPacket.h"

#include <array>

#include "ahdlc/ahdlc.h"
#include "component/CTraceLog.h"

namespace vemo::port {

bool CDiagPacket::encode(std::span<const std::uint8_t> data, int packetKind, bool isText)
{
    // Empty data is refused before any field changes.
    if (data.empty()) {
        return false;
    }
    kind = packetKind;
    text = isText;
    if (isText) {
        if (data.size() > kMaxEncoded) {
            return false;
        }
        // Text is copied unchanged and is bounded by the same 4096-byte limit.
        encoded.assign(data.begin(), data.end());
    } else {
        // Framed on the stack and kept at its own length: a packet does not
        // carry (nor allocate and clear) the largest frame's room.
        std::array<std::uint8_t, ahdlc::kMaxFrame> frame;
        // Only the download kinds begin their frame with a flag byte.
        const bool leadingFlag = packetKind == kindDownload || packetKind == kindStreamDownload;
        const auto length = ahdlc::encodeFrame(data, leadingFlag, frame);
        // The frame is built in a 4096-byte buffer: a longer one is refused.
        if (!length || *length > kMaxEncoded) {
            encoded.clear();
            return false;
        }
        encoded.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(*length));
    }
    // A tag is taken only on success, so a refused packet uses no tag.
    tag = component::NextCommandTag();
    return true;
}

std::uint8_t CDiagPacket::commandByte() const
{
    std::size_t at = 0;
    // Skips a leading flag. An escaped command byte is returned unescaped: the byte after kEscape,
    // XORed with kEscapeXor.
    if (!text && at < encoded.size() && encoded[at] == ahdlc::kFlag) {
        ++at;
    }
    // An empty frame, or one holding only the flag, has no command byte and gives 0.
    if (at >= encoded.size()) {
        return 0;
    }
    if (!text && encoded[at] == ahdlc::kEscape && at + 1 < encoded.size()) {
        return encoded[at + 1] ^ ahdlc::kEscapeXor;
    }
    return encoded[at];
}

bool CDiagPacket::endsOnReply() const
{
    return !synchronous && !noReply && !text && (kind == kindDiag38400 || kind == kindDiag115200)
        && !configurationChange() && commandByte() != 0x3A;
}

bool CDiagPacket::acceptedAs(std::uint8_t command) const
{
    // The reply must begin with the same command byte that the request was sent with.
    return (kind == kindDiag38400 || kind == kindDiag115200) && commandByte() == command && !payload.empty()
        && payload[0] == command;
}

bool CDiagPacket::configurationChange() const
{
    // The raw first bytes of the frame: 125 is written escaped.
    if (text || encoded.empty()) {
        return false;
    }
    const std::uint8_t first = encoded[0];
    // Command 125 is written as the escape pair, so both raw bytes are checked.
    if (first == 0x7D) {
        return encoded.size() > 1 && encoded[1] == 0x5D;
    }
    return first == 0x0F || first == 0x1F || first == 0x5D || first == 0x60 || first == 0x73 || first == 0x82;
}

std::optional<std::vector<std::uint8_t>> CDiagPacket::decodedRequest() const
{
    if (text) {
        return encoded;
    }
    // Decodes a copy, so encoded stays as it was written; decodeFrame works in place and reports
    // the decoded length.
    std::vector<std::uint8_t> frame = encoded;
    std::size_t size = 0;
    if (ahdlc::decodeFrame(frame, size) != ahdlc::DecodeStatus::Ok) {
        return std::nullopt;
    }
    frame.resize(size);
    return frame;
}

bool CDiagPacket::complete(HRESULT result)
{
    {
        std::lock_guard guard(lock_);
        if (state_ != State::Pending) {
            return false;
        }
        // The state is decided and stored under the lock, so a concurrent abandon sees it as no
        // longer Pending.
        state_ = SUCCEEDED(result) ? State::Completed : State::Failed;
        result_ = result;
    }
    // Waiters are notified after the lock is released; they recheck the state under lock_
    // themselves.
    changed_.notify_all();
    return true;
}

bool CDiagPacket::abandon()
{
    std::lock_guard guard(lock_);
    if (state_ != State::Pending) {
        return false;
    }
    state_ = State::Abandoned;
    return true;
}

bool CDiagPacket::abandoned() const
{
    std::lock_guard guard(lock_);
    return state_ == State::Abandoned;
}

HRESULT CDiagPacket::result() const
{
    std::lock_guard guard(lock_);
    return result_;
}

CDiagPacket::State CDiagPacket::state() const
{
    std::lock_guard guard(lock_);
    return state_;
}

} // namespace vemo::port
