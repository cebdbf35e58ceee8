// Lists shared by the PRL codec tests: two lists written out field by field
// by an outside packer (Python, CRC by python3-crcmod), their models, and
// small helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "phone/prl/prl_model.h"

namespace vemo::prl::test {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(std::string_view hex);
std::string toHex(const Bytes& bytes);

// An IS-683-A list of 32 bytes: every acquisition shape that carries
// values, the three NID forms, 6 padding bits.
extern const char* const kIs683AHex;
PrlModel is683AModel();

// A valid compact list of 15 bytes (113 bits).
extern const char* const kCompactHex;
PrlModel compactModel();

// `model` encoded; fails the test when encoding fails.
Bytes encoded(const PrlModel& model);

// A model of `format` with `acquisitions` records of type 1 and `systems`
// non-preferred records using acquisition record 0.
PrlModel plainModel(PrlFormat format, std::size_t acquisitions, std::size_t systems);

// `model` as `change` leaves it: a case of a table that differs from a
// good model in one place.
template <typename Change> PrlModel with(PrlModel model, Change change)
{
    change(model);
    return model;
}

// Runs `script` on Debian's python3 with `lines` on its standard input and
// returns its output lines; empty when python is not reachable (the test
// skips then, saying why).
bool pythonAvailable();
std::vector<std::string> runPython(const std::string& script, const std::vector<std::string>& lines);

} // namespace vemo::prl::test
