#include "agents/download/operations/CImageScrambler.h"

#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CPhoneImage.h"
#include "protocol/byte_io.h"

namespace {

// Where each bit goes. The values are ours to choose, but every tool that
// scrambles images for these phones uses the same ones: never change them.
constexpr std::array<BYTE, 16> kMethod2DataBits = {5, 12, 0, 9, 14, 3, 10, 7, 1, 15, 6, 11, 2, 13, 4, 8};
constexpr std::array<BYTE, 16> kMethod3DataBits = {11, 2, 14, 7, 0, 9, 4, 13, 6, 1, 15, 10, 3, 8, 12, 5};
constexpr std::array<BYTE, 11> kAddressBits = {3, 9, 0, 6, 10, 1, 7, 4, 2, 8, 5};

// The OR of masks[k] over the set bits k of `value`.
template <std::size_t N> WORD Spread(unsigned value, const std::array<WORD, N>& masks)
{
    WORD result = 0;
    for (std::size_t k = 0; k < N; ++k) {
        if (value & (1u << k)) {
            result |= masks[k];
        }
    }
    return result;
}

} // namespace

CImageScrambler::Method::Method(int identifier, const std::array<BYTE, 16>& dataBits,
    const std::array<BYTE, 11>& addressBits)
    : identifier_(identifier)
{
    std::array<WORD, 16> data{};
    std::array<WORD, 16> inverse{};
    for (int k = 0; k < 16; ++k) {
        data[k] = static_cast<WORD>(1u << dataBits[k]);
        inverse[dataBits[k]] = static_cast<WORD>(1u << k);
    }
    std::array<WORD, 11> address{};
    for (int k = 0; k < 11; ++k) {
        address[k] = static_cast<WORD>(1u << addressBits[k]);
    }
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (byte & (1u << bit)) {
                forwardLow_[byte] |= data[bit];
                forwardHigh_[byte] |= data[bit + 8];
                inverseLow_[byte] |= inverse[bit];
                inverseHigh_[byte] |= inverse[bit + 8];
            }
        }
    }
    for (int word = 0; word < kBlockWords; ++word) {
        index_[word] = Spread(static_cast<unsigned>(word), address);
        inverseIndex_[index_[word]] = static_cast<WORD>(word);
    }
}

const char* CImageScrambler::Method::Name() const
{
    return identifier_ == 2 ? "bit shuffle A" : "bit shuffle B";
}

CImageScrambler::CImageScrambler()
    : methods_{Method(2, kMethod2DataBits, kAddressBits), Method(3, kMethod3DataBits, kAddressBits)}
{
}

const CImageScrambler::Method* CImageScrambler::Find(int identifier) const
{
    for (const Method& method : methods_) {
        if (method.Identifier() == identifier) {
            return &method;
        }
    }
    return nullptr;
}

// Walks region 0 block by block from its start (the last block whole, even
// when the region ends inside it); transform(in, out) fills the output
// block. Returns the end of the last block written, or the start when the
// region is empty.
template <typename Transform> DWORD CImageScrambler::TransformBlocks(CPhoneImage& image, Transform transform) const
{
    const DWORD start = image.GetStart(0);
    const std::uint64_t end = static_cast<std::uint64_t>(start) + image.GetSize(0);
    BYTE in[kBlockSize];
    BYTE out[kBlockSize];
    std::uint64_t block = start;
    for (; block < end; block += kBlockSize) {
        image.Read(static_cast<DWORD>(block), in, kBlockSize, 0);
        transform(in, out);
        image.Write(static_cast<DWORD>(block), out, kBlockSize, 0);
    }
    return static_cast<DWORD>(block);
}

void CImageScrambler::Unscramble(const Method& method, CPhoneImage& image) const
{
    TransformBlocks(image, [&method](const BYTE* in, BYTE* out) {
        for (int k = 0; k < kBlockWords; ++k) {
            const WORD value = method.Inverse(vemo::protocol::loadU16(in + 2 * k));
            vemo::protocol::storeU16(out + 2 * method.InverseIndex(k), value);
        }
    });
}

void CImageScrambler::Scramble(const Method& method, CPhoneImage& image) const
{
    DWORD written = TransformBlocks(image, [&method](const BYTE* in, BYTE* out) {
        for (int k = 0; k < kBlockWords; ++k) {
            const WORD value = method.Forward(vemo::protocol::loadU16(in + 2 * k));
            vemo::protocol::storeU16(out + 2 * method.Index(k), value);
        }
    });
    const DWORD start = image.GetStart(0);
    if (written >= start) {
        image.SetSize(written - start, 0);
    }
}

void CImageScrambler::ScrambleWith(int identifier, CPhoneImage& image) const
{
    if (const Method* method = Find(identifier)) {
        Scramble(*method, image);
    }
}

int CImageScrambler::DetectAndUnscramble(CPhoneImage& image) const
{
    CImageHeaderSelector& selector = image.GetHeaderSelector();
    if (selector.Select() != 0) {
        return kNotScrambled;
    }
    // Writing whole blocks stretches the region; a method that does not fit
    // gives the region its old size back with its old bytes.
    const DWORD size = image.GetSize(0);
    for (const Method& method : methods_) {
        Unscramble(method, image);
        if (selector.Select() != 0) {
            return method.Identifier();
        }
        Scramble(method, image);
        image.SetSize(size, 0);
    }
    return kUnrecognisable;
}
