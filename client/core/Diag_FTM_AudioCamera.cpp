// The audio and camera requests written as algorithms: the PCM data read
// and the capture into a WAV image; the camera's picture read in pieces and
// its two sequences. The thin members are rows (ftm_requests.def).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "client/core/Diag_FTM.h"
#include "platform/time_scale.h"
#include "protocol/byte_io.h"

namespace {

// Bytes before a reply's payload: the PCM read counts them in its length check, and the camera
// read finds its status right after them.
constexpr std::uint16_t kHeaderLength = 10;
// Bytes of one captured PCM buffer; the capture's data size is this times the buffer count.
constexpr std::uint32_t kPcmBufferBytes = 320;
// Largest piece read back per request.
constexpr std::uint32_t kPcmPiece = 512;

// Little-endian: 0x1234 is stored as 34 12, and put32 stores its low half first.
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
    // For a 512-byte read the reply must hold at least 528 bytes; the data is its last 512 bytes,
    // and the offset starts 518 bytes from the end.
    if (length < std::size_t{kHeaderLength} + 6 + iDataSize) {
        return false;
    }
    const unsigned char* data = m_packet.Reply() + length - iDataSize;
    std::memcpy(piBuffer, data, iDataSize);
    // The data is copied even when the echoed offset differs; only the result reports the
    // mismatch.
    return vemo::protocol::loadU32(data - 6) == iDataOffset;
}

bool Diag_FTM::FTM_AUDIO_CapturePCMandTransferData(std::uint16_t iNumBuffers, std::uint16_t iDelay_ms,
    unsigned char* piBuffer, std::uint16_t, bool)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_AUDIO_CapturePCMandTransferData()");
    // The capture runs first; piBuffer must hold the WAV header plus every buffer.
    if (piBuffer == nullptr || !FTM_AUDIO_PCM_CAPTURE(iNumBuffers, iDelay_ms)) {
        return false;
    }
    // 32 bits: 16 would cut the sizes of more than 204 buffers.
    const std::uint32_t size = std::uint32_t{iNumBuffers} * kPcmBufferBytes;
    // A 44-byte WAV header: PCM, one channel, 8000 samples a second, 16000 bytes a second, 2-byte
    // blocks of 16 bits; the RIFF size is the data size plus the 36 header bytes after that field.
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
    // With 10 buffers the size is 3200: six 512-byte pieces, then 128 bytes at offset 3072, each
    // stored behind the header.
    for (std::uint32_t offset = 0; offset < size; offset += kPcmPiece) {
        const auto piece = static_cast<std::uint16_t>(std::min(kPcmPiece, size - offset));
        if (!FTM_AUDIO_GET_PCM_CAPTURE_DATA(offset, piece, piBuffer + kWavHeaderSize + offset)) {
            return false;
        }
    }
    // The capture is stopped only after every piece was read; a failed piece returns at once.
    return FTM_AUDIO_PCM_CAPTURE_STOP();
}

bool Diag_FTM::FTM_CAMERA_START(std::uint16_t* piCameraStatus)
{
    const bool started = sendCameraStart(piCameraStatus);
    // A reply that was read tells whether the camera runs; a failed
    // exchange leaves the flag.
    if (started || (piCameraStatus != nullptr && *piCameraStatus != 1)) {
        m_bCameraStarted = started;
    }
    return started;
}

bool Diag_FTM::FTM_CAMERA_GET_PICTURE(std::uint32_t iDataOffset, std::uint16_t* piDataSize, unsigned char* piBuffer,
    std::uint16_t* piCameraStatus)
{
    constexpr std::size_t kDataAt = 18;
    if (piDataSize == nullptr || piBuffer == nullptr || piCameraStatus == nullptr) {
        return false;
    }
    m_log.LogMessage(LOG_FN, "SARN_FTM_CAMERA_GET_PICTURE( iDataOffset = %d, iDataSize  = %d)",
        static_cast<int>(iDataOffset), *piDataSize);
    *piCameraStatus = 1;
    // The reply holds the status at byte 10, the returned size at byte 16 and the data from byte
    // 18, so shorter replies fail.
    FormatCameraFTMHeader(7, 16, static_cast<std::uint16_t>(*piDataSize + kDataAt));
    m_packet.Append32(iDataOffset);
    m_packet.Append16(*piDataSize);
    bool passed = Send() && m_packet.ReplyLength() >= kDataAt;
    if (passed) {
        const unsigned char* reply = m_packet.Reply();
        *piCameraStatus = vemo::protocol::loadU16(reply + kHeaderLength);
        // The size the phone returned, bounded by the size asked for and
        // by the bytes the reply holds.
        const std::size_t received = std::min<std::size_t>(
            {vemo::protocol::loadU16(reply + 16), *piDataSize, m_packet.ReplyLength() - kDataAt});
        // If 512 bytes are asked for, the phone reports 600 and the reply holds 500 bytes past
        // byte 18, then 500 bytes are copied and reported back.
        std::memcpy(piBuffer, reply + kDataAt, received);
        *piDataSize = static_cast<std::uint16_t>(received);
        // Data and size are updated even for a nonzero status, but only status 0 passes.
        passed = *piCameraStatus == 0;
    }
    m_log.LogMessage(LOG_RET, "SARN_FTM_CAMERA_GET_PICTURE(): %s, status: %d", passed ? "PASS" : "FAIL",
        *piCameraStatus);
    return passed;
}

bool Diag_FTM::FTM_CAMERA_PerformTakePictureSequence(bool bReadInfo, std::uint16_t iWidth, std::uint16_t iHeight,
    std::uint16_t iPreviewTime_ms, std::uint32_t iQuality, std::uint16_t iFormat, std::uint32_t* piPicDataSize,
    std::uint16_t* piCameraStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CAMERA_PerformTakePictureSequence()");
    if (piPicDataSize == nullptr || piCameraStatus == nullptr) {
        return false;
    }
    *piCameraStatus = 1;
    // Starts the camera unless it is already marked started; a failed start gets one stop and a
    // second start.
    if (!m_bCameraStarted && !FTM_CAMERA_START(piCameraStatus)
        && (!FTM_CAMERA_STOP(piCameraStatus) || !FTM_CAMERA_START(piCameraStatus))) {
        return false;
    }
    // Cleared while the sequence runs, so a step that fails leaves the camera to be started again
    // by the next call.
    m_bCameraStarted = false;
    if (!FTM_CAMERA_SET_PARM(17, 0, piCameraStatus)) {
        return false;
    }
    if (bReadInfo) {
        std::uint16_t fps = 0, rotation = 0, orientation = 0;
        std::uint8_t sensing = 0;
        // The phone's dimensions replace the given ones; the other values read are discarded.
        if (!FTM_CAMERA_GET_INFO(&iWidth, &iHeight, &fps, &sensing, &rotation, &orientation, piCameraStatus)) {
            return false;
        }
    }
    if (!FTM_CAMERA_SET_DIMENSIONS(iWidth, iHeight, 160, piCameraStatus) || !FTM_CAMERA_START_PREVIEW(piCameraStatus)) {
        return false;
    }
    // The preview runs for the given time, after the platform scaling, before it is stopped.
    std::this_thread::sleep_for(vemo::platform::scaled(std::chrono::milliseconds(iPreviewTime_ms)));
    if (!FTM_CAMERA_STOP_PREVIEW(piCameraStatus)
        || !FTM_CAMERA_TAKE_PICTURE_AND_ENCODE(iQuality, iFormat, piPicDataSize, piCameraStatus)) {
        return false;
    }
    // Marked started again, so the next sequence skips the start.
    m_bCameraStarted = true;
    return true;
}

bool Diag_FTM::FTM_CAMERA_GetEntirePicture(std::uint32_t iPicDataSize, std::uint16_t iDataTransferSize,
    unsigned char* piBuffer, std::uint16_t* piCameraStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_FTM_CAMERA_GetEntirePicture( iPicDataSize = %d, iDataTransferSize = %d)",
        static_cast<int>(iPicDataSize), iDataTransferSize);
    if (piBuffer == nullptr || piCameraStatus == nullptr) {
        return false;
    }
    *piCameraStatus = 1;
    // A zero transfer size is refused before it can be used as a divisor.
    if (iDataTransferSize == 0) {
        return false;
    }
    // Pieces round up: 1000 bytes in 256-byte transfers make four pieces of 256, 256, 256 and 232
    // bytes.
    const std::uint32_t pieces = iPicDataSize / iDataTransferSize + (iPicDataSize % iDataTransferSize != 0 ? 1 : 0);
    std::uint32_t offset = 0;
    for (std::uint32_t piece = 0; piece < pieces && offset < iPicDataSize; ++piece) {
        // Each piece asks for no more than is left, and the read never
        // hands back more than it asked for.
        auto size = static_cast<std::uint16_t>(std::min<std::uint32_t>(iDataTransferSize, iPicDataSize - offset));
        if (!FTM_CAMERA_GET_PICTURE(offset, &size, piBuffer + offset, piCameraStatus)) {
            return false;
        }
        // Advances by the bytes actually received, so the next read begins right after them.
        offset += size;
    }
    // After the last piece the camera is stopped, and that stop decides the result.
    return FTM_CAMERA_STOP(piCameraStatus);
}
