// Feeds arbitrary bytes through everything the PRL codec reads from outside:
// the file analysis, the decoder of either format, and the conversion. None
// may read outside its input, and what they accept must hold together: a
// decoded list encodes back and decodes to the same model, a converted list
// decodes, and the compact result stays within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "phone/prl/prl_codec.h"
#include "phone/prl/prl_conversion.h"
#include "phone/prl/prl_file.h"

namespace {

using namespace vemo::prl;

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkList(std::span<const std::uint8_t> list, std::size_t bitLength, PrlFormat format)
{
    PrlModel model;
    if (decodeList(list, bitLength, format, model) != PrlStatus::Ok) {
        return;
    }
    std::vector<std::uint8_t> encoded;
    const PrlStatus status = encodeList(model, encoded);
    require(status == PrlStatus::Ok || status == PrlStatus::TooLong);
    if (status == PrlStatus::Ok) {
        PrlModel again;
        require(decodeList(encoded, encoded.size() * 8, format, again) == PrlStatus::Ok);
        again.paddingBits = model.paddingBits;
        again.storedCrc = model.storedCrc;
        require(again == model);
    }

    std::vector<std::uint8_t> converted;
    if (convertList(list, bitLength, format, converted) == PrlStatus::Ok) {
        const PrlFormat other = format == PrlFormat::Compact ? PrlFormat::Is683A : PrlFormat::Compact;
        require(other == PrlFormat::Is683A || converted.size() <= kMaxCompactList);
        PrlModel result;
        require(decodeList(converted, converted.size() * 8, other, result) == PrlStatus::Ok);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    const PrlFileInfo info = analysePrlFile(input);
    if (info.format != PrlFormat::Invalid) {
        require(info.offset + info.length == size);
        require(info.bitLength <= info.length * 8);
        checkList(input.subspan(info.offset, info.length), info.bitLength, info.format);
    }
    // The bare bytes as either format, whatever the analysis said.
    checkList(input, size * 8, PrlFormat::Compact);
    checkList(input, size * 8, PrlFormat::Is683A);
    return 0;
}
