// The model-class table of the agent: which phone-model class a model id
// (the model number a phone reports, taken as an unsigned byte) selects.
// Constant data; ids without a row have no class of their own.
#pragma once

#include <cstdint>
#include <span>

#include "com/guid.h"

namespace vemo::agents::serviceprog {

// A run of model ids, first to last, that select one class.
struct ModelIdRange {
    std::uint8_t first;
    std::uint8_t last;
    const CLSID* clsid;
};

std::span<const ModelIdRange> modelClassTable();
// The class a model id selects, or null when it has none.
const CLSID* modelClassFor(std::uint8_t modelId);
// The RF-items model: ids without a class take it with an RF request, and
// it replaces a class without the RF-calibration group.
const CLSID& rfItemsClass();

} // namespace vemo::agents::serviceprog
