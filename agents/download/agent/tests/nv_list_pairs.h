// The (item, index) pairs a backup of a phone family reads, in list order,
// for the tests and the benchmark of the NV backup.
#pragma once

#include <utility>
#include <vector>

#include "agents/download/operations/CNvBackupList.h"

namespace vemo::download::test {

// The family the NV tests back up: its list reads a few hundred items, some
// with many indexes, and closes with the HDR password items.
inline constexpr WORD kNvTestFamily = 206;
inline constexpr WORD kRoamingListItem = 216;

// With `hdr` the list as the "Backup HDR PW Items" setting makes it; the
// roaming-list pairs are left out when `withRoaming` is false.
inline std::vector<std::pair<WORD, BYTE>> listPairs(bool hdr, bool withRoaming = true)
{
    CNvBackupList list(hdr);
    const BYTE mask[CNvBackupList::kFeatureMaskSize] = {};
    list.Build(kNvTestFamily, mask);
    std::vector<std::pair<WORD, BYTE>> pairs;
    WORD item = 0;
    BYTE index = 0;
    while (list.Next(item, index)) {
        if (withRoaming || item != kRoamingListItem) {
            pairs.emplace_back(item, index);
        }
    }
    return pairs;
}

} // namespace vemo::download::test
