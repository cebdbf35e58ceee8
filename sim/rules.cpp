/*
 * Maps each FaultKind to the name a test scripts it by, and back, through linear searches of one
 * shared table, so the two directions cannot disagree.
 */
#include "sim/rules.h"

#include <array>
#include <string_view>
#include <utility>

namespace vemo::sim {

namespace {

constexpr std::array<std::pair<FaultKind, const char*>, 10> kNames = {{
    {FaultKind::Drop, "drop"},
    {FaultKind::Delay, "delay"},
    {FaultKind::CorruptCrc, "crc"},
    {FaultKind::Split, "split"},
    {FaultKind::Merge, "merge"},
    {FaultKind::Stale, "stale"},
    {FaultKind::WrongFirstByte, "wrong-code"},
    {FaultKind::Overlong, "overlong"},
    {FaultKind::Disconnect, "disconnect"},
    {FaultKind::HangUp, "hangup"},
}};

} // namespace

const char* faultKindName(FaultKind kind)
{
    for (const auto& [candidate, name] : kNames) {
        if (candidate == kind) {
            return name;
        }
    }
    // Only reached for a kind that has no table entry.
    return "?";
}

std::optional<FaultKind> faultKindFromName(std::string_view name)
{
    for (const auto& [kind, candidate] : kNames) {
        if (name == candidate) {
            return kind;
        }
    }
    // Names must match exactly, so a different case or an unknown name gives no kind.
    return std::nullopt;
}

} // namespace vemo::sim
