// Feeds arbitrary packets from a phone through the library's listener with a
// text log attached, so every parser runs: log packets and their BER
// sub-logs, the non-signalling statistics' logs, event reports, extended
// debug messages and their format texts.
// Nothing may read outside the packet; the safe formatter's output stays
// bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/core/CSarnEventListener.h"
#include "client/core/CSarnMessageQueue.h"
#include "client/core/DataLogFileHandler.h"
#include "client/core/safe_format.h"

namespace {

void discard(unsigned short, void*, void*)
{
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static DataLogFileHandler log;
    static bool configured = [] {
        log.SetCategoryMask(0xFFFF);
        log.SetCallback(&discard, nullptr);
        return true;
    }();
    (void)configured;

    CSarnMessageQueue asyncQueue(4);
    CSarnMessageQueue syncQueue(4);
    CSarnEventListener listener(&asyncQueue, &syncQueue);
    listener.SetDataLogHandler(&log);
    listener.SetLoggingEnabled(true);
    // Every non-signalling statistic on, so that its parsers run too.
    for (int type = 0; type < FTM_CDMA2000_NS_Log_Count; ++type) {
        listener.FTM_CDMA2000_NS_SetStatisticsState(type, true);
    }
    for (int type = 0; type < FTM_EVDO_NS_Log_Count; ++type) {
        listener.FTM_EVDO_NS_SetStatisticsState(type, true);
    }
    listener.Set_CurrentCDMA2000_SetRadioConfiguration(3);
    listener.FTM_CDMA2000_NS_SetDynamicRangeParams(0, 0);
    listener.FTM_EVDO_NS_SetDynamicRangeParams(1, 0);
    // The packet is copied so that reading past its end is caught.
    std::vector<std::uint8_t> packet(data, data + size);
    listener.messageReceived(static_cast<long>(packet.size()), packet.data(), 0, 0, 0, 0);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t arguments[] = {0x41414141, 0, 0xFFFFFFFF};
    if (vemo::client::formatPhoneText(text, arguments).size() > vemo::client::kMaxFormattedText) {
        std::abort();
    }
    return 0;
}
