// The phone's event ids and their names, for the text log's event lines: a
// constant table sorted by id. Pure data; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vemo::client {

struct EventName {
    std::uint32_t id;
    const char* name;
};

inline constexpr std::size_t kEventNameCount = 919;
// The longest name has 45 characters.
inline constexpr std::size_t kLongestEventName = 45;

std::span<const EventName> eventNames();
// The name of an event id, or null when the table has none.
const char* findEventName(std::uint32_t id);

} // namespace vemo::client
