// The audio and camera requests written as algorithms: the PCM data read
// and the capture into a WAV image; the camera's picture read in pieces and
// its two sequences. The thin members are rows (ftm_requests.def).
#include <algorithm>
#include <cstring>

#include "client/core/Diag_FTM.h"
#include "protocol/byte_io.h"

namespace {

constexpr std::uint16_t kHeaderLength = 10;
constexpr std::uint32_t kPcmBufferBytes = 320;
constexpr std::uint32_t kPcmPiece = 512;

void put16(unsigned char* to, std::uint16_t value)
{
    to[0] = static_cast<unsigned char>(value);
    to[1] = static_cast<unsigned char>(value >> 8);
}
void put32(unsigned char* to, std::uint32_t value)
{
    put16(to, static_cast<std::uint16_t>(value));
    put16(to + 2, static_cast<std::uint16_t>(value >> 16));
}

} // namespace

bool Diag_FTM::FTM_AUDIO_GET_PCM_CAPTURE_DATA(std::uint32_t iDataOffset, std::uint16_t iDataSize,
    unsigned char* piBuffer)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_AUDIO_GET_PCM_CAPTURE_DATA( iDataOffset = %d, iDataSize = %d)",
        static_cast<int>(iDataOffset), iDataSize);
    if (piBuffer == nullptr) {
        return false;
    }
    FormatAudioFTMHeader(8, 2, static_cast<std::uint16_t>(iDataSize + 16));
    m_packet.Append32(iDataOffset);
    m_packet.Append16(iDataSize);
    if (!Send()) {
        return false;
    }
    // From the reply's end: the data, a 16-bit field, the echoed offset;
    // none of them may reach into the header.
    const std::size_t length = m_packet.ReplyLength();
    if (length < std::size_t{kHeaderLength} + 6 + iDataSize) {
        return false;
    }
    const unsigned char* data = m_packet.Reply() + length - iDataSize;
    std::memcpy(piBuffer, data, iDataSize);
    return vemo::protocol::loadU32(data - 6) == iDataOffset;
}

bool Diag_FTM::FTM_AUDIO_CapturePCMandTransferData(std::uint16_t iNumBuffers, std::uint16_t iDelay_ms,
    unsigned char* piBuffer, std::uint16_t, bool)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_AUDIO_CapturePCMandTransferData()");
    if (piBuffer == nullptr || !FTM_AUDIO_PCM_CAPTURE(iNumBuffers, iDelay_ms)) {
        return false;
    }
    // 32 bits: 16 would cut the sizes of more than 204 buffers.
    const std::uint32_t size = std::uint32_t{iNumBuffers} * kPcmBufferBytes;
    unsigned char* h = piBuffer;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + size);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 1);
    put32(h + 24, 8000);
    put32(h + 28, 16000);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, size);
    for (std::uint32_t offset = 0; offset < size; offset += kPcmPiece) {
        const auto piece = static_cast<std::uint16_t>(std::min(kPcmPiece, size - offset));
        if (!FTM_AUDIO_GET_PCM_CAPTURE_DATA(offset, piece, piBuffer + kWavHeaderSize + offset)) {
            return false;
        }
    }
    return FTM_AUDIO_PCM_CAPTURE_STOP();
}
