// Key press capture: the phone's key messages (extended debug messages
// whose format string is a press or release prefix and a hardware key code)
// read from the asynchronous queue, translated through the key map into key
// ids and queued as key events. The format strings come from the phone:
// they are compared as text and never formatted.
#include <cstring>

#include "client/core/Diag_FTM.h"

namespace {

// A queued packet of this length or longer is skipped.
constexpr std::size_t kMaxKeyPacket = 4096;
// Stored as the event type of each queued key event.
constexpr std::uint8_t kPressed = 1;
constexpr std::uint8_t kReleased = 2;

struct MapEntry {
    std::uint16_t hardware;
    std::uint8_t key;
};
// Loaded in this order by SetDefaultKeyConfig. A lookup takes the first entry whose hardware code
// matches.
constexpr MapEntry kDefaultKeyMap[] = {
    {0xE030, 82},
    {0xE035, 83},
    {0xE031, 84},
    {0xE032, 85},
    {0xE033, 132},
    {0xE034, 133},
    {0xE02F, 80},
    {0xE02E, 81},
    {0xE021, 48},
    {0xE022, 49},
    {0xE023, 50},
    {0xE024, 51},
    {0xE025, 52},
    {0xE026, 53},
    {0xE027, 54},
    {0xE028, 55},
    {0xE029, 56},
    {0xE02A, 57},
    {0xE02B, 42},
    {0xE02C, 35},
    {0x04BA, 9},
    {0xE048, 8},
    {0xE047, 6},
    {0xE06D, 134},
    {0xE037, 135},
    {0xE036, 136},
    {0xE049, 137},
    {0xE06C, 138},
    {0xE06B, 139},
    {0xE038, 140},
    {0x0000, 0},
    {0x0000, 0},
};

} // namespace

// Only the filter's result is returned; logging is switched on whatever the filter did.
bool Diag_FTM::DIAG_KeyPress_StartCapture()
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_KeyPress_StartCapture()");
    const bool filtered = DIAG_SetMessageFilter(m_iKeySubsystemId, m_iKeyRtMask);
    m_log.LogMessage(LOG_FN, "SARN_DIAG_SetPhoneLoggingState(bEnableLogging=%d)", 1);
    DIAG_SetPhoneLoggingState(true);
    return filtered;
}

bool Diag_FTM::DIAG_KeyPress_StopCapture()
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_KeyPress_StopCapture()");
    const bool filtered = DIAG_SetMessageFilter(m_iKeySubsystemId, 0);
    m_log.LogMessage(LOG_FN, "SARN_DIAG_SetPhoneLoggingState(bEnableLogging=%d)", 0);
    DIAG_SetPhoneLoggingState(false);
    return filtered;
}

// Drops raw packets that have not been translated as well as queued events.
bool Diag_FTM::DIAG_KeyPress_ClearQueue()
{
    m_asyncQueue.clear();
    m_keyEvents.clear();
    return true;
}

bool Diag_FTM::DIAG_KeyPress_GetQueueSize(std::uint32_t* piSize)
{
    if (piSize == nullptr) {
        return false;
    }
    // Translates pending packets first, so the size counts them.
    DIAG_KeyPress_ProcessResponseBuffer();
    *piSize = static_cast<std::uint32_t>(m_keyEvents.size());
    return true;
}

bool Diag_FTM::DIAG_KeyPress_GetNextKeyEvent(std::uint16_t* piKeyId, std::uint8_t* piEventType)
{
    if (piKeyId == nullptr || piEventType == nullptr) {
        return false;
    }
    // Returns true even when no event is queued; the outputs are then left unchanged, so callers
    // check the size first.
    DIAG_KeyPress_ProcessResponseBuffer();
    if (!m_keyEvents.empty()) {
        *piKeyId = static_cast<std::uint16_t>(m_keyEvents.front().first);
        *piEventType = static_cast<std::uint8_t>(m_keyEvents.front().second);
        m_keyEvents.pop_front();
    }
    return true;
}

bool Diag_FTM::DIAG_KeyPress_ClearMap()
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_KeyPress_ClearMap( )");
    m_keyMap.clear();
    return true;
}

bool Diag_FTM::DIAG_KeyPress_AddMapEntry(std::uint16_t iHW_ID, std::uint8_t iKeyPressSW_ID)
{
    m_log.LogMessage(LOG_FN, "SARN_DIAG_KeyPress_AddMapEntry( iHW_ID = %d, iKeyPressSW_ID = %d )", iHW_ID,
        iKeyPressSW_ID);
    // Duplicates are kept, but the lookup takes the first match, so a later entry for the same
    // hardware code never applies.
    m_keyMap.emplace_back(iHW_ID, iKeyPressSW_ID);
    return true;
}

bool Diag_FTM::DIAG_KeyPress_ConfigureKeyDetect(const char* sReleasePrefix, const char* sPressPrefix,
    std::uint16_t iSubsystemId, std::uint32_t iRtMask)
{
    // Each prefix has room for kMaxKeyPrefix characters: a longer one (or
    // none) is refused and the settings stay as they were.
    if (sReleasePrefix == nullptr || sPressPrefix == nullptr || std::strlen(sReleasePrefix) > kMaxKeyPrefix
        || std::strlen(sPressPrefix) > kMaxKeyPrefix) {
        return false;
    }
    m_sKeyReleasePrefix = sReleasePrefix;
    m_sKeyPressPrefix = sPressPrefix;
    m_iKeySubsystemId = iSubsystemId;
    m_iKeyRtMask = iRtMask;
    return true;
}

bool Diag_FTM::DIAG_KeyPress_SetDefaultKeyConfig()
{
    // Replaces the map and both prefixes; the result reflects only the clearing.
    const bool cleared = DIAG_KeyPress_ClearMap();
    for (const MapEntry& entry : kDefaultKeyMap) {
        DIAG_KeyPress_AddMapEntry(entry.hardware, entry.key);
    }
    m_sKeyReleasePrefix = "OMUKey_RemovePressed: ";
    m_sKeyPressPrefix = "OMUKey_AddPressed: ";
    m_iKeySubsystemId = 0;
    m_iKeyRtMask = 8;
    return cleared;
}

// Linear search. An unmapped code gives 0, and ProcessResponseBuffer drops 0, so a mapping to key
// 0 is never queued either.
KeyPressID Diag_FTM::DIAG_KeyPress_GetSW_CodeFromHW_Code(std::uint16_t iHW_ID) const
{
    for (const auto& [hardware, key] : m_keyMap) {
        if (hardware == iHW_ID) {
            return key;
        }
    }
    return 0;
}

bool Diag_FTM::DIAG_KeyPress_ProcessResponseBuffer()
{
    ResponseMessage packet;
    // Each packet is popped once. One that is empty, too long, not an extended message or
    // unparsable is discarded, not requeued.
    while (m_asyncQueue.pop(&packet)) {
        if (packet.iLength == 0 || packet.iLength >= kMaxKeyPacket
            || packet.aData[0] != CSarnEventListener::kExtendedMessageCode) {
            continue;
        }
        ExtendedMessage message{};
        if (!DIAG_ParseExtendedMessage(packet.aData, packet.iLength, &message)) {
            continue;
        }
        // strnlen bounds the read by the field's size, so a format without a terminator stays
        // inside the buffer.
        const std::string_view format(message.sFormat, strnlen(message.sFormat, sizeof message.sFormat));
        const auto queue = [&](const std::string& prefix, std::uint8_t type) {
            // The code starts 2 characters after the prefix; a format that
            // ends sooner holds none.
            if (prefix.empty() || !format.starts_with(prefix) || format.size() < prefix.size() + 2) {
                return;
            }
            // With the default press prefix (19 characters), the code starts at offset 21. A
            // format ending in "E030" there parses to 0xE030, which the default map turns into key
            // 82. Only the low 16 bits of up to 8 digits are kept.
            const std::string code(format.substr(prefix.size() + 2, 8));
            const KeyPressID key = DIAG_KeyPress_GetSW_CodeFromHW_Code(
                static_cast<std::uint16_t>(ParseHexString(code.c_str())));
            if (key != 0) {
                m_keyEvents.emplace_back(key, type);
            }
        };
        // Both prefixes are tried on every message. A format matching both queues the press before
        // the release.
        queue(m_sKeyPressPrefix, kPressed);
        queue(m_sKeyReleasePrefix, kReleased);
    }
    return true;
}
