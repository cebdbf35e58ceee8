/*
 * Gives the current time as a FileTime, the format's timestamp.
 */
#include "com/storage/storage_content.h"

#include <chrono>

namespace vemo::storage {

FileTime fileTimeNow()
{
    // Seconds from 1601-01-01 to 1970-01-01, in 100 ns units.
    constexpr FileTime kUnixEpoch = 116444736000000000ULL;
    const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
    // A ratio of 1/10000000 means 100 ns ticks. A clock standing exactly at the Unix epoch gives a
    // count of 0, so the result is the constant alone.
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
        sinceUnixEpoch);
    return kUnixEpoch + static_cast<FileTime>(ticks.count());
}

} // namespace vemo::storage
