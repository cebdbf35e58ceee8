// The plain diagnostic requests of the command object: version, memory peek
// and poke, keys, mode control, error records, DIP switches, download mode,
// the service programming code, status, extended build id, security freeze
// and the ESN. Each builds its request in the packet and sends it with the
// request's first byte as the expected reply code and time-out id 0.
#include <algorithm>
#include <cstring>

#include "client/core/Diag_FTM.h"
#include "protocol/byte_io.h"
#include "protocol/diag_commands.h"

namespace {

// The commands under short names: inside the command object the command
// names are its own members' names.
namespace diag = vemo::protocol;
enum Command : std::uint8_t {
    kVersion = diag::DIAG_VERNO_F,
    kPeek8 = diag::DIAG_MEMORY_PEEK_F,
    kPeek16 = 3,
    kPeek32 = 4,
    kPoke8 = diag::DIAG_MEMORY_POKE_F,
    kPoke16 = 6,
    kPoke32 = 7,
    kKey = diag::DIAG_HS_KEY_F,
    kControl = diag::DIAG_CONTROL_F,
    kErrorRead = diag::DIAG_ERR_READ_F,
    kErrorClear = diag::DIAG_ERR_CLEAR_F,
    kGetDipSwitches = diag::DIAG_GET_DIPSW_F,
    kSetDipSwitches = diag::DIAG_SET_DIPSW_F,
    kDownload = diag::DIAG_DLOAD_F,
    kSpc = diag::DIAG_SPC_F,
    kSubsystem = diag::DIAG_SUBSYS_CMD_F,
    kExtendedBuildId = diag::DIAG_EXT_BUILD_ID_F,
    kSecurityFreeze = diag::DIAG_SECURITY_FREEZE_F,
};

// The status probe: subsystem 4, command 14.
constexpr std::uint8_t kStatusSubsystem = 4;
constexpr std::uint16_t kStatusCommand = 14;
// Peek replies carry the items from this byte on.
constexpr std::size_t kPeekDataOffset = 7;
// The extended build id: code, three bytes, two 32-bit values, the texts.
constexpr std::size_t kBuildIdTextOffset = 12;
// The shortest version reply that is copied into the caller's record.
constexpr std::size_t kShortestVersionReply = 54;

// One width of the memory requests: its command codes, the most items its
// request carries and the zero bytes after its fields, and its log texts.
struct MemoryForm {
    std::uint8_t peekCode;
    std::uint8_t pokeCode;
    std::uint16_t maxItems;
    std::size_t dataRoom; // bytes of the request's data field
    const char* peekEntry;
    const char* peekResult;
    const char* pokeEntry;
    unsigned pokeEntryCategory;
};

template <typename Item> constexpr MemoryForm kMemoryForm = {};
template <>
constexpr MemoryForm kMemoryForm<std::uint8_t> = {kPeek8, kPoke8, 4, 4,
    "SARN_DIAG_MEMORY_PEEK_F-8bit(iAddress=0x%X, iNumItems=%d)",
    "SARN_DIAG_MEMORY_PEEK_F-8bit(iAddress=0x%X, iNumItems=%d) = 0x%X, OK = %d",
    "SARN_POKE-8bit(iAddress=0x%X, iNumBytes=%d, data[0]=0x%X)", LOG_FN};
template <>
constexpr MemoryForm kMemoryForm<std::uint16_t> = {kPeek16, kPoke16, 2, 4,
    "SARN_DIAG_MEMORY_PEEK_F-16bit(iAddress=0x%X, iNumItems=%d)",
    "SARN_DIAG_MEMORY_PEEK_F-16bit(iAddress=0x%X, iNumItems=%d) =0x%X, OK = %d",
    // The 16-bit poke's entry line has always gone under LOG_RET.
    "SARN_POKE-16bit(iAddress=0x%X, iNumBytes=%d, data[0]=0x%X)", LOG_RET};
template <>
constexpr MemoryForm kMemoryForm<std::uint32_t> = {kPeek32, kPoke32, 2, 8,
    "SARN_DIAG_MEMORY_PEEK_F-32bit(iAddress=0x%X, iNumItems=%d)",
    "SARN_DIAG_MEMORY_PEEK_F-32bit(iAddress=0x%X, iNumItems=%d) = 0x%X, OK = %d",
    "SARN_POKE-32 bit(iAddress=0x%X, iNumBytes=%d, data[0]=0x%X)", LOG_FN};

template <typename Item> Item readLittleEndian(const unsigned char* bytes)
{
    if constexpr (sizeof(Item) == 1) {
        return bytes[0];
    } else if constexpr (sizeof(Item) == 2) {
        return vemo::protocol::loadU16(bytes);
    } else {
        return vemo::protocol::loadU32(bytes);
    }
}

template <typename Item> void appendItem(CommandPacket& packet, Item value)
{
    if constexpr (sizeof(Item) == 1) {
        packet.Append8(value);
    } else if constexpr (sizeof(Item) == 2) {
        packet.Append16(value);
    } else {
        packet.Append32(value);
    }
}

void appendZeros(CommandPacket& packet, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        packet.Append8(0);
    }
}

template <typename Item> bool peek(Diag_FTM& diag, std::uint32_t address, std::uint16_t requested, Item* data)
{
    constexpr MemoryForm form = kMemoryForm<Item>;
    const std::uint16_t count = std::min(requested, form.maxItems);
    DataLogFileHandler& log = diag.TextLog();
    log.LogMessage(LOG_FN, form.peekEntry, address, count);
    if (data == nullptr) {
        return false;
    }
    CommandPacket& packet = diag.Packet();
    packet.Clear();
    packet.Append8(form.peekCode);
    packet.Append32(address);
    packet.Append16(count);
    appendZeros(packet, form.dataRoom);
    // A reply too short for the items it was asked for is no answer.
    const bool ok = diag.Send() && packet.ReplyLength() >= kPeekDataOffset + count * sizeof(Item);
    if (ok) {
        for (std::uint16_t i = 0; i < count; ++i) {
            data[i] = readLittleEndian<Item>(packet.Reply() + kPeekDataOffset + i * sizeof(Item));
        }
    }
    log.LogMessage(LOG_RET, form.peekResult, address, count, static_cast<unsigned>(ok && count > 0 ? data[0] : 0),
        ok ? 1 : 0);
    return ok;
}

template <typename Item> bool poke(Diag_FTM& diag, std::uint32_t address, std::uint16_t requested, const Item* data)
{
    constexpr MemoryForm form = kMemoryForm<Item>;
    const std::uint16_t count = std::min(requested, form.maxItems);
    diag.TextLog().LogMessage(form.pokeEntryCategory, form.pokeEntry, address, requested,
        static_cast<unsigned>(data != nullptr && count > 0 ? data[0] : 0));
    if (data == nullptr && count > 0) {
        return false;
    }
    CommandPacket& packet = diag.Packet();
    packet.Clear();
    packet.Append8(form.pokeCode);
    packet.Append32(address);
    packet.Append8(static_cast<std::uint8_t>(count));
    for (std::uint16_t i = 0; i < count; ++i) {
        appendItem(packet, data[i]);
    }
    appendZeros(packet, form.dataRoom - count * sizeof(Item));
    return diag.Send();
}

// Copies a terminated text of the reply, bounded by the reply's end and by
// the caller's room; always terminates. Returns where the text ended (past
// its terminator, or the reply's end when it had none).
std::size_t copyReplyText(const unsigned char* reply, std::size_t replyLength, std::size_t start, char* out,
    std::size_t room)
{
    std::size_t end = start;
    while (end < replyLength && reply[end] != 0) {
        ++end;
    }
    const std::size_t length = std::min(end - start, room - 1);
    std::memcpy(out, reply + start, length);
    out[length] = '\0';
    return end < replyLength ? end + 1 : end;
}

} // namespace

bool Diag_FTM::DIAG_VERNO_F(SARN_PhoneResp_Version* pVersion)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_VERNO_F()");
    m_packet.Clear();
    m_packet.Append8(kVersion);
    if (!Send()) {
        return false;
    }
    if (pVersion != nullptr && m_packet.ReplyLength() >= kShortestVersionReply) {
        std::memcpy(pVersion, m_packet.Reply(), std::min<std::size_t>(m_packet.ReplyLength(), sizeof *pVersion));
    }
    return true;
}

bool Diag_FTM::DIAG_MEMORY_PEEK_F(std::uint32_t iAddress, std::uint16_t iNumItems, std::uint8_t* piData)
{
    return peek(*this, iAddress, iNumItems, piData);
}

bool Diag_FTM::DIAG_MEMORY_PEEK_F(std::uint32_t iAddress, std::uint16_t iNumItems, std::uint16_t* piData)
{
    return peek(*this, iAddress, iNumItems, piData);
}

bool Diag_FTM::DIAG_MEMORY_PEEK_F(std::uint32_t iAddress, std::uint16_t iNumItems, std::uint32_t* piData)
{
    return peek(*this, iAddress, iNumItems, piData);
}

bool Diag_FTM::DIAG_MEMORY_POKE_F(std::uint32_t iAddress, std::uint16_t iNumBytes, const std::uint8_t* piData)
{
    return poke(*this, iAddress, iNumBytes, piData);
}

bool Diag_FTM::DIAG_MEMORY_POKE_F(std::uint32_t iAddress, std::uint16_t iNumItems, const std::uint16_t* piData)
{
    return poke(*this, iAddress, iNumItems, piData);
}

bool Diag_FTM::DIAG_MEMORY_POKE_F(std::uint32_t iAddress, std::uint16_t iNumItems, const std::uint32_t* piData)
{
    return poke(*this, iAddress, iNumItems, piData);
}

bool Diag_FTM::DIAG_HS_KEY_F(KeyPressID iKey, std::uint8_t iHold)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_HS_KEY_F(iKey=%d, iHold=%d)", iKey, iHold);
    m_packet.Clear();
    m_packet.Append8(kKey);
    m_packet.Append8(iHold);
    m_packet.Append8(static_cast<std::uint8_t>(iKey));
    return Send();
}

bool Diag_FTM::DIAG_CONTROL_F(mode_enum_type eMode)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_CONTROL_F(eMode=%d)", eMode);
    m_packet.Clear();
    m_packet.Append8(kControl);
    m_packet.Append16(static_cast<std::uint16_t>(eMode));
    return Send();
}

bool Diag_FTM::DIAG_ERR_READ_F(SARN_DIAG_Err_Read* pErrorRecord)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_ERR_READ_F()");
    if (pErrorRecord == nullptr) {
        return false;
    }
    m_packet.Clear();
    m_packet.Append8(kErrorRead);
    if (!Send()) {
        return false;
    }
    // The record is the reply after its command byte: its last 264 bytes,
    // or all it holds and zeros behind.
    const std::size_t replyLength = m_packet.ReplyLength();
    const std::size_t held = replyLength > 1 ? replyLength - 1 : 0;
    const std::size_t copied = std::min(held, sizeof pErrorRecord->data);
    std::memcpy(pErrorRecord->data, m_packet.Reply() + replyLength - copied, copied);
    std::memset(pErrorRecord->data + copied, 0, sizeof pErrorRecord->data - copied);
    return true;
}

bool Diag_FTM::DIAG_ERR_CLEAR_F(std::uint8_t iClearParameter)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_ERR_CLEAR_F()");
    m_packet.Clear();
    m_packet.Append8(kErrorClear);
    m_packet.Append8(iClearParameter);
    return Send();
}

bool Diag_FTM::DIAG_GET_DIPSW_F(std::uint16_t* piSwitchValues)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_GET_DIPSW_F -- Start");
    if (piSwitchValues == nullptr) {
        return false;
    }
    m_packet.Clear();
    m_packet.Append8(kGetDipSwitches);
    m_packet.Append16(*piSwitchValues);
    std::uint16_t switches = 0;
    if (!Send() || !m_packet.Read16(switches)) {
        return false;
    }
    *piSwitchValues = switches;
    m_log.LogMessage(LOG_RET, "SARN_DIAG_GET_DIPSW_F -- completed ( iSwitchValues = 0x%X)", switches);
    return true;
}

bool Diag_FTM::DIAG_SET_DIPSW_F(std::uint16_t iSwitchValues)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_SET_DIPSW_F( iSwitchValues = 0x%X)", iSwitchValues);
    m_packet.Clear();
    m_packet.Append8(kSetDipSwitches);
    m_packet.Append16(iSwitchValues);
    return Send();
}

bool Diag_FTM::DIAG_DLOAD_F()
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_DLOAD_F()");
    m_packet.Clear();
    m_packet.Append8(kDownload);
    return Send();
}

bool Diag_FTM::DIAG_SPC_F(const std::uint8_t* iSPC, std::uint8_t* piSPC_Result)
{
    // The code never reaches the log: the call line shows asterisks, and
    // while the exchange runs every line (the request's dump, a refusal
    // that echoes it) has the code masked.
    m_log.LogMessage(LOG_FN, "SARN_SPC( iSPC[6] = ******)");
    if (iSPC == nullptr || piSPC_Result == nullptr) {
        return false;
    }
    const DataLogFileHandler::SecretScope secret(m_log, iSPC, kSpcLength);
    m_packet.Clear();
    m_packet.Append8(kSpc);
    m_packet.AppendBytes(iSPC, kSpcLength);
    std::uint8_t result = 0;
    const bool ok = Send() && m_packet.Read8(result);
    // The request stays in the packet after the exchange: wipe the code.
    std::memset(m_packet.Request() + 1, CommandPacket::kRequestFill, kSpcLength);
    if (ok) {
        *piSPC_Result = result;
    }
    return ok;
}

bool Diag_FTM::DIAG_STATUS_F(std::uint8_t* piStatus)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_STATUS_F()");
    if (piStatus == nullptr) {
        return false;
    }
    FormatSubsystemDiagHeader(kSubsystem, kStatusSubsystem, kStatusCommand);
    std::uint8_t status = 0;
    if (!Send() || !m_packet.Read8(status)) {
        return false;
    }
    *piStatus = status;
    return true;
}

bool Diag_FTM::DIAG_EXT_BUILD_ID_F(std::uint32_t* piHW_Version, std::uint32_t* piMobModel, char* sMobSwRev,
    char* sModelStr)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_EXT_BUILD_ID_F()");
    if (piHW_Version == nullptr || piMobModel == nullptr || sMobSwRev == nullptr || sModelStr == nullptr) {
        return false;
    }
    m_packet.Clear();
    m_packet.Append8(kExtendedBuildId);
    if (!Send() || m_packet.ReplyLength() < kBuildIdTextOffset) {
        return false;
    }
    const unsigned char* reply = m_packet.Reply();
    const std::size_t replyLength = m_packet.ReplyLength();
    *piHW_Version = readLittleEndian<std::uint32_t>(reply + 4);
    *piMobModel = readLittleEndian<std::uint32_t>(reply + 8);
    const std::size_t modelStart = copyReplyText(reply, replyLength, kBuildIdTextOffset, sMobSwRev, kBuildIdTextSize);
    copyReplyText(reply, replyLength, modelStart, sModelStr, kBuildIdTextSize);
    m_log.LogMessage(LOG_RET,
        "SARN_DIAG_EXT_BUILD_ID_F( iYJM_HW_Version = %d, iMobModel = %d, sMobSwRev = %s, sModelStr  = %s)",
        static_cast<int>(*piHW_Version), static_cast<int>(*piMobModel), sMobSwRev, sModelStr);
    return true;
}

bool Diag_FTM::DIAG_SECURITY_FREEZE_F()
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_SECURITY_FREEZE_F()");
    m_packet.Clear();
    m_packet.Append8(kSecurityFreeze);
    return Send();
}

bool Diag_FTM::DIAG_READ_ESN_F(std::uint32_t* piESN)
{
    m_log.LogMessage(LOG_FN, "DIAG_READ_ESN_F() -- Start");
    if (piESN == nullptr) {
        return false;
    }
    std::uint8_t esn[4] = {};
    std::uint16_t status = 0;
    if (!DIAG_NV_READ_F(0, esn, sizeof esn, &status)) {
        m_log.LogMessage(LOG_RET, "DIAG_READ_ESN_F() -- failed NV Read");
        return false;
    }
    if (status != 0) {
        m_log.LogMessage(LOG_RET, "DIAG_READ_ESN_F() -- failed NV Read, status %d", status);
        return false;
    }
    *piESN = readLittleEndian<std::uint32_t>(esn);
    m_log.LogMessage(LOG_RET, "DIAG_READ_ESN_F() -- completed ( iESN = 0x%X)", *piESN);
    return true;
}
