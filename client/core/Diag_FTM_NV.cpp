// NV items of the command object: single reads and writes, plain and
// indexed, and the batch mode that queues writes and sends them in packets
// of several items, with the list of read-only items whose refusal is no
// failure.
#include <algorithm>
#include <cstring>
#include <string>

#include "client/core/Diag_FTM.h"
#include "secrets/secret_bytes.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace {

using vemo::protocol::loadU16;
// The command names are the command object's own members' names.
constexpr std::uint8_t kNvRead = vemo::protocol::DIAG_NV_READ_F;
constexpr std::uint8_t kNvWrite = vemo::protocol::DIAG_NV_WRITE_F;
// Where the item's data begins in an NV reply: after the command and the
// item, and one further for an indexed read (the index).
constexpr std::size_t kNvDataOffset = vemo::protocol::nv::kData;
constexpr std::size_t kNvElementOffset = vemo::protocol::nv::kElementData;
constexpr std::size_t kNvStatusLength = 2;

// The batch write: subsystem request 75, subsystem 48, command 0.
constexpr std::uint8_t kBatchSubsystem = vemo::protocol::kSubsystemNv;
constexpr std::uint16_t kBatchWrite = 0;
constexpr std::size_t kBatchHeaderLength = 10;
// An item's header: length, item id, a status byte the phone fills in.
constexpr std::size_t kBatchItemHeaderLength = 4;
constexpr std::uint8_t kNvReadOnlyStatus = 7;

// A length the caller gives, cut to what an item (or element) holds.
std::size_t itemLength(int iLength, std::size_t room)
{
    return iLength <= 0 ? 0 : std::min(static_cast<std::size_t>(iLength), room);
}

// The first data byte as the call lines show it: a secret item's as "*".
std::string firstByte(std::uint16_t item, const std::uint8_t* data, int iLength)
{
    if (vemo::secrets::isSecretNvItem(item)) {
        return "*";
    }
    return std::to_string(data != nullptr && iLength > 0 ? data[0] : 0);
}

} // namespace

bool Diag_FTM::DIAG_NV_READ_F(std::uint16_t iItemID, std::uint8_t* pItemData, int iLength, std::uint16_t* piStatus)
{
    if (piStatus == nullptr || (pItemData == nullptr && iLength > 0)) {
        return false;
    }
    m_packet.Clear();
    m_packet.Append8(kNvRead);
    m_packet.Append16(iItemID);
    return sendNvRead(kNvDataOffset, kNvItemSize, pItemData, iLength, piStatus);
}

bool Diag_FTM::DIAG_NV_READ_ARRAY_F(std::uint16_t iItemID, std::uint8_t iArrayIndex, std::uint8_t* pItemData,
    int iLength, std::uint16_t* piStatus)
{
    m_log.LogMessage(LOG_FN,
        "SARN_DIAG_NV_READ_ARRAY_F(iItemID = %d , iArrayIndex = %d, pItemData[0] = %s, iLength = %d )()", iItemID,
        iArrayIndex, firstByte(iItemID, pItemData, iLength).c_str(), iLength);
    if (piStatus == nullptr || (pItemData == nullptr && iLength > 0)) {
        return false;
    }
    m_packet.Clear();
    m_packet.Append8(kNvRead);
    m_packet.Append16(iItemID);
    m_packet.Append8(iArrayIndex);
    return sendNvRead(kNvElementOffset, kNvItemSize - 1, pItemData, iLength, piStatus);
}

bool Diag_FTM::sendNvRead(std::size_t dataOffset, std::size_t dataRoom, std::uint8_t* pItemData, int iLength,
    std::uint16_t* piStatus)
{
    std::uint16_t status = 0;
    if (!Send() || m_packet.ReplyLength() < m_packet.RequestLength() || !m_packet.Read16(status)) {
        return false;
    }
    *piStatus = status;
    if (status == 0) {
        // Never more than the item holds, nor more than lies between the
        // data's start and the status in this reply.
        const std::size_t replyLength = m_packet.ReplyLength();
        const std::size_t held = replyLength >= dataOffset + kNvStatusLength
            ? replyLength - dataOffset - kNvStatusLength
            : 0;
        const std::size_t count = std::min(itemLength(iLength, dataRoom), held);
        if (count != 0) {
            std::memcpy(pItemData, m_packet.Reply() + dataOffset, count);
        }
    }
    return true;
}

bool Diag_FTM::DIAG_NV_WRITE_F(std::uint16_t iItemID, const std::uint8_t* pItemData, int iLength,
    std::uint16_t* piStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_NV_WRITE_F (iItemID = %d , pItemData[0] = %s, iLength = %d)", iItemID,
        firstByte(iItemID, pItemData, iLength).c_str(), iLength);
    if (piStatus == nullptr || (pItemData == nullptr && iLength > 0)) {
        return false;
    }
    const std::size_t length = itemLength(iLength, kNvItemSize);
    if (m_bNvBatchMode) {
        *piStatus = 0;
        return DIAG_NV_Add_WRITE_QueueItem(iItemID, pItemData, static_cast<int>(length));
    }
    m_packet.Clear();
    m_packet.Append8(kNvWrite);
    m_packet.Append16(iItemID);
    m_packet.AppendBytes(pItemData, length);
    for (std::size_t i = length; i < kNvItemSize; ++i) {
        m_packet.Append8(0);
    }
    std::uint16_t status = 0;
    if (!Send() || !m_packet.Read16(status)) {
        return false;
    }
    *piStatus = status;
    return true;
}

bool Diag_FTM::DIAG_NV_WRITE_ARRAY_F(std::uint16_t iItemID, std::uint8_t iArrayIndex, const std::uint8_t* pItemData,
    int iLength, std::uint16_t* piStatus)
{
    m_log.LogMessage(LOG_FN,
        "SARN_DIAG_NV_WRITE_ARRAY_F (iItemID = %d, iArrayIndex = %d, pItemData = %s, iLength = %d)", iItemID,
        iArrayIndex, firstByte(iItemID, pItemData, iLength).c_str(), iLength);
    if (pItemData == nullptr && iLength > 0) {
        return false;
    }
    // The element goes out as a plain write whose data begins with the index.
    std::uint8_t element[kNvItemSize];
    const std::size_t length = itemLength(iLength, kNvItemSize - 1);
    element[0] = iArrayIndex;
    if (length != 0) {
        std::memcpy(element + 1, pItemData, length);
    }
    return DIAG_NV_WRITE_F(iItemID, element, static_cast<int>(length + 1), piStatus);
}

bool Diag_FTM::DIAG_NV_WRITE_SetBatchMode(bool bStartBatchMode)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_NV_WRITE_SetBatchMode( bStartBatchMode = %d)", bStartBatchMode ? 1 : 0);
    DIAG_NV_ClearWriteQueue();
    m_bNvBatchMode = bStartBatchMode;
    return true;
}

bool Diag_FTM::DIAG_NV_WRITE_BatchQueue_SetRO_List(const std::uint16_t* piItemList, std::uint16_t iNumItems)
{
    if (piItemList == nullptr && iNumItems > 0) {
        return false;
    }
    m_nvReadOnlyList.clear();
    for (std::uint16_t i = 0; i < iNumItems; ++i) {
        m_log.LogMessage(LOG_FN, "SARN_DIAG_NV_WRITE_BatchQueue_SetRO_List( ) -- Adding NV ID #%d", piItemList[i]);
        m_nvReadOnlyList.push_back(piItemList[i]);
    }
    return true;
}

bool Diag_FTM::DIAG_NV_Add_WRITE_QueueItem(std::uint16_t iItemID, const std::uint8_t* pItemData, int iLength)
{
    m_log.LogMessage(LOG_FN, "DIAG_NV_Add_WRITE_QueueItem(iItemID = %d, iLength = %d)", iItemID, iLength);
    NvWriteQueueItem& item = m_nvWriteQueue.emplace_back();
    item.iItemID = iItemID;
    item.iLength = static_cast<std::uint8_t>(itemLength(iLength, kNvItemSize));
    if (item.iLength != 0) {
        std::memcpy(item.aData, pItemData, item.iLength);
    }
    if (m_build == SarnBuild::Main) {
        m_log.LogMessage(LOG_RET, "DIAG_NV_Add_WRITE_QueueItem() -- Queue Size = %d",
            static_cast<int>(m_nvWriteQueue.size()));
    }
    return true;
}

bool Diag_FTM::DIAG_NV_ClearWriteQueue()
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_NV_ClearWriteQueue()");
    m_nvWriteQueue.clear();
    return true;
}

bool Diag_FTM::DIAG_NV_WRITE_FlushBatchQueue(std::uint16_t* piLastErrorNvId, std::uint16_t* piBatchReplyStatus,
    std::uint8_t* piLastItemStatus)
{
    if (piLastErrorNvId == nullptr || piBatchReplyStatus == nullptr || piLastItemStatus == nullptr) {
        return false;
    }
    *piLastErrorNvId = 0xFFFF;
    // The front ends' build writes neither the queue's size nor the items.
    const bool itemLines = m_build == SarnBuild::Main;
    if (itemLines) {
        m_log.LogMessage(LOG_FN, "SARN_DIAG_NV_WRITE_FlushBatchQueue( ) -- Queue size = %d",
            static_cast<int>(m_nvWriteQueue.size()));
    } else {
        m_log.LogMessage(LOG_FN, "SARN_DIAG_NV_WRITE_FlushBatchQueue( )");
    }
    std::vector<NvWriteQueueItem> packet;
    std::size_t payload = 0;
    int written = 0;
    bool failed = false;
    for (;;) {
        // An item joins the packet only while the payload with it stays
        // below the limit; an empty queue sends what was gathered (an empty
        // queue to begin with: one packet without items).
        const std::size_t next = m_nvWriteQueue.empty() ? 0 : m_nvWriteQueue.front().iLength + kBatchItemHeaderLength;
        if (m_nvWriteQueue.empty() || payload + next >= kNvBatchPayloadLimit) {
            written += static_cast<int>(packet.size());
            failed = !sendNvBatch(packet, static_cast<std::uint16_t>(payload), piLastErrorNvId, piBatchReplyStatus,
                piLastItemStatus);
            if (m_nvWriteQueue.empty() || failed) {
                break;
            }
            packet.clear();
            payload = 0;
            continue;
        }
        packet.push_back(m_nvWriteQueue.front());
        m_nvWriteQueue.pop_front();
        payload += next;
    }
    m_log.LogMessage(LOG_FN, "SARN_DIAG_NV_WRITE_SetBatchMode( bStartBatchMode = %d)", 0);
    DIAG_NV_ClearWriteQueue();
    m_bNvBatchMode = false;
    if (itemLines) {
        m_log.LogMessage(LOG_RET, "SARN_DIAG_NV_WRITE_FlushBatchQueue( ) -- Number Items Written = %d", written);
    }
    return !failed;
}

bool Diag_FTM::sendNvBatch(const std::vector<NvWriteQueueItem>& items, std::uint16_t iPayloadSize,
    std::uint16_t* piLastErrorNvId, std::uint16_t* piBatchReplyStatus, std::uint8_t* piLastItemStatus)
{
    const auto count = static_cast<std::uint16_t>(items.size());
    FormatSubsystemDiagHeader(vemo::protocol::DIAG_SUBSYS_CMD_F, kBatchSubsystem, kBatchWrite);
    m_packet.Append16(count);
    m_packet.Append16(iPayloadSize);
    m_packet.Append16(0);
    const bool itemLines = m_build == SarnBuild::Main;
    if (itemLines) {
        m_log.LogMessage(LOG_RET, "     _iCurrentNumActiveItems = %d(0x%X), _iCurrentPayloadSize = %d(0x%X)", count,
            count, iPayloadSize, iPayloadSize);
    }
    for (const NvWriteQueueItem& item : items) {
        if (itemLines) {
            m_log.LogMessage(LOG_RET, "     iItemID = %d (0x%X), iLength  = %d(0x%X)", item.iItemID, item.iItemID,
                item.iLength, item.iLength);
        }
        m_packet.Append8(item.iLength);
        m_packet.Append16(item.iItemID);
        m_packet.Append8(0);
        m_packet.AppendBytes(item.aData, item.iLength);
    }
    // The front ends' build gives the batch the fixed factory-test time-out.
    if (!(m_build == SarnBuild::Frontends ? sendPacket(m_packet.Request()[0], ftmTimeout(), 0) : Send())) {
        return false;
    }

    const unsigned char* reply = m_packet.Reply();
    const std::size_t replyLength = m_packet.ReplyLength();
    if (replyLength < kBatchHeaderLength) {
        m_log.LogMessage(LOG_RET, "     Error Detected: batch reply of %d bytes has no header",
            static_cast<int>(replyLength));
        return false;
    }
    *piBatchReplyStatus = loadU16(reply + 8);
    const std::uint16_t replyItems = loadU16(reply + 4);
    std::size_t offset = kBatchHeaderLength;
    for (std::uint16_t i = 0; i < replyItems; ++i) {
        // The walk never reads past the reply: a count that promises more
        // items than it holds is an error.
        if (offset + kBatchItemHeaderLength > replyLength) {
            m_log.LogMessage(LOG_RET, "     Error Detected: batch reply ends before item %d of %d", i + 1, replyItems);
            return false;
        }
        const std::uint16_t itemId = loadU16(reply + offset + 1);
        const std::uint8_t status = reply[offset + 3];
        *piLastErrorNvId = itemId;
        *piLastItemStatus = status;
        // The front ends' build has no read-only list: every refused item fails.
        if (status == kNvReadOnlyStatus && m_build == SarnBuild::Main
            && std::find(m_nvReadOnlyList.begin(), m_nvReadOnlyList.end(), itemId) != m_nvReadOnlyList.end()) {
            m_log.LogMessage(LOG_RET, "     Found item in the read-only list so no failure: iNvId = %d ", itemId);
            *piLastItemStatus = 0;
        } else if (status != 0) {
            m_log.LogMessage(LOG_RET, "     Error Detected: iLastErrorNvId = %d, iLastItemStatus = %d )", itemId,
                status);
            return false;
        }
        offset += reply[offset] + kBatchItemHeaderLength;
    }
    return true;
}
